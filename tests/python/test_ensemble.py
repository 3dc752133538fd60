"""Ensembles on one machine: slices bit for bit the single runs, the cores
shared between realisations in flight, memory bounded."""

import ctypes
import re
import subprocess
import sys
import time
import warnings

import numpy as np
import pytest

import simu_qr
from conftest import identiques
from simu_qr import _simu_qr

PARAMETRES = {"dx": 1 / 64, "loi": 1, "p1": -0.1, "p2": 0.2, "motif": 3, "densite": 2.0}


@pytest.mark.parametrize("graines, threads", [
    ([5, 1, 6, 2**64 - 1, 7], 0),  # fewer realisations than cores; the largest seed, exact
    ([3, np.int8(4), np.uint64(2**64 - 2), 5.0], 2),  # numpy's scalars in a list
    (range(100, 140), 0),  # more realisations than cores, a range
    (np.arange(1, 9, dtype=np.int16), 3),
    ((12.0, 3), 1),
])
def test_tranches_identiques_aux_realisations_seules(graines, threads):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        E = simu_qr.ensemble(graines, threads=threads, **PARAMETRES)
    assert E.shape == (len(graines), 65, 65) and E.dtype == np.float64
    for k, g in enumerate(graines):
        assert E[k].flags.f_contiguous  # each slice in the core's own order, no copy
        assert identiques(E[k], simu_qr.champ(graine=g, threads=1, **PARAMETRES)), k


# Seeds equal modulo 2^32 make the same field: a warning names the first pair.
@pytest.mark.parametrize("graines, paire", [
    ([5, 1, 5], (5, 5)),
    ([7, 2**32 + 1, 3, 1], (2**32 + 1, 1)),
    (range(3, 3 + 2**31 * 3, 2**31), (3, 3 + 2**32)),  # a range, never listed
])
def test_graines_egales_modulo_2_32(graines, paire):
    with pytest.warns(simu_qr.AvertissementGraines) as w:
        simu_qr.ensemble(graines, **dict(PARAMETRES, dx=0.5))
    assert len(w) == 1 and str(w[0].message) == (
        "graines %d and %d are equal modulo 2^32: the generator uses the low 32 bits, so both give the "
        "same field" % paire)
    assert w[0].filename == __file__


# Refused after the nine inputs, each with one clear text.
@pytest.mark.parametrize("graines, texte", [
    ([3, 0, 4], "graines: seed 0 (at position 1) would take the clock; an ensemble needs seeds from 1 on"),
    (range(-1, 3), "graines: -1 is not a seed"),
    ([1, 2**64], "graines: 18446744073709551616 is not a seed"),
    ([1, 12.9], "graines: 12.9 is not a seed"),
    (np.array([2.0**64]), "graines: 1.8446744073709552e+19 is not a seed"),
    (np.array([-3], dtype=np.int8), "graines: -3 is not a seed"),
])
def test_graines_refusees(graines, texte):
    with pytest.raises(simu_qr.ErreurSimu) as e:
        simu_qr.ensemble(graines, **PARAMETRES)
    assert str(e.value).startswith(texte) and e.value.identifiant == "simu_Qr:argument"
    with pytest.raises(simu_qr.ErreurSimu) as e:
        simu_qr.ensemble(graines, motif=9)
    assert e.value.identifiant == "simu_Qr:motif"


def test_ensemble_vide_et_refus():
    assert simu_qr.ensemble([], **PARAMETRES).shape == (0, 65, 65)
    with pytest.raises(simu_qr.ErreurSimu) as e:
        simu_qr.ensemble([1, 2], motif=8)
    assert e.value.identifiant == "simu_Qr:motif"
    with pytest.raises(simu_qr.ErreurTypeSimu, match="^graine doit etre un tableau reel"):
        simu_qr.ensemble(["1", "2"])
    with pytest.raises(TypeError, match="graines"):
        simu_qr.ensemble(np.ones((2, 2)))
    with pytest.raises(ValueError, match="memoire"):
        simu_qr.ensemble([1], memoire=-5)
    with pytest.raises(TypeError, match="memoire"):
        simu_qr.ensemble([1], memoire="1e9")
    # The result alone beyond the memory allowed: refused before anything runs.
    with pytest.raises(simu_qr.ErreurSimu) as e:
        simu_qr.ensemble(range(1, 101), memoire=100 * 513 * 513 * 8)
    assert e.value.identifiant == "simu_Qr:memoire"
    assert re.fullmatch(r"Memoire insuffisante pour la simulation ! \([0-9.]+ GB needed, 0.211 GB available\)",
                        str(e.value))
    # A hundred million seeds in a range are sized, not listed: refused at once.
    debut = time.monotonic()
    with pytest.raises(simu_qr.ErreurSimu, match=r"^Memoire insuffisante pour la simulation ! \(7\.[0-9]+ GB needed"):
        simu_qr.ensemble(range(1, 10**8 + 1), dx=0.5, memoire=1e6)
    assert time.monotonic() - debut < 1


MO = 2.0**20


@pytest.mark.parametrize("n, threads, octets, attendu", [
    (3, 15, 1e12, (3, [5, 5, 5])),  # few realisations: the cores shared between them
    (1, 15, 1e12, (1, [15])),
    (4, 6, 1e12, (4, [2, 2, 1, 1])),
    (100, 15, 1e12, (15, [1] * 15)),  # many: one core each
    (100, 15, 2.5 * 100 * MO, (2, [8, 7])),  # room for two in flight
    (100, 15, 0.5 * 100 * MO, (1, [15])),  # never fewer than one
    (0, 15, 1e12, (1, [15])),
])
def test_plan_des_realisations_en_vol(n, threads, octets, attendu):
    en_vol, places = _simu_qr.plan_ensemble(n, threads, 100 * MO, octets)
    assert (en_vol, places) == attendu


# Peak resident memory of an ensemble of many realisations with a large
# scratch (many small pulses) and a small field, allowed the result and
# twice the scratch: few realisations in flight, whatever the cores.
MESURE = r"""
import resource, sys, simu_qr
from simu_qr import _simu_qr
p = dict(dx=1 / 512, r_min=0.004)
scratch = _simu_qr.octets_realisation(simu_qr._entrees_options(**dict(simu_qr.DEFAUTS, **p)))
simu_qr.champ(**p, threads=1)
avant = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
memoire = None if sys.argv[1] == "libre" else 30 * 513 * 513 * 8 + 2 * scratch
simu_qr.ensemble(range(1, 31), **p, threads=15, memoire=memoire)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - avant, scratch)
"""


def test_beaucoup_de_tirages_dans_peu_de_memoire():
    # Four million draws over 21 × 21 nodes: a realisation holds one batch of
    # pulses, not a record for every draw, so 100 MB beside the result do.
    p = dict(dx=0.05, r_min=0.0016)
    assert _simu_qr.octets_realisation(simu_qr._entrees_options(**dict(simu_qr.DEFAUTS, **p))) < 100e6
    E = simu_qr.ensemble([1, 2], **p, memoire=2 * 21 * 21 * 8 + 100e6)
    for k, g in enumerate([1, 2]):
        assert identiques(E[k], simu_qr.champ(graine=g, **p)), k


def test_memoire_bornee():
    def pic(mode):
        r = subprocess.run([sys.executable, "-c", MESURE, mode], capture_output=True, text=True, check=True)
        return [float(x) for x in r.stdout.split()]

    borne, scratch = pic("borne")
    libre, _ = pic("libre")
    # Two realisations' scratch at most, where fifteen in flight take far more.
    assert borne < 2 * scratch < libre
