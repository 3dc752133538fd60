"""Fields and words bit for bit against the command line's .npy and summary."""

import inspect

import numpy as np
import pytest

import simu_qr
from conftest import PETIT, identiques

LOIS = {
    1: {"loi": 1, "p1": -0.1, "p2": 0.2, "densite": 2.0},  # log-normal: the Gaussian generator
    2: {"loi": 2, "p1": 0.5, "p2": 0.0, "densite": 2.0},  # power of a uniform
    3: {"loi": 3, "p1": 0.6, "p2": 0.0, "densite": 2.0},  # constant
}
MOTIFS = [(1, 0), (1, 1), (2, 0), (3, 0), (4, 1)]  # (motif, angle): every kernel


@pytest.mark.parametrize("loi", sorted(LOIS))
@pytest.mark.parametrize("motif, angle", MOTIFS)
def test_champ_et_mot_comme_la_ligne_de_commande(cli, motif, angle, loi):
    parametres = dict(PETIT, x_max=1.5, motif=motif, angle=angle, graine=20 + motif, **LOIS[loi])
    attendu, resume = cli(**parametres)
    s = simu_qr.simulation(**parametres)
    assert identiques(s.Qr, attendu)
    assert s.mot == float(resume["get_mt"])
    assert (s.nx, s.ny, s.n_tirages, s.nombre) == tuple(
        int(resume[k]) for k in ("nx", "ny", "n_tirages", "nombre"))
    assert s.puissance == float(resume["puissance"])
    # The extension's nine inputs give the same, whatever the thread count.
    l = LOIS[loi]
    for threads in (1, 3):
        Qr, mot = simu_qr.simu_Qr(1.5, 1.0, 0.02, PETIT["dx"], loi, [l["p1"], l["p2"], l["densite"]],
                                  motif, angle, 20 + motif, threads=threads)
        assert identiques(Qr, attendu) and mot == s.mot


def test_defauts_de_la_ligne_de_commande(cli):
    attendu, resume = cli()
    assert attendu.shape == (513, 513)
    assert identiques(simu_qr.champ(), attendu)
    assert simu_qr.simulation().mot == float(resume["get_mt"])


def test_orientation_et_stockage_sans_copie():
    # 2 x 1 domain, dx 0.01: 201 nodes along x (columns), 101 along y (rows).
    Qr, mot = simu_qr.simu_Qr(2, 1, 0.05, 0.01, 1, [-0.05, 0.1, 1], 2, 0, 12345)
    assert Qr.shape == (101, 201) and Qr.dtype == np.float64 and isinstance(mot, float)
    # The array owns the core's storage, node (i, j) at i*ny + j: Fortran order.
    assert Qr.flags.f_contiguous and not Qr.flags.c_contiguous and Qr.flags.writeable
    assert type(Qr.base).__name__ == "PyCapsule"
    # 0.3 / 0.1 is 2.9999999999999996: 3 nodes, not 4.
    assert simu_qr.champ(x_max=0.3, y_max=0.3, dx=0.1).shape == (3, 3)


def test_conversions_des_entrees_comme_l_extension():
    base = (1, 1, 0.05, 1 / 64, 2, [0.5, 0, 1.5], 2, 0, 12)
    Qr, mot = simu_qr.simu_Qr(*base)
    variantes = {
        "type_loi 2.7 is law 2": {4: 2.7},
        "a column of three": {5: np.array([[0.5], [0], [1.5]])},
        "a float32 row and numpy scalars": {5: np.array([0.5, 0, 1.5], dtype=np.float32),
                                            0: np.float64(1), 6: np.int8(2)},
        "a seed of 12.9 is 12": {8: 12.9},
        "an unsigned 64-bit seed": {8: np.uint64(12)},
        "angle -0.5 is 0": {7: -0.5},
        "big-endian doubles": {0: np.array(1.0, dtype=">f8")},
        "true as x_max": {0: True},
    }
    for nom, changes in variantes.items():
        entrees = list(base)
        for k, v in changes.items():
            entrees[k] = v
        Qr2, mot2 = simu_qr.simu_Qr(*entrees)
        assert identiques(Qr2, Qr) and mot2 == mot, nom


def test_sans_impulsion_le_mot_est_la_graine():
    # densite 0.001 with r_min 0.5: no draw, every node 1/f, the word is the seed.
    s = simu_qr.simulation(r_min=0.5, densite=0.001, loi=2, p1=0.5, dx=0.25, graine=77)
    assert s.n_tirages == 0 and s.nombre == 0 and s.mot == 77.0
    assert np.all(s.Qr == 1.0)  # law 2: puissance 0


def test_memes_defauts_partout():
    for f in (simu_qr.champ, simu_qr.simulation, simu_qr.ensemble):
        defauts = {n: p.default for n, p in inspect.signature(f).parameters.items()
                   if n in simu_qr.DEFAUTS}
        attendus = {n: v for n, v in simu_qr.DEFAUTS.items() if n != "graine" or f is not simu_qr.ensemble}
        assert defauts == attendus, f.__name__
