"""simu_qr.analyse: its statistics on fields whose answers are known, and the
report's command on files the command line writes, with their provenance."""

import csv
import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import simu_qr
from conftest import options_cli
from simu_qr import analyse


def cascade(niveaux, poids):
    """A deterministic 2D cascade on 2^n x 2^n nodes: at every level each box
    gives its four quadrants the weights, whose mean is 1, so a box average at
    level j is the product of j weights and M(q, l) = l^-log2(mean(w^q))."""
    w = np.asarray(poids, dtype=float).reshape(2, 2)
    champ = np.ones((1, 1))
    for _ in range(niveaux):
        champ = np.kron(champ, np.ones((2, 2))) * np.tile(w, champ.shape)
    return champ


def test_moments_d_un_champ_deterministe():
    damier = np.where(np.add.outer(np.arange(8), np.arange(8)) % 2 == 0, 3.0, 1.0)
    mb = analyse.moments_boites(damier, [0.5, 1, 2], dx=0.25)
    np.testing.assert_array_equal(mb["noeuds"], [1, 2, 4, 8])
    np.testing.assert_allclose(mb["tailles"], [0.25, 0.5, 1, 2])
    np.testing.assert_allclose(mb["moments"][0, :, 0], [(3 ** 0.5 + 1) / 2, 2, 5])
    for j in (1, 2, 3):  # every even box holds as many 3s as 1s
        np.testing.assert_allclose(mb["moments"][0, :, j], [2 ** 0.5, 2, 4])


def test_exposants_d_une_cascade_exacte():
    poids = [0.4, 1.6, 1.2, 0.8]
    q = np.array([-1, 0.5, 2, 3])
    mb = analyse.moments_boites(cascade(7, poids), q)
    attendu = np.log2(np.mean(np.power.outer(poids, q), axis=0))
    e = analyse.exposants(mb)
    np.testing.assert_allclose(e["tau"], attendu, rtol=1e-10)
    np.testing.assert_allclose(e["residus"], 0, atol=1e-10)
    assert np.all(np.isnan(e["bas"]))  # one realisation: no interval
    e = analyse.exposants(mb, domaine=(4, 32))
    np.testing.assert_array_equal(e["tailles"], [4, 8, 16, 32])
    np.testing.assert_allclose(e["tau"], attendu, rtol=1e-10)
    with pytest.raises(analyse.ErreurAnalyse):
        analyse.exposants(mb, domaine=(5, 7))


def test_intervalle_du_jackknife_a_la_main():
    """Three realisations whose moments are exact powers of l: the jackknife's
    leave-one-out slopes, worked out by hand, and t(2) quantiles."""
    l = np.array([1.0, 2.0, 4.0])
    mb = {"q": np.array([1.0, 2.0]), "tailles": l,
          "moments": np.array([[np.ones(3), l ** -0.5], [np.ones(3), l ** -1.0], [np.ones(3), 3 * l ** -1.0]])}
    e = analyse.exposants(mb)
    # Leaving one out: means of two powers; slopes by least squares on log l.
    pentes = [-np.polyfit(np.log(l), np.log(np.mean([mb["moments"][j, 1] for j in range(3) if j != i], axis=0)),
                          1)[0] for i in range(3)]
    erreur = np.sqrt(2 / 3 * np.sum((np.array(pentes) - np.mean(pentes)) ** 2))
    assert e["erreur_type"][1] == pytest.approx(erreur, rel=1e-12)
    assert e["haut"][1] - e["tau"][1] == pytest.approx(4.302652729911275 * erreur, rel=1e-9)  # t(2) at 97.5 %
    assert np.isnan(e["bas"][0]) and np.isnan(e["haut"][0])  # q = 1: 0 by construction, no interval


def test_spectre_du_bruit_blanc_et_d_une_onde():
    rng = np.random.default_rng(2)
    s2, dx = 2.0, 0.5
    k, S = analyse.spectre_isotrope(rng.normal(0, np.sqrt(s2), size=(8, 128, 128)), dx)
    assert k[0] == pytest.approx(1 / (128 * dx))
    assert k.size == 64
    np.testing.assert_allclose(S.mean(), s2 * dx * dx, rtol=0.02)
    np.testing.assert_allclose(S[k > 0.2], s2 * dx * dx, rtol=0.35)  # rings of 100 or more wavevectors
    x = np.arange(64) * dx
    onde = np.tile(np.cos(2 * np.pi * x * 4 / (64 * dx)), (64, 1))
    k, S = analyse.spectre_isotrope(onde, dx)
    anneau = np.argmax(S)
    assert k[anneau] == pytest.approx(4 / (64 * dx))
    assert np.all(np.delete(S, anneau) < 1e-20 * S[anneau])  # all of it in one ring


def test_fonction_deux_points():
    rng = np.random.default_rng(3)
    s2 = 0.3
    pile = np.exp(rng.normal(0, np.sqrt(s2), size=(4, 128, 128)))
    h, C = analyse.fonction_deux_points(pile, dx=0.1, decalages=[0, 1, 5])
    np.testing.assert_allclose(h, [0, 0.1, 0.5])
    np.testing.assert_allclose(C, [s2, 0, 0], atol=0.01)
    h, C = analyse.fonction_deux_points(pile, decalages=[0, 3], logarithme=False)
    np.testing.assert_allclose(C, [np.exp(2 * s2), np.exp(s2)], rtol=0.02)
    # log Q = cos along x only: half the x covariance cos(2 pi h / P) / 2, half the y one 1/2.
    champ = np.exp(np.tile(np.cos(2 * np.pi * np.arange(256) / 16), (256, 1)))
    h, C = analyse.fonction_deux_points(champ, decalages=[4, 8])
    np.testing.assert_allclose(C, [0.25, 0.0], atol=0.01)
    h, _ = analyse.fonction_deux_points(champ)
    np.testing.assert_array_equal(h, [1, 2, 4, 8, 16, 32, 64, 128])
    # Around the torus every node has its pair, and the period 16 divides 256: exact.
    _, C = analyse.fonction_deux_points(champ, decalages=[2, 4, 8], periodique=True)
    np.testing.assert_allclose(C, [(np.cos(np.pi / 4) / 2 + 0.5) / 2, 0.25, 0.0], atol=1e-13)
    # Zeros: refused by name, or left out; a field of 1s and 0s has a log of 0 where kept.
    troue = np.where(rng.random((64, 64)) < 0.3, 0.0, np.exp(rng.normal(0, 1, (64, 64))))
    with pytest.raises(analyse.ErreurAnalyse, match="nodes are 0"):
        analyse.fonction_deux_points(troue)
    _, C = analyse.fonction_deux_points(troue, decalages=[0], zeros="masquer")
    assert C[0] == pytest.approx(np.log(troue[troue > 0]).var(), rel=1e-12)


def test_formes_refusees():
    with pytest.raises(analyse.ErreurAnalyse):
        analyse.moments_boites(np.ones(5), [1])
    with pytest.raises(analyse.ErreurAnalyse):
        analyse.moments_boites(np.ones((4, 4)), [1], tailles=[8])


def test_domaine_par_defaut():
    """[max(4 r_min, 8 dx), min(1/16, side/8)] and a refusal naming the sizes and a way out."""
    forme = (513, 513)
    assert analyse.domaine_par_defaut({"r_min": 1 / 512, "dx": 1 / 512}, forme) == (1 / 64, 1 / 16)
    assert analyse.domaine_par_defaut({"r_min": 1 / 64, "dx": 1 / 2048}, (2049, 2049)) == (1 / 16, 1 / 16)
    assert analyse.domaine_par_defaut({"r_min": 1 / 1024, "dx": 1 / 2048}, (257, 513))[1] == 257 / 2048 / 8
    with pytest.raises(analyse.ErreurAnalyse) as e:
        analyse.analyser(np.ones((2, 513, 513)), params={})  # simu_qr's defaults: r_min = 0.02
    for texte in ("[0.08, 0.0625]", "0.001953, 0.003906", "--r-min 0.001953125 --dx 0.0009765625"):
        assert texte in str(e.value)


# ---- The report on the command line's files ----

DISQUES = {"motif": 2, "loi": 3, "p1": 0.5, "densite": 1.0, "r_min": 1 / 512, "dx": 1 / 512}


@pytest.fixture(scope="module")
def champs(binaire, tmp_path_factory):
    """Twelve disc fields of 513 x 513 nodes, each .npy with its .json, and a
    turned-square field beside them."""
    dossier = tmp_path_factory.mktemp("champs")
    subprocess.run([binaire, *options_cli(DISQUES), "--realisations", "12", "-q", "-o", str(dossier / "d.npy")],
                   check=True)
    subprocess.run([binaire, *options_cli(dict(DISQUES, motif=1, angle=1)), "-q", "-o", str(dossier / "t.npy")],
                   check=True)
    return dossier


def analyser(*arguments, dossier):
    r = subprocess.run([sys.executable, "-m", "simu_qr.analyse", *map(str, arguments), "-o",
                        str(dossier / "rapport.png")], capture_output=True, text=True,
                       env=dict(os.environ, MPLBACKEND="Agg"))
    rangees = None
    if r.returncode == 0:
        with open(dossier / "rapport.csv", newline="") as f:
            rangees = list(csv.DictReader(f))
    return r, rangees


def test_le_modele_vient_des_fichiers(champs, tmp_path):
    """The disc fields against their own model, not simu_qr's defaults."""
    r, rangees = analyser(*sorted(champs.glob("d_*.npy")), "--q", "1,2,3", dossier=tmp_path)
    assert r.returncode == 0, r.stderr
    t = simu_qr.theorie(**DISQUES, q=[1, 2, 3], boites=[8, 16, 32])
    assert [float(x["q"]) for x in rangees] == [1, 2, 3]
    for x in rangees:
        q = float(x["q"])
        assert float(x["K_tilde_modele"]) == t["K_tilde"][q]  # 0.25 and 0.625
        assert x["n_champs"] == "12"
        assert (float(x["l_min"]), float(x["l_max"])) == (1 / 64, 1 / 16)  # 8 dx, 1/16
    assert float(rangees[1]["K_tilde_attendu"]) == pytest.approx(t["K_tilde_attendu"][2.0], rel=1e-12)
    assert rangees[2]["K_tilde_attendu"] == ""  # no exact value beyond q = 2
    assert rangees[0]["ic_bas"] == "" and float(rangees[1]["ic_bas"]) < float(rangees[1]["ic_haut"])
    assert "fit over l in [0.01562, 0.0625]" in r.stdout
    assert (tmp_path / "rapport.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_refus_de_la_commande(champs, tmp_path):
    d1, d2 = champs / "d_0001.npy", champs / "d_0002.npy"
    nu = tmp_path / "nu.npy"
    np.save(nu, np.load(d1))
    (tmp_path / "inconnue.npy").write_bytes(d1.read_bytes())
    (tmp_path / "inconnue.json").write_text(json.dumps(dict(json.loads(d1.with_suffix(".json").read_text()),
                                                             normalisation="maximum")))
    cas = [
        ((d1, champs / "t.npy"), "motif is 2 in the first and 1 in the second"),
        ((d1, d1), "the same realisation (graine 1)"),
        ((nu,), "records no provenance"),
        ((d1, "--theorie-from-options", "--r-min 0.01"), "the options give r_min = 0.01"),
        ((tmp_path / "inconnue.npy",), "normalisation: 'maximum' is not aucune or moyenne"),
        ((d1, "--q", "2,,3"), "item 2 of '2,,3'"),
        ((tmp_path / "absent.npy",), "No such file"),
    ]
    for arguments, message in cas:
        r, _ = analyser(*arguments, dossier=tmp_path)
        assert r.returncode == 2 and message in r.stderr, (arguments, r.stderr)
        assert not (tmp_path / "rapport.png").exists()
    # Options for the file without provenance, or over the provenance when asked.
    options = " ".join(options_cli(DISQUES))
    for arguments in ((nu, d2, "--theorie-from-options", options),
                      (d1, "--theorie-from-options", "--p1 0.4", "--ignorer-provenance")):
        r, rangees = analyser(*arguments, "--q", "2", dossier=tmp_path)
        assert r.returncode == 0, r.stderr
    assert float(rangees[-1]["K_tilde_modele"]) == simu_qr.theorie(**dict(DISQUES, p1=0.4), q=[2])["K_tilde"][2.0]
    # An output that cannot be written is a failure, not a refusal.
    r = subprocess.run([sys.executable, "-m", "simu_qr.analyse", str(d1), "-o", str(tmp_path / "non" / "r.png")],
                       capture_output=True, text=True)
    assert r.returncode == 1


def test_analyser_lit_les_attributs():
    """An array that carries its provenance as attributes, as simu_qr's
    DataArrays do, is analysed against that model alone."""
    xarray = pytest.importorskip("xarray")
    E = simu_qr.ensemble(range(1, 5), **DISQUES)
    attributs = {"x_max": 1.0, "y_max": 1.0, "r_min": DISQUES["r_min"], "dx": DISQUES["dx"], "type_loi": 3,
                 "parametres_loi": np.array([0.5, 0.2, 1.0]), "motif": 2, "angle": 0,
                 "graine": np.arange(1, 5), "version": "1.0.0"}
    champs = xarray.DataArray(E, dims=("realisation", "y", "x"), attrs=attributs)
    a = analyse.analyser(champs, q=[2], domaine=(1 / 128, 1 / 16))
    assert a["params"] == dict(DISQUES, x_max=1.0, y_max=1.0, p2=0.2, angle=0, periodique=False,
                               normalisation="aucune")
    assert a["K_tilde"][list(a["q"]).index(2.0)] == simu_qr.theorie(**DISQUES, q=[2])["K_tilde"][2.0]
    with pytest.raises(analyse.ErreurAnalyse, match="records no provenance"):
        analyse.analyser(E, q=[2])
    with pytest.raises(analyse.ErreurAnalyse, match="the options give motif = 4"):
        analyse.analyser(champs, params={"motif": 4}, q=[2])
    assert analyse.analyser(champs, params={"motif": 4}, ignorer_provenance=True, q=[2])["params"]["motif"] == 4


def test_figure(binaire, tmp_path):
    """The report's page, kept in the tests' output folder to be looked at:
    48 disc fields of 513 x 513 nodes, r_min = dx = 1/512."""
    sorties = pathlib.Path.cwd() / "sorties"
    sorties.mkdir(exist_ok=True)
    subprocess.run([binaire, *options_cli(DISQUES), "--realisations", "48", "-q", "-o", str(tmp_path / "c.npy")],
                   check=True)
    r = subprocess.run([sys.executable, "-m", "simu_qr.analyse", *sorted(map(str, tmp_path.glob("c_*.npy"))),
                        "-o", str(sorties / "rapport_disques.png")], capture_output=True, text=True,
                       env=dict(os.environ, MPLBACKEND="Agg"))
    assert r.returncode == 0, r.stderr
    assert (sorties / "rapport_disques.png").stat().st_size > 50000


def test_champs_periodiques_et_de_moyenne_un(binaire, tmp_path):
    """Periodic mean-one fields from the command line's files: the report
    takes both from the provenance, with the expectation of the torus over
    E[Q], and says so; on a torus of 1/2 x 1/2, which cuts the discs above
    1/2, the model has no pair term and the report leaves its expectations
    out, saying why."""
    options = {"motif": 2, "loi": 3, "p1": 0.5, "densite": 1.0, "r_min": 1 / 128, "dx": 1 / 128}
    subprocess.run([binaire, *options_cli(options), "--periodique", "--normalisation", "moyenne",
                    "--realisations", "8", "-q", "-o", str(tmp_path / "t.npy")], check=True)
    r, rangees = analyser(*sorted(tmp_path.glob("t_*.npy")), "--q", "1,2", "--domaine", "0.03125", "0.125",
                          dossier=tmp_path)
    assert r.returncode == 0, r.stderr
    t = simu_qr.theorie(**options, q=[1, 2], boites=[4, 8, 16], periodique=True, normalisation="moyenne")
    assert float(rangees[1]["K_tilde_attendu"]) == pytest.approx(t["K_tilde_attendu"][2.0], rel=1e-12)
    assert {(x["periodique"], x["normalisation"]) for x in rangees} == {("oui", "moyenne")}
    for texte in ("8 periodic mean-one fields of 128 x 128 nodes", "periodic fields, a torus of 1 x 1",
                  "divided by their exact E[Q] = %.6g" % t["diviseur"]):
        assert texte in r.stdout
    # The same fields without their provenance, and the command line's options as it was run.
    for k, f in enumerate(sorted(tmp_path.glob("t_*.npy"))):
        np.save(tmp_path / ("nu_%d.npy" % k), np.load(f))
    r, nues = analyser(*sorted(tmp_path.glob("nu_*.npy")), "--q", "1,2", "--domaine", "0.03125", "0.125",
                       "--theorie-from-options", " ".join(options_cli(options)) + " --periodique --normalisation "
                       "moyenne --catalogue p.npy --graine 1", dossier=tmp_path)
    assert r.returncode == 0, r.stderr
    assert nues[1]["K_tilde_attendu"] == rangees[1]["K_tilde_attendu"] and nues[1]["periodique"] == "oui"

    petit = dict(options, x_max=0.5, y_max=0.5, dx=1 / 256)
    champs = simu_qr.ensemble(range(1, 5), **petit, periodique=True)
    a = analyse.analyser(champs, params=dict(petit, periodique=True), q=[2], domaine=(1 / 64, 1 / 16))
    assert np.isnan(a["K_tilde_attendu"][1]) and a["moments_attendus"] == {} and a["spectre_modele"] is None
    assert np.all(np.isnan(a["deux_points"][3]))
    assert any("axis squares only" in x for x in a["remarques"])
    assert np.isfinite(a["exposants"]["tau"][1])
    analyse.dessiner(tmp_path / "petit.png", a)
