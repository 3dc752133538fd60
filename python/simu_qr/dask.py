"""Ensembles as lazy Dask arrays: one block of realisations per task,
computed wherever Dask puts it (threads, processes or a distributed cluster).

    import simu_qr.dask
    E = simu_qr.dask.ensemble(range(1, 1001), dx=1/256, chunks=10)
    E.to_zarr("ensemble.zarr")     # block by block: larger than one machine's memory
    Q = simu_qr.dask.champ(dx=1/65536, largeur=4096)   # one field, in bands of columns
"""

import dask
import dask.array as da
from dask.base import tokenize
import numpy as np

import simu_qr
from simu_qr import _simu_qr

__all__ = ["champ", "ensemble"]


def _options(fonction, options, permises):
    """The nine inputs with their defaults, and the field's form apart."""
    inconnues = set(options) - permises - set(simu_qr._FORME)
    if inconnues:
        raise TypeError(f"{fonction}() got unexpected keyword arguments: {sorted(inconnues)}")
    forme = {nom: options.pop(nom, defaut) for nom, defaut in simu_qr._FORME.items()}
    forme = {nom: v for nom, v in simu_qr._forme(**forme).items() if nom != "catalogue"}
    return {**simu_qr.DEFAUTS, **options}, forme


def _catalogue(*, parametres, forme):
    """The catalogue of a field: a band of one column draws every pulse."""
    entrees = simu_qr._entrees_graine_a_part(**parametres)
    return _simu_qr.simulation(entrees, 1, False, 2, 0, 1, True, catalogue=True, **forme)[4]


def _longueurs_blocs(chunks, n):
    """The lengths of the blocks of n realisations: chunks per block, or the
    lengths themselves, summing to n."""
    if isinstance(chunks, (tuple, list)):
        longueurs = tuple(simu_qr._compte("chunks", c, 1) for c in chunks)
        if sum(longueurs) != n:
            raise simu_qr._erreur_argument(f"chunks: {tuple(chunks)} sums to {sum(longueurs)}, not to the {n} seeds")
        return longueurs
    taille = simu_qr._compte("chunks", chunks, 1)
    return tuple(min(taille, n - debut) for debut in range(0, n, taille)) or (0,)


def ensemble(graines, *, chunks=1, threads=1, provenance=False, catalogue=False, **options):
    """A lazy ``(N, ny, nx)`` ``dask.array``: slice ``k`` is
    ``simu_qr.champ(graine=graines[k], **options)`` bit for bit.

    ``options`` are :func:`simu_qr.champ`'s keywords (``graine`` aside),
    with its defaults. ``graines`` as :func:`simu_qr.ensemble` takes them; a
    ``range`` stays one, each block computing its own seeds. ``chunks``:
    realisations per block, a count or the blocks' lengths summing to N;
    each block is one task, one call of :func:`simu_qr.ensemble` on the
    worker with ``threads`` threads (1 by default, since Dask already runs
    one task per worker thread; 0: every core). Inside a ``distributed``
    worker with a memory limit, a block may use at most its thread's share
    of it, and a block that would need more fails with ``ErreurSimu``
    (``simu_Qr:memoire``) instead of having the worker killed. A field is
    never cut: blocks span whole fields.

    The inputs and the seeds are checked here, on the client, before any
    task exists: refusals and warnings come at once. A block that fails
    where it runs raises its ``ErreurSimu`` on ``compute()``. With
    ``provenance=True`` the dict :data:`simu_qr.PROVENANCE` describes (the
    seeds, no words); with ``catalogue=True`` a list of ``dask.delayed``
    catalogues, one per seed; what is asked for follows the array in that
    order.
    """
    parametres, forme = _options("ensemble", options, set(simu_qr.DEFAUTS) - {"graine"})
    parametres["graine"] = 1
    grille = _simu_qr.grille(simu_qr._entrees_options(**parametres), True, 2, **forme)
    suite = simu_qr._graines(graines)
    n = _simu_qr.verifier_graines(suite, True, 2)
    n_threads = simu_qr._threads(threads)
    longueurs = _longueurs_blocs(chunks, n)
    taille = (longueurs, (grille["ny"],), (grille["nx"],))
    if isinstance(suite, range):
        # Keys from the seeds and the inputs: the same ensemble has the same keys.
        champs = da.map_blocks(
            _bloc_suite, chunks=taille, dtype=np.float64, meta=np.empty((0, 0, 0)), suite=suite,
            parametres=parametres, forme=forme, threads=n_threads,
            name="simu_qr-ensemble-" + tokenize(suite, longueurs, parametres, forme, n_threads))
    else:
        blocs = da.from_array(np.asarray(suite, dtype=np.uint64), chunks=(longueurs,))
        champs = da.map_blocks(
            _bloc, blocs, new_axis=[1, 2], chunks=taille, dtype=np.float64, meta=np.empty((0, 0, 0)),
            parametres=parametres, forme=forme, threads=n_threads,
            name="simu_qr-ensemble-" + tokenize(blocs.name, parametres, forme, n_threads))
    origine = simu_qr._provenance_ensemble(simu_qr._entrees_options(**parametres), suite, None,
                                           **forme) if provenance else None
    catalogues = [dask.delayed(_catalogue)(parametres=dict(parametres, graine=int(g)), forme=forme)
                  for g in suite] if catalogue else None
    return simu_qr._avec(champs, provenance, origine, catalogue, catalogues)


def champ(*, largeur=1024, threads=1, provenance=False, catalogue=False, **options):
    """One field as a lazy ``(ny, nx)`` ``dask.array`` in bands of
    ``largeur`` columns: block ``b`` is made alone, with memory for its
    columns only, and holds bit for bit the same columns of
    ``simu_qr.champ(**options)``. So a field larger than any one machine's
    memory can be made where Dask puts the bands and stored with
    ``to_zarr``. Each band draws every pulse of the field again (the draws
    are cheap beside the nodes), with ``threads`` threads (1 by default:
    Dask runs one task per worker thread; 0: every core). The inputs are
    checked here, on the client, and a seed of 0 takes the clock here once,
    so that every band is the same realisation. With ``provenance=True``
    the dict :data:`simu_qr.PROVENANCE` describes (the seed used, no word);
    with ``catalogue=True`` the field's catalogue as a ``dask.delayed``; what
    is asked for follows the array in that order."""
    parametres, forme = _options("champ", options, set(simu_qr.DEFAUTS))
    largeur = simu_qr._compte("largeur", largeur, 1)
    grille = _simu_qr.grille(simu_qr._entrees_graine_a_part(**parametres), True, 2, True, **forme)
    parametres["graine"] = grille["graine"]
    nx, ny = grille["nx"], grille["ny"]
    n_threads = simu_qr._threads(threads)
    bandes = tuple(min(largeur, nx - debut) for debut in range(0, nx, largeur))
    champ = da.map_blocks(
        _bande, chunks=((ny,), bandes), dtype=np.float64, meta=np.empty((0, 0)),
        parametres=parametres, forme=forme, largeur=largeur, threads=n_threads,
        name="simu_qr-champ-" + tokenize(parametres, forme, largeur, n_threads))
    impulsions = dask.delayed(_catalogue)(parametres=parametres, forme=forme) if catalogue else None
    return simu_qr._avec(champ, provenance, grille["provenance"], catalogue, impulsions)


def _bande(*, parametres, forme, largeur, threads, block_info=None):
    _, b = block_info[None]["chunk-location"]
    debut = b * largeur
    fin = min(debut + largeur, block_info[None]["shape"][1])
    entrees = simu_qr._entrees_graine_a_part(**parametres)
    return _simu_qr.simulation(entrees, threads, False, 2, debut, fin, True, **forme)[0]


def _bloc(graines, *, parametres, forme, threads):
    entrees = simu_qr._entrees_options(**parametres)
    return _simu_qr.ensemble(entrees, graines, threads, _part_memoire(), False, 2, **forme)[0]


def _bloc_suite(*, suite, parametres, forme, threads, block_info=None):
    debut, fin = block_info[None]["array-location"][0]
    return _bloc(suite[debut:fin], parametres=parametres, forme=forme, threads=threads)


def _part_memoire():
    """Bytes one task of a distributed worker may use: its thread's share of
    the worker's memory limit; 0 (the memory available) elsewhere."""
    try:
        from distributed import get_worker

        travailleur = get_worker()
    except (ImportError, ValueError):
        return 0.0
    limite = travailleur.memory_manager.memory_limit
    return float(limite) / travailleur.state.nthreads if limite else 0.0
