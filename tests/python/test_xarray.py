"""Every result says how it was made: the provenance of the Python functions,
the xarray objects with coordinates and attributes, and their Zarr and
NetCDF stores read back with the same bits and provenance, the command
line's .nc among them."""

import json
import subprocess
import time

import numpy as np
import pytest
import xarray as xr
from distributed import Client, LocalCluster

import simu_qr
import simu_qr.dask
import simu_qr.xarray
from conftest import identiques, options_cli

PARAMETRES = {"dx": 1 / 32, "loi": 3, "p1": 0.6, "motif": 1, "angle": 1, "y_max": 0.5}


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, processes=True, threads_per_worker=1, host="127.0.0.1",
                      dashboard_address=None) as grappe, Client(grappe) as c:
        yield c


def test_provenance_des_resultats_comme_celle_des_fichiers(binaire, tmp_path):
    # The record the command line writes beside its .npy is the one Python gives.
    for colonnes in (None, (5, 20)):
        options = dict(PARAMETRES, graine=9)
        Q, origine = simu_qr.champ(colonnes=colonnes, provenance=True, **options)
        arguments = options_cli(options) + (["--colonnes", "%d:%d" % colonnes] if colonnes else [])
        subprocess.run([binaire, *arguments, "-q", "-o", str(tmp_path / "f.npy")], check=True)
        fichier = json.loads((tmp_path / "f.json").read_text())
        del fichier["octets"], fichier["crc32"]
        assert origine == fichier
        assert identiques(Q, np.load(tmp_path / "f.npy"))
    assert list(origine) == [k for k in simu_qr.PROVENANCE if k in origine]
    s = simu_qr.simulation(**PARAMETRES, graine=9)
    assert s.provenance["graine"] == s.graine == 9 and s.provenance["mot"] == s.mot
    # The clock's seed is the one recorded.
    avant = int(time.time())
    _, origine = simu_qr.champ(graine=0, provenance=True, **PARAMETRES)
    assert avant <= origine["graine"] <= time.time()
    # An ensemble's: its seeds and words, no single seed.
    E, origine = simu_qr.ensemble([4, 2], provenance=True, **PARAMETRES)
    assert "graine" not in origine and "mot" not in origine
    assert origine["graines"].tolist() == [4, 2] and origine["graines"].dtype == np.uint64
    assert list(origine["mots"]) == [simu_qr.simulation(graine=g, **PARAMETRES).mot for g in (4, 2)]


def test_provenance_paresseuse():
    _, origine = simu_qr.dask.champ(largeur=7, graine=0, provenance=True, **PARAMETRES)
    assert "mot" not in origine and origine["graine"] > 0
    _, origine = simu_qr.dask.ensemble(range(3, 9), chunks=2, provenance=True, **PARAMETRES)
    assert origine["graines"] == range(3, 9)  # never listed


def lire_zarr(objet, chemin):
    objet.to_dataset().to_zarr(chemin)  # xarray 2023.01 stores a DataArray through its Dataset
    return xr.open_dataarray(chemin, engine="zarr")


def lire_netcdf(objet, chemin):
    objet.to_netcdf(chemin)
    return xr.open_dataarray(chemin)


def memes(a, b):
    """Same bits, dims, coordinates and attributes."""
    assert a.dims == b.dims
    assert identiques(np.asarray(a.values, order="F"), np.asarray(b.values, order="F"))
    for nom in a.coords:
        assert np.array_equal(a[nom].values, b[nom].values), nom
    assert a.attrs.keys() == b.attrs.keys()
    for nom, valeur in a.attrs.items():
        assert np.array_equal(np.asarray(valeur), np.asarray(b.attrs[nom])), nom


@pytest.mark.parametrize("lire", [lire_zarr, lire_netcdf])
def test_xarray_et_ses_magasins(lire, tmp_path):
    Q = simu_qr.xarray.champ(graine=3, colonnes=(4, 12), **PARAMETRES)
    assert Q.dims == ("y", "x") and Q.shape == (17, 8)
    assert identiques(Q.values, simu_qr.champ(graine=3, colonnes=(4, 12), **PARAMETRES))
    # Each node's place as the engine computes it, from the band's first column.
    assert Q.x.values.tolist() == [(4 + i) * PARAMETRES["dx"] for i in range(8)]
    assert Q.y.values.tolist() == [j * PARAMETRES["dx"] for j in range(17)]
    assert Q.attrs["graine"] == 3 and list(Q.attrs["colonnes"]) == [4, 12]
    memes(Q, lire(Q, str(tmp_path / "q")))

    E = simu_qr.xarray.ensemble(np.array([7, 5, 6]), **PARAMETRES)
    assert E.dims == ("graine", "y", "x") and E.graine.values.tolist() == [7, 5, 6]
    assert identiques(E.sel(graine=5).values, simu_qr.champ(graine=5, **PARAMETRES))
    memes(E, lire(E, str(tmp_path / "e")))


def test_xarray_paresseux_sur_une_grappe(client, tmp_path):
    options = dict(PARAMETRES, graine=0)
    Q = simu_qr.xarray.champ(dask=True, largeur=5, **options)
    assert Q.chunks is not None
    lu = lire_zarr(Q, str(tmp_path / "q.zarr"))
    # The clock's seed, taken once on the client, is the one every band used.
    assert identiques(lu.values, simu_qr.champ(**dict(options, graine=int(lu.attrs["graine"]))))
    E = simu_qr.xarray.ensemble(range(10, 15), dask=True, chunks=2, **PARAMETRES)
    lu = lire_zarr(E, str(tmp_path / "e.zarr"))
    assert lu.graine.values.tolist() == list(range(10, 15))
    for g in range(10, 15):
        assert identiques(lu.sel(graine=g).values, simu_qr.champ(graine=g, **PARAMETRES)), g


def test_netcdf_de_la_ligne_de_commande(binaire, tmp_path):
    # The command line's .nc, read by xarray, as simu_qr.xarray makes it.
    options = dict(PARAMETRES, graine=11)
    subprocess.run([binaire, *options_cli(options), "--colonnes", "3:30", "-q", "-o", str(tmp_path / "f.nc")],
                   check=True)
    lu = xr.open_dataset(tmp_path / "f.nc")
    assert lu.attrs["Conventions"] == "CF-1.8"
    Q = simu_qr.xarray.champ(colonnes=(3, 30), **options)
    fichier = lu["Qr"]
    fichier.attrs = {k: v for k, v in lu.attrs.items() if k in simu_qr.PROVENANCE}
    memes(Q, fichier)
    entete = subprocess.run(["ncdump", "-h", str(tmp_path / "f.nc")], capture_output=True, text=True,
                            check=True).stdout
    assert "double Qr(y, x) ;" in entete and ':colonnes = 3., 30. ;' in entete
