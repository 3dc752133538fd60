"""The intervals of the fitted exponents cover what the fit converges to at
their nominal rate. For each configuration, 40 independent ensembles of 20
fields (disjoint seeds) of 129 x 129 nodes; each gives a 95 % jackknife
interval for the exponent of q = 2 over boxes of 2 to 16 nodes, and the
model's exact expectation for that grid and those boxes must lie inside it
in 34 ensembles or more, 85 % (a true rate of 95 % gives fewer with a
chance of 0.3 %, one of 93 % with 2 %). Both laws are bounded, so every
moment is finite."""

import numpy as np
import pytest

import simu_qr
from simu_qr import analyse

GRILLE = {"r_min": 1 / 128, "dx": 1 / 128}
COTES = [2, 4, 8, 16]
CONFIGURATIONS = {
    "discs, law 3": {"motif": 2, "loi": 3, "p1": 0.5, "densite": 1.0},
    "bump-weighted discs, law 3": {"motif": 4, "loi": 3, "p1": 0.5, "densite": 2.0},
}
ENSEMBLES, CHAMPS = 40, 20


@pytest.mark.parametrize("nom", sorted(CONFIGURATIONS))
def test_les_intervalles_couvrent_l_attendu(nom):
    options = dict(GRILLE, **CONFIGURATIONS[nom])
    attendu = simu_qr.theorie(**options, q=[2], boites=COTES)["K_tilde_attendu"][2.0]
    dedans = 0
    for k in range(ENSEMBLES):
        champs = simu_qr.ensemble(range(1 + k * CHAMPS, 1 + (k + 1) * CHAMPS), **options)
        e = analyse.exposants(analyse.moments_boites(champs, [1.0, 2.0], options["dx"], COTES))
        assert np.isnan(e["bas"][0]) and np.isnan(e["haut"][0])  # q = 1 has none
        dedans += e["bas"][1] <= attendu <= e["haut"][1]
    print("%s: %d of %d intervals hold %.4f" % (nom, dedans, ENSEMBLES, attendu))
    assert 0.85 * ENSEMBLES <= dedans <= ENSEMBLES
