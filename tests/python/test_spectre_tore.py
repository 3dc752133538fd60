"""The spectrum of periodic fields against its exact expectation, and the
edge leakage of fields that are not periodic.

cos²-weighted discs (motif 3) with dx = r_min / 8 are smooth below r_min,
so the power of their highest wavenumbers falls steeply. On a torus the FFT
sees the field itself: the mean spectrum of 32 fields lies within 4
standard errors of the model's exact expectation at every ring, and its
slope over the top octave, k in [64, 128), within 0.3 of the model's (about
-7.7). A field that is not periodic has a jump between its opposite edges,
which the FFT wraps into power falling as k^-3 only: the same fields made
on the plane have a top-octave slope above -4, more than 3 from the
model's."""

import numpy as np

import simu_qr
from simu_qr import analyse

OPTIONS = {"motif": 3, "loi": 3, "p1": 0.6, "densite": 2.0, "r_min": 1 / 32, "dx": 1 / 256}
GRAINES = range(1, 33)


def pente(k, S, bas, haut):
    garder = (k >= bas) & (k < haut)
    return np.polyfit(np.log(k[garder]), np.log(S[garder]), 1)[0]


def test_spectre_d_un_tore_sans_fuite():
    params = dict(analyse.DEFAUTS, **OPTIONS, periodique=True)
    tore = simu_qr.ensemble(GRAINES, **OPTIONS, periodique=True)
    assert tore.shape == (32, 256, 256)
    k, S = analyse.spectre_isotrope(tore, OPTIONS["dx"])
    k_modele, S_modele = analyse.spectre_modele(params, tore.shape)
    np.testing.assert_array_equal(k_modele, k)
    par_champ = np.array([analyse.spectre_isotrope(c, OPTIONS["dx"])[1] for c in tore])
    erreur = par_champ.std(axis=0, ddof=1) / np.sqrt(len(tore))
    assert np.all(np.abs(S - S_modele) < 4 * erreur), np.max(np.abs(S - S_modele) / erreur)

    modele = pente(k, S_modele, 64, 128)
    assert modele < -6
    assert abs(pente(k, S, 64, 128) - modele) < 0.3

    plan = simu_qr.ensemble(GRAINES, **OPTIONS)
    k_plan, S_plan = analyse.spectre_isotrope(plan, OPTIONS["dx"])
    assert pente(k_plan, S_plan, 64, 128) > modele + 3


def test_spectre_modele_refuse():
    params = dict(analyse.DEFAUTS, **OPTIONS)
    for changes, message in (({}, "periodic fields"), ({"periodique": True, "y_max": 0.5}, "axis squares only")):
        try:
            analyse.spectre_modele(dict(params, **changes), (128, 256))
        except analyse.ErreurAnalyse as e:
            assert message in str(e)
        else:
            raise AssertionError(changes)
