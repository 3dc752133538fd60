"""simu_qr.theorie against the command line's --theorie, and the report
command python3 -m simu_qr.analyse end to end on fields the package makes."""

import csv
import os
import subprocess
import sys

import numpy as np
import pytest

import simu_qr
from conftest import options_cli


def analyse_cle(q):
    """2.0 -> '2', 0.5 -> '0.5': the shortest %g that reads back, as the lines spell orders."""
    return next(t for t in ("%.*g" % (n, q) for n in range(1, 18)) if float(t) == q)


def lignes_cli(binaire, q, parametres):
    r = subprocess.run([binaire, "--theorie", "--q", ",".join(map(repr, q)), *options_cli(parametres)],
                       capture_output=True, text=True, check=True)
    return [ligne.split(": ", 1) for ligne in r.stdout.splitlines()]


@pytest.mark.parametrize("parametres", [
    {},
    {"motif": 1, "angle": 1, "loi": 3, "p1": 0.5, "densite": 2.0},
    {"motif": 2, "loi": 2, "p1": 0.7, "densite": 1.5, "r_min": 0.01},
    {"motif": 3, "loi": 1, "p1": -0.2, "p2": 0.4},
    {"motif": 4, "loi": 3, "p1": 0.0},            # W = 0: the shapers take 1e-12
    {"motif": 2, "loi": 2, "p1": 2.0},            # E[W^q] infinite below q = -1/2
])
def test_memes_valeurs_que_la_ligne_de_commande(binaire, parametres):
    q = [-0.75, 0.5, 1.0, 2.0, 3.0]
    attendu = lignes_cli(binaire, q, parametres)
    t = simu_qr.theorie(q=q, **parametres)
    assert list(t)[:len(attendu)] == [nom for nom, _ in attendu]
    for v in q:  # the same values keyed by the order itself
        cle = analyse_cle(v)
        assert repr(t["K"][v]) == repr(t["K(%s)" % cle])
        assert t["moment_fini"][v] is t["moment_fini(%s)" % cle]
    for nom, texte in attendu:
        if texte in ("oui", "non"):
            assert t[nom] is (texte == "oui"), nom
        elif nom == "n_tirages":
            assert t[nom] == int(texte)
        else:
            assert repr(t[nom]) == repr(float(texte)), nom   # the same bits, nan and inf included


def test_refus_comme_un_tirage():
    with pytest.raises(simu_qr.ErreurSimu) as e:
        simu_qr.theorie(r_min=1.0)
    assert e.value.identifiant == "simu_Qr:r_min"
    with pytest.raises(ValueError, match="finite"):
        simu_qr.theorie(q=[float("nan")])
    for q, message in (("12", "'12' is not a number"), ([1, "2"], "item 1: '2' is not a number"),
                       ([1, None], "item 1: None")):
        with pytest.raises(TypeError, match=message):
            simu_qr.theorie(q=q)
    with pytest.warns(simu_qr.AvertissementConvergence):
        simu_qr.theorie(loi=3, p1=0.5, densite=4.1)


def test_rapport_de_la_commande_d_analyse(tmp_path):
    options = {"dx": 1 / 128, "r_min": 0.02, "motif": 2, "loi": 3, "p1": 0.7, "densite": 1.0}
    E = simu_qr.ensemble(range(1, 9), **options)
    fichier = tmp_path / "ens.npy"
    np.save(fichier, E)
    texte_options = " ".join(options_cli(options))
    sortie = tmp_path / "rapport.png"
    r = subprocess.run([sys.executable, "-m", "simu_qr.analyse", str(fichier), "--theorie-from-options",
                        texte_options, "-o", str(sortie)], capture_output=True, text=True,
                       env=dict(os.environ, MPLBACKEND="Agg"))
    assert r.returncode == 0, r.stderr
    assert sortie.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with open(tmp_path / "rapport.csv", newline="") as f:
        rangees = list(csv.reader(f))
    assert len(rangees) > 1 and all(len(x) == len(rangees[0]) for x in rangees)
