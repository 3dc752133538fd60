"""Periodic and mean-one fields through every front end: the command line's
formats and bands, ensembles, Dask and xarray give the same bits as
simu_qr.champ and record how the field was made."""

import subprocess

import numpy as np
import pytest
import xarray as xr

import simu_qr
import simu_qr.dask
import simu_qr.xarray
from conftest import identiques, options_cli

OPTIONS = dict(x_max=0.75, y_max=0.5, dx=1 / 64, r_min=0.02, loi=3, p1=0.6, densite=2.0, motif=2, graine=5)
FORME = dict(periodique=True, normalisation="moyenne")


def test_formats_et_bandes_de_la_ligne_de_commande(binaire, tmp_path):
    Q, origine = simu_qr.champ(**OPTIONS, **FORME, provenance=True)
    assert Q.shape == (32, 48) and origine["periodique"] is True and origine["esperance_Q"] > 0
    sorties = [tmp_path / ("f" + x) for x in (".npy", ".mat", ".nc")]
    arguments = [binaire, *options_cli(OPTIONS), "--periodique", "--normalisation", "moyenne", "-q"]
    subprocess.run(arguments + [x for f in sorties for x in ("-o", str(f))], check=True)
    for f in sorties:
        lu, p = simu_qr.charger(f)
        assert identiques(np.asfortranarray(lu), Q), f
        assert p["periodique"] is True and p["normalisation"] == "moyenne", f
        assert p["esperance_Q"] == origine["esperance_Q"], f
    # A band of a torus is bit for bit those columns of the whole, across its seam too.
    subprocess.run(arguments + ["--colonnes", "40:48", "-o", str(tmp_path / "b.npy")], check=True)
    assert identiques(np.load(tmp_path / "b.npy"), Q[:, 40:48])
    assert identiques(simu_qr.champ(**OPTIONS, **FORME, colonnes=(0, 5)), Q[:, :5])
    # A torus must be a whole number of steps.
    r = subprocess.run([binaire, "--periodique", "--dx", "0.3"], capture_output=True, text=True)
    assert r.returncode == 2 and "multiples entiers de dx" in r.stderr
    with pytest.raises(simu_qr.ErreurSimu) as e:
        simu_qr.champ(periodique=True, dx=0.3)
    assert e.value.identifiant == "simu_Qr:periodique"
    with pytest.raises(simu_qr.ErreurSimu, match="normalisation: 'mean' is not aucune or moyenne"):
        simu_qr.champ(normalisation="mean")
    with pytest.raises(TypeError, match="periodique: 1 is not True or False"):
        simu_qr.champ(periodique=1)


def test_ensembles_dask_et_xarray():
    seuls = [simu_qr.champ(**dict(OPTIONS, graine=g), **FORME) for g in (5, 6, 7)]
    E, catalogues = simu_qr.ensemble([5, 6, 7], **{k: v for k, v in OPTIONS.items() if k != "graine"}, **FORME,
                                     catalogue=True)
    for k in range(3):
        assert identiques(E[k], seuls[k]), k
        attendu = simu_qr.simulation(**dict(OPTIONS, graine=5 + k), **FORME, catalogue=True).catalogue
        assert np.array_equal(catalogues[k], attendu)
    Q, origine, impulsions = simu_qr.dask.champ(largeur=20, **OPTIONS, **FORME, provenance=True, catalogue=True)
    assert identiques(Q.compute(scheduler="sync"), seuls[0])
    assert origine["normalisation"] == "moyenne"
    assert np.array_equal(impulsions.compute(), simu_qr.simulation(**OPTIONS, **FORME, catalogue=True).catalogue)
    D = simu_qr.dask.ensemble(range(5, 8), chunks=2, **{k: v for k, v in OPTIONS.items() if k != "graine"}, **FORME)
    for k, champ in enumerate(D.compute(scheduler="sync")):
        assert identiques(champ, seuls[k]), k
    X = simu_qr.xarray.champ(**OPTIONS, **FORME)
    assert X.attrs["periodique"] == 1 and X.attrs["normalisation"] == "moyenne"
    assert X.x.values[-1] == 47 * OPTIONS["dx"]  # the torus's last column, one step before x_max
    assert identiques(X.values, seuls[0])


def test_netcdf_d_un_tore(tmp_path):
    X = simu_qr.xarray.champ(**OPTIONS, **FORME)
    X.to_netcdf(tmp_path / "x.nc")
    lu, p = simu_qr.charger(tmp_path / "x.nc")
    assert identiques(np.asfortranarray(lu), X.values) and p["periodique"] is True
    assert xr.open_dataarray(tmp_path / "x.nc").attrs["esperance_Q"] == X.attrs["esperance_Q"]
