"""Ensembles on a real distributed cluster: two worker processes on
loopback, started and closed here."""

import time

import numpy as np
import pytest
import zarr
from distributed import Client, LocalCluster

import simu_qr
import simu_qr.dask
from conftest import identiques

PARAMETRES = {"dx": 1 / 64, "loi": 2, "p1": 0.5, "motif": 2}
GRAINES = [3, 9, 27, 81, 243, 729, 2187]


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, processes=True, threads_per_worker=1, host="127.0.0.1",
                      dashboard_address=None, memory_limit="1GiB") as grappe, Client(grappe) as c:
        yield c


def seules(graines, **parametres):
    return [simu_qr.champ(graine=g, threads=1, **parametres) for g in graines]


def test_tranches_identiques_aux_realisations_seules(client):
    E = simu_qr.dask.ensemble(GRAINES, chunks=2, **PARAMETRES)
    assert E.shape == (7, 65, 65) and E.chunks[0] == (2, 2, 2, 1) and E.dtype == np.float64
    calcule = client.compute(E)
    A = calcule.result(timeout=120)
    for k, attendu in enumerate(seules(GRAINES, **PARAMETRES)):
        assert identiques(A[k], attendu), k
    # Two ensembles of the same seeds in one graph keep apart.
    autres = dict(PARAMETRES, motif=1)
    A, B = client.compute([E, simu_qr.dask.ensemble(GRAINES, chunks=2, **autres)], sync=True)
    assert identiques(A[6], seules(GRAINES[6:], **PARAMETRES)[0])
    assert identiques(B[6], seules(GRAINES[6:], **autres)[0])


def test_to_zarr(client, tmp_path):
    E = simu_qr.dask.ensemble(GRAINES[:4], chunks=3, motif=4, loi=1, dx=1 / 32)
    E.to_zarr(str(tmp_path / "ensemble.zarr"))
    z = zarr.open(str(tmp_path / "ensemble.zarr"), mode="r")
    assert z.shape == (4, 33, 33) and z.dtype == np.float64
    for k, attendu in enumerate(seules(GRAINES[:4], motif=4, loi=1, dx=1 / 32)):
        assert identiques(z[k], attendu), k


def test_bloc_en_echec_sur_un_travailleur(client):
    # A block larger than its worker's share of memory (1 GiB): refused
    # there before anything is allocated, raised on the client.
    E = simu_qr.dask.ensemble([1, 2, 3], chunks=(2, 1), dx=1 / 8192, r_min=0.1)
    with pytest.raises(simu_qr.ErreurSimu) as e:
        client.compute(E).result(timeout=120)
    assert e.value.identifiant == "simu_Qr:memoire"
    assert str(e.value).startswith("Memoire insuffisante pour la simulation ! (")
    # The cluster goes on.
    A = client.compute(simu_qr.dask.ensemble([5], **PARAMETRES)).result(timeout=120)
    assert identiques(A[0], seules([5], **PARAMETRES)[0])


def test_refus_sur_le_client_avant_toute_tache():
    with pytest.raises(simu_qr.ErreurSimu) as e:
        simu_qr.dask.ensemble([1, 2], motif=9)
    assert e.value.identifiant == "simu_Qr:motif"
    with pytest.raises(simu_qr.ErreurTypeSimu):
        simu_qr.dask.ensemble(["a"])
    with pytest.raises(TypeError, match="graine"):
        simu_qr.dask.ensemble([1], graine=4)
    with pytest.warns(simu_qr.AvertissementConvergence):
        simu_qr.dask.ensemble([1], p2=10.0, densite=1.0)


@pytest.mark.parametrize("motif, angle, loi", [(1, 1, 1), (2, 0, 2), (4, 0, 3)])
def test_champ_en_bandes_identique_au_champ_entier(client, motif, angle, loi):
    parametres = dict(PARAMETRES, motif=motif, angle=angle, loi=loi, p1=0.5, graine=11, dx=1 / 100)
    Q = simu_qr.dask.champ(largeur=23, **parametres)   # bands of 23, 23, 23, 23 and 9 columns
    assert Q.shape == (101, 101) and Q.chunks == ((101,), (23, 23, 23, 23, 9))
    entier = simu_qr.champ(**parametres)
    assert identiques(client.compute(Q).result(timeout=120), entier)
    # One band alone, in memory for its columns only.
    assert identiques(simu_qr.champ(colonnes=(23, 46), **parametres), entier[:, 23:46])


def test_bandes_refusees():
    with pytest.raises(simu_qr.ErreurSimu) as e:
        simu_qr.champ(dx=1 / 100, colonnes=(90, 102))
    assert e.value.identifiant == "simu_Qr:colonnes"
    with pytest.raises(ValueError):
        simu_qr.champ(dx=1 / 100, colonnes=(5, 5))
    with pytest.raises(ValueError):
        simu_qr.dask.champ(largeur=0)


@pytest.mark.parametrize("appel, texte", [
    (lambda: simu_qr.dask.champ(largeur=1.5), "largeur: 1.5 is not a count"),
    (lambda: simu_qr.dask.champ(largeur=0), "largeur: 0 is not 1 or more"),
    (lambda: simu_qr.dask.ensemble([1, 2, 3], chunks=0), "chunks: 0 is not 1 or more"),
    (lambda: simu_qr.dask.ensemble([1, 2, 3], chunks=(2, 2)), "chunks: (2, 2) sums to 4, not to the 3 seeds"),
    (lambda: simu_qr.dask.ensemble([1, 0]), "graines: seed 0 (at position 1) would take the clock"),
])
def test_arguments_refuses_sur_le_client(appel, texte):
    with pytest.raises(simu_qr.ErreurSimu) as e:
        appel()
    assert str(e.value).startswith(texte) and e.value.identifiant == "simu_Qr:argument"


def test_graines_en_suite_et_horloge_prise_une_fois(client):
    # A range stays one: each block computes its own seeds.
    E = simu_qr.dask.ensemble(range(5, 12, 2), chunks=3, **PARAMETRES)
    for k, attendu in enumerate(seules(range(5, 12, 2), **PARAMETRES)):
        assert identiques(E[k].compute(), attendu), k
    # Seed 0 takes the clock once, on the client: every band is one realisation.
    avant = int(time.time())
    A = client.compute(simu_qr.dask.champ(largeur=9, graine=0, **PARAMETRES)).result(timeout=120)
    assert any(identiques(A, simu_qr.champ(graine=g, **PARAMETRES)) for g in range(avant, int(time.time()) + 1))
