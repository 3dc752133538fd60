"""simu_qr.analyse on synthetic fields whose answers are known."""
import importlib.util
import os
import stat
import sys

import numpy as np
import pytest

_CHEMIN = os.path.join(os.path.dirname(__file__), "..", "..", "python", "simu_qr", "analyse.py")
_spec = importlib.util.spec_from_file_location("simu_qr_analyse", _CHEMIN)
analyse = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(analyse)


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
    constant = analyse.exposants(analyse.moments_boites(np.full((3, 16, 16), 2.5), [0.5, 2]))
    np.testing.assert_allclose(constant["tau"], 0, atol=1e-12)
    np.testing.assert_allclose(constant["bas"], 0, atol=1e-12)


def test_exposants_d_une_cascade_exacte():
    poids = [0.4, 1.6, 1.2, 0.8]
    q = np.array([-1, 0.5, 2, 3])
    champ = cascade(7, poids)
    mb = analyse.moments_boites(champ, q)
    e = analyse.exposants(mb)
    attendu = np.log2(np.mean(np.power.outer(poids, q), axis=0))
    np.testing.assert_allclose(e["tau"], attendu, rtol=1e-10)
    assert np.all(np.isnan(e["bas"]))  # one realisation: no interval
    # A sub-range, and the sizes it keeps.
    e = analyse.exposants(mb, domaine=(4, 32))
    np.testing.assert_array_equal(e["tailles"], [4, 8, 16, 32])
    np.testing.assert_allclose(e["tau"], attendu, rtol=1e-10)
    with pytest.raises(ValueError):
        analyse.exposants(mb, domaine=(5, 7))


def test_intervalles_sur_des_realisations():
    rng = np.random.default_rng(1)
    pile = np.exp(rng.normal(-0.125, 0.5, size=(20, 32, 32)))  # white noise: tau(q) = 0 at l >= 2
    e = analyse.exposants(analyse.moments_boites(pile, [1.0]), domaine=(2, 32))
    assert e["bas"][0] <= e["tau"][0] <= e["haut"][0]
    assert e["bas"][0] < 0.02 and e["haut"][0] > -0.02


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


def test_formes_refusees():
    with pytest.raises(ValueError):
        analyse.moments_boites(np.ones(5), [1])
    with pytest.raises(ValueError):
        analyse.moments_boites(np.ones((4, 4)), [1], tailles=[8])


@pytest.fixture
def faux_simu_qr(tmp_path):
    """A stand-in for simu_qr --theorie that records its arguments."""
    script = tmp_path / "simu_qr"
    script.write_text("#!/bin/sh\necho \"$@\" > %s\n"
                      "printf 'lambda: 4.5\\nn_tirages: 25462\\npuissance: 0.5\\nE[Q]: 0.99\\n"
                      "K(0.5): -0.04\\nmoment_fini(0.5): oui\\nK(1): 0\\nmoment_fini(1): oui\\n"
                      "K(2): 0.25\\nmoment_fini(2): oui\\nnon_degenere: non\\n'\n"
                      % (tmp_path / "arguments"))
    script.chmod(script.stat().st_mode | stat.S_IEXEC)
    return script


def test_theorie_par_la_commande(faux_simu_qr, tmp_path):
    params = analyse.options_simu_qr("--motif 2 --loi 3 --p1 0.5 --densite 1 -o x.png --graine 3")
    assert params["motif"] == 2 and params["p1"] == 0.5 and params["dx"] == 0.001953125
    t = analyse.theorie(params, [0.5, 1, 2], executable=str(faux_simu_qr))
    assert t["n_tirages"] == 25462 and t["K(2)"] == 0.25
    assert t["moment_fini(2)"] is True and t["non_degenere"] is False
    arguments = (tmp_path / "arguments").read_text().split()
    assert arguments[:3] == ["--theorie", "--q", "0.5,1.0,2.0"]
    assert arguments[arguments.index("--r-min") + 1] == "0.02"
    assert [analyse._cle(q) for q in (2.0, 0.5, 0.1, 1e20)] == ["K(2)", "K(0.5)", "K(0.1)", "K(1e+20)"]
    with pytest.raises(SystemExit):
        analyse.options_simu_qr("--motiff 2")


def test_rapport(faux_simu_qr, tmp_path):
    for k in range(2):
        np.save(tmp_path / ("c%d.npy" % k), cascade(6, [0.5, 1.5, 1.0, 1.0]))
    sortie = tmp_path / "rapport.png"
    code = analyse.main([str(tmp_path / "c0.npy"), str(tmp_path / "c1.npy"), "--q", "0.5,2",
                         "--theorie-from-options", "--motif 2 --dx 0.015625 --r-min 0.001",
                         "--simu-qr", str(faux_simu_qr), "-o", str(sortie)])
    assert code == 0
    assert sortie.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    lignes = (tmp_path / "rapport.csv").read_text().splitlines()
    assert lignes[0] == "q,K,K_tilde,tau,tau_bas,tau_haut"
    valeurs = np.array([[float(v) for v in l.split(",")] for l in lignes[1:]])
    np.testing.assert_array_equal(valeurs[:, 0], [0.5, 1, 2])
    np.testing.assert_allclose(valeurs[:, 2], [-0.04, 0, 0.25])
    np.testing.assert_allclose(valeurs[:, 3], np.log2([(0.5 ** q + 1.5 ** q + 2) / 4 for q in (0.5, 1, 2)]),
                               atol=1e-10)
    autre = np.ones((8, 8))
    np.save(tmp_path / "autre.npy", autre)
    assert analyse.main([str(tmp_path / "c0.npy"), str(tmp_path / "autre.npy"),
                         "--simu-qr", str(faux_simu_qr), "-o", str(sortie)]) == 2
