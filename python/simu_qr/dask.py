"""Ensembles as lazy Dask arrays: one block of realisations per task,
computed wherever Dask puts it (threads, processes or a distributed cluster).

    import simu_qr.dask
    E = simu_qr.dask.ensemble(range(1, 1001), dx=1/256, chunks=10)
    E.to_zarr("ensemble.zarr")     # block by block: larger than one machine's memory
"""

import dask.array as da
import numpy as np

import simu_qr
from simu_qr import _simu_qr

__all__ = ["ensemble"]


def ensemble(graines, *, chunks=1, threads=1, **options):
    """A lazy ``(N, ny, nx)`` ``dask.array``: slice ``k`` is
    ``simu_qr.champ(graine=graines[k], **options)`` bit for bit.

    ``options`` are :func:`simu_qr.champ`'s keywords (``graine`` aside),
    with its defaults. ``chunks``: realisations per block, an int or a tuple
    of block lengths summing to N; each block is one task, one call of
    :func:`simu_qr.ensemble` on the worker with ``threads`` threads (1 by
    default, since Dask already runs one task per worker thread; 0: every
    core). Inside a ``distributed`` worker with a memory limit, a block may
    use at most its thread's share of it, and a block that would need more
    fails with ``ErreurSimu`` (``simu_Qr:memoire``) instead of having the
    worker killed. A field is never cut: blocks span whole fields.

    The inputs and the seeds are checked here, on the client, before any
    task exists: refusals and the convergence warning come at once. A block
    that fails where it runs raises its ``ErreurSimu`` on ``compute()``.
    """
    inconnues = set(options) - (set(simu_qr.DEFAUTS) - {"graine"})
    if inconnues:
        raise TypeError(f"ensemble() got unexpected keyword arguments: {sorted(inconnues)}")
    parametres = {**simu_qr.DEFAUTS, **options, "graine": 1}
    entrees = simu_qr._entrees_options(**parametres)
    grille = _simu_qr.grille(entrees, True, 2)
    germes = _simu_qr.graines(simu_qr._graines(graines))
    n_threads = simu_qr._threads(threads)
    # Keys from the seeds and the inputs: the same ensemble has the same keys.
    blocs = da.from_array(germes, chunks=chunks)
    return da.map_blocks(
        _bloc, blocs, new_axis=[1, 2], chunks=(blocs.chunks[0], (grille["ny"],), (grille["nx"],)),
        dtype=np.float64, meta=np.empty((0, 0, 0)), parametres=parametres, threads=n_threads,
        token="simu_qr-ensemble")


def _bloc(graines, *, parametres, threads):
    entrees = simu_qr._entrees_options(**parametres)
    return _simu_qr.ensemble(entrees, graines, threads, _part_memoire(), False, 2)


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
