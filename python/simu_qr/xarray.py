"""Fields as ``xarray.DataArray`` objects: named dimensions, coordinates in
the domain's units and the provenance as attributes, so that ``to_zarr``
and ``to_netcdf`` keep how each field was made.

    import simu_qr.xarray
    Q = simu_qr.xarray.champ(dx=1/256, motif=2)          # dims ("y", "x")
    Q.to_netcdf("champ.nc")                               # CF coordinates and attributes
    E = simu_qr.xarray.ensemble(range(1, 9), dx=1/256)    # dims ("graine", "y", "x")
    E = simu_qr.xarray.ensemble(range(1, 1001), dx=1/256, dask=True, chunks=10)  # lazy

Coordinates: ``x = (I0 + i)·dx`` (``I0`` the first column of a band, 0
otherwise) and ``y = j·dx``, each node's place as the engine computes it;
an ensemble's seeds are its ``graine`` coordinate. The attributes are those
of :data:`simu_qr.PROVENANCE`, as numbers, strings and arrays (``colonnes``
only for a band; ``mot`` for a field computed here, ``mots`` for an
ensemble's). Needs xarray (Debian's ``python3-xarray``); the rest of
simu_qr works without it.
"""

import numpy as np
import xarray as xr

import simu_qr

__all__ = ["champ", "ensemble"]


def _attributs(provenance):
    """The provenance as attributes every store takes: no None, lists as
    arrays, a bool as 0 or 1 (NetCDF has no boolean)."""
    attributs = {}
    for nom, valeur in provenance.items():
        if isinstance(valeur, (list, tuple)):
            valeur = np.asarray(valeur)
        if isinstance(valeur, bool):
            valeur = np.uint8(valeur)
        attributs[nom] = valeur
    attributs.pop("graines", None)  # a coordinate
    return attributs


def _coordonnees(provenance, ny, nx):
    dx = provenance["dx"]
    debut = int(provenance["colonnes"][0]) if "colonnes" in provenance else 0
    x = xr.Variable("x", np.arange(debut, debut + nx, dtype=np.float64) * dx,
                    {"long_name": "node x: index times dx", "units": "1", "axis": "X"})
    y = xr.Variable("y", np.arange(ny, dtype=np.float64) * dx,
                    {"long_name": "node y: index times dx", "units": "1", "axis": "Y"})
    return {"x": x, "y": y}


def champ(*, dask=False, largeur=1024, catalogue=False, **options):
    """:func:`simu_qr.champ` as a ``DataArray`` with dims ``("y", "x")``; with
    ``dask=True`` the same lazily over :func:`simu_qr.dask.champ` (bands of
    ``largeur`` columns, a seed of 0 taken from the clock once, here). With
    ``catalogue=True``, ``(DataArray, catalogue)``."""
    if dask:
        from simu_qr import dask as paresseux

        Qr, provenance, *impulsions = paresseux.champ(largeur=largeur, provenance=True, catalogue=catalogue,
                                                      **options)
    else:
        Qr, provenance, *impulsions = simu_qr.champ(provenance=True, catalogue=catalogue, **options)
    coordonnees = _coordonnees(provenance, *Qr.shape)
    resultat = xr.DataArray(Qr, dims=("y", "x"), coords=coordonnees, name="Qr", attrs=_attributs(provenance))
    return (resultat, *impulsions) if catalogue else resultat


def ensemble(graines, *, dask=False, chunks=1, catalogue=False, **options):
    """:func:`simu_qr.ensemble` as a ``DataArray`` with dims ``("graine", "y",
    "x")``, the seeds as the ``graine`` coordinate; with ``dask=True`` the
    same lazily over :func:`simu_qr.dask.ensemble` (``chunks`` realisations
    per block). With ``catalogue=True``, ``(DataArray, catalogues)``."""
    if dask:
        from simu_qr import dask as paresseux

        E, provenance, *impulsions = paresseux.ensemble(graines, chunks=chunks, provenance=True,
                                                        catalogue=catalogue, **options)
    else:
        E, provenance, *impulsions = simu_qr.ensemble(graines, provenance=True, catalogue=catalogue, **options)
    coordonnees = _coordonnees(provenance, *E.shape[1:])
    coordonnees["graine"] = xr.Variable("graine", np.asarray(provenance["graines"], dtype=np.uint64),
                                        {"long_name": "seed of the realisation"})
    resultat = xr.DataArray(E, dims=("graine", "y", "x"), coords=coordonnees, name="Qr",
                            attrs=_attributs(provenance))
    return (resultat, *impulsions) if catalogue else resultat
