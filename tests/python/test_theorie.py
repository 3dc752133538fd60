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
    """A stack that simu_qr.ensemble made, saved without provenance: its
    options, and a fit range of its own below the default one."""
    options = {"dx": 1 / 128, "r_min": 0.02, "motif": 2, "loi": 3, "p1": 0.7, "densite": 1.0}
    E = simu_qr.ensemble(range(1, 9), **options)
    fichier = tmp_path / "ens.npy"
    np.save(fichier, E)
    sortie = tmp_path / "rapport.png"
    r = subprocess.run([sys.executable, "-m", "simu_qr.analyse", str(fichier), "--theorie-from-options",
                        " ".join(options_cli(options)), "--domaine", "0.03125", "0.125", "-o", str(sortie)],
                       capture_output=True, text=True, env=dict(os.environ, MPLBACKEND="Agg"))
    assert r.returncode == 0, r.stderr
    assert sortie.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with open(tmp_path / "rapport.csv", newline="") as f:
        rangees = list(csv.DictReader(f))
    assert set(rangees[0]) >= {"q", "K_tilde_modele", "K_tilde_attendu", "K_tilde_estime", "ic_bas", "ic_haut",
                               "l_min", "l_max", "n_champs"}
    assert [(x["l_min"], x["l_max"], x["n_champs"]) for x in rangees] == [("0.03125", "0.125", "8")] * len(rangees)
    t = simu_qr.theorie(**options, q=[2], boites=[4, 8, 16])
    deux = next(x for x in rangees if float(x["q"]) == 2)
    assert float(deux["K_tilde_attendu"]) == pytest.approx(t["K_tilde_attendu"][2.0], rel=1e-12)


def test_boites_et_decalages():
    """The exact box moments of discs (law 3, W0 = 1/2, d = 1, r_min = dx =
    1/512, computed apart to 5 digits), and the two-point function at 0
    (one node: a box of one node) and beyond the largest pulse, where each
    draw covers one node or the other: E[Q]² ((1 + 2x) / (1 + x)²)^n with
    x = P1 (W0 - 1), P1 = 2 (pi/4) ln 512 / (K A), K = 512² - 1, A = 4."""
    options = {"motif": 2, "loi": 3, "p1": 0.5, "densite": 1.0, "r_min": 1 / 512, "dx": 1 / 512}
    t = simu_qr.theorie(**options, q=[1, 2, 3], boites=[1, 4, 8, 16, 32], decalages=[0, 1.5])
    np.testing.assert_array_equal(t["boites"], [1, 4, 8, 16, 32])
    np.testing.assert_allclose(t["moments_boites"][2.0][1:], [3.1147, 2.6109, 2.1985, 1.8572], rtol=5e-5)
    assert t["K_tilde_attendu"][1.0] == 0 and 3.0 not in t["K_tilde_attendu"]
    assert t["deux_points"][0] == pytest.approx(t["moments_boites"][2.0][0], rel=1e-12)
    x = 2 * (np.pi / 4) * np.log(512) / ((512 ** 2 - 1) * 4) * -0.5
    rapport = np.exp(t["n_tirages"] * (np.log1p(2 * x) - 2 * np.log1p(x)))
    assert t["deux_points"][1] == pytest.approx(t["E[Q]"] ** 2 * rapport, rel=1e-12)
    assert t["covariance_log"][0] > t["covariance_log"][1]
    with pytest.raises(ValueError, match="grid's smaller side"):
        simu_qr.theorie(dx=0.5, boites=[4])  # 3 x 3 nodes


def test_tore_et_normalisation():
    """Axis squares on a torus of 1/2 x 1/4 with r_min = 1/10: the chance
    that a draw covers a node is (2 ln 2.5 + 1 + 3/8) / (K x_max y_max) by
    hand (the pulses above 1/4 cut to the period); the field over its E[Q]
    has mean 1, its moments over E[Q]^q, K(q) = K_tilde(q), and the same
    K_tilde, covariance of log Q and fitted slopes."""
    options = {"x_max": 0.5, "y_max": 0.25, "r_min": 0.1, "dx": 1 / 32, "motif": 1, "loi": 3, "p1": 0.6,
               "densite": 2.0}
    t = simu_qr.theorie(**options, q=[1, 2], periodique=True, boites=[1, 2, 4], decalages=[0, 0.25])
    K = 99
    n = int(2 * 2.0 / 3.14159265358979 * K * 0.125 + 0.5)
    P1 = (2 * np.log(2.5) + 1 + 0.375) / (K * 0.125)
    assert t["n_tirages"] == n and t["periodique"] is True and t["normalisation"] == "aucune"
    assert t["E[Q]"] == pytest.approx(0.1 ** -t["puissance"] * (1 - 0.4 * P1) ** n, rel=1e-12)
    assert t["lambda"] == pytest.approx(n * P1, rel=1e-12)
    # Half a period along x: 0.875 by hand (tests/test_theorie_tore.cpp).
    QQ = 0.1 ** (-2 * t["puissance"]) * (1 - 0.8 * P1 + 0.875 * 0.16 / (K * 0.125)) ** n
    assert t["deux_points"][1] == pytest.approx(QQ, rel=1e-12)
    plan = simu_qr.theorie(**options, q=[1, 2])
    assert t["K"] == plan["K"] and t["q_D"] == plan["q_D"] and t["E[Q]"] != plan["E[Q]"]

    u = simu_qr.theorie(**options, q=[1, 2], periodique=True, boites=[1, 2, 4], decalages=[0, 0.25],
                        normalisation="moyenne")
    assert u["E[Q]"] == 1.0 and u["diviseur"] == t["E[Q]"] and u["normalisation"] == "moyenne"
    assert u["K"] == u["K_tilde"] == t["K_tilde"] and u["K(2)"] == t["K_tilde(2)"] and u["K(1)"] == 0.0
    np.testing.assert_allclose(u["moments_boites"][1.0], 1.0, rtol=1e-14)
    np.testing.assert_allclose(u["moments_boites"][2.0], t["moments_boites"][2.0] / t["E[Q]"] ** 2, rtol=1e-14)
    np.testing.assert_allclose(u["deux_points"], t["deux_points"] / t["E[Q]"] ** 2, rtol=1e-14)
    np.testing.assert_array_equal(u["covariance_log"], t["covariance_log"])
    assert u["K_tilde_attendu"][2.0] == pytest.approx(t["K_tilde_attendu"][2.0], rel=1e-12)


def test_decalages_en_deux_dimensions():
    """Lags as pairs (hx, hy): (h, 0) is the lag along x; on a torus of two
    periods a lag and its transpose differ, on the plane they do not."""
    options = {"motif": 2, "loi": 3, "p1": 0.5, "densite": 1.0, "r_min": 0.05, "dx": 0.05}
    x = simu_qr.theorie(**options, decalages=[0.1, 0.3])["deux_points"]
    xy = simu_qr.theorie(**options, decalages=[(0.1, 0), (0.3, 0), (0, 0.3)])["deux_points"]
    np.testing.assert_array_equal(xy[:2], x)
    assert xy[2] == pytest.approx(xy[1], rel=1e-14)
    tore = simu_qr.theorie(**options, x_max=1.5, periodique=True, decalages=[(0.7, 0), (0, 0.7)])["deux_points"]
    # The other image of 0.7 lies 0.3 away along y (period 1), 0.8 along x (1.5).
    assert tore[1] > tore[0] * 1.05


def test_refus_du_tore_et_de_la_normalisation():
    with pytest.raises(simu_qr.ErreurSimu) as e:
        simu_qr.theorie(dx=0.3, periodique=True)
    assert e.value.identifiant == "simu_Qr:periodique"
    with pytest.raises(ValueError, match="axis squares only"):
        simu_qr.theorie(y_max=0.5, dx=1 / 16, motif=2, periodique=True, decalages=[0.1])
    for valeur, classe in (("moyen", simu_qr.ErreurSimu), (1, simu_qr.ErreurTypeSimu)):
        with pytest.raises(classe, match="normalisation"):
            simu_qr.theorie(normalisation=valeur)
    with pytest.raises(simu_qr.ErreurTypeSimu, match="periodique"):
        simu_qr.theorie(periodique="oui")
