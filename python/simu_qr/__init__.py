"""Random multiplicative cascade fields in two dimensions, as numpy arrays.

The same engine as the command line ``simu_qr`` and the Octave/MATLAB
extension ``simu_Qr``, bit for bit:

- :func:`simu_Qr` takes the extension's nine inputs in their order and
  returns ``(Qr, mot)``;
- :func:`champ` takes the command line's options as keywords, with its
  defaults, and returns the field; :func:`simulation` returns it with the
  generator word and the run's counts;
- :func:`ensemble` makes one field per seed on every core;
  :func:`simu_qr.dask.ensemble` does the same lazily on a Dask cluster.

Every field is a ``float64`` array of shape ``(ny, nx)`` whose element
``[j, i]`` is node ``(i, j)``, the point ``(i*dx, j*dx)``: rows follow y,
columns follow x (show it with ``origin='lower'``). The array owns the
engine's storage, in Fortran order; nothing is copied.

Refused inputs raise :class:`ErreurSimu` (a ``ValueError``) with the
system's own French text and ``.identifiant`` (``'simu_Qr:x_max'``, ...);
inputs that are not numbers raise :class:`ErreurTypeSimu`, which is also a
``TypeError``. Doubtful convergence is an :class:`AvertissementConvergence`
(a ``RuntimeWarning``) and the run goes on. Ctrl-C stops a run with
``KeyboardInterrupt``, everything released. The GIL is released while a
field is computed.
"""

import dataclasses
import numbers
import operator

import numpy as np

from . import _simu_qr
from ._simu_qr import AvertissementConvergence, ErreurSimu, ErreurTypeSimu
from .fichiers import charger

__all__ = [
    "AvertissementConvergence",
    "ErreurSimu",
    "ErreurTypeSimu",
    "Simulation",
    "champ",
    "charger",
    "ensemble",
    "simu_Qr",
    "simulation",
    "theorie",
    "DEFAUTS",
]

#: The command line's defaults: a 513 x 513 field, log-normal law, motif 4.
DEFAUTS = {
    "x_max": 1.0,
    "y_max": 1.0,
    "r_min": 0.02,
    "dx": 0.001953125,
    "loi": 1,
    "p1": -0.1,
    "p2": 0.2,
    "densite": 4.0,
    "motif": 4,
    "angle": 0,
    "graine": 1,
}


def _entree(x):
    """x as the engine reads it: an array of numbers in native byte order and
    Fortran order, or x itself when it is no array of numbers (refused then
    at its place in the order of the checks)."""
    try:
        a = np.asarray(x)
    except (TypeError, ValueError):  # ragged sequences and the like
        return x
    if a.dtype.kind not in "biufc":
        return x
    if not a.dtype.isnative:
        a = a.astype(a.dtype.newbyteorder("="))
    return np.asfortranarray(a)


def _threads(threads):
    n = operator.index(threads)
    if n < 0:
        raise ValueError(f"threads: 0 (every core) or a count of threads, not {n}")
    return n


def _entrees(x_max, y_max, r_min, dx, type_loi, loi, motif, angle, graine):
    return tuple(_entree(x) for x in (x_max, y_max, r_min, dx, type_loi, loi, motif, angle, graine))


def _entrees_options(x_max, y_max, r_min, dx, loi, p1, p2, densite, motif, angle, graine):
    return _entrees(x_max, y_max, r_min, dx, loi, [p1, p2, densite], motif, angle, graine)


def simu_Qr(x_max, y_max, r_min, dx, type_loi, loi, motif, angle, graine, *, threads=0):
    """The extension's call: ``Qr, mot = simu_Qr(x_max, y_max, r_min, dx,
    type_loi, [p1, p2, densite], motif, angle, graine)``.

    The inputs are checked in the extension's order with its messages;
    ``graine`` 0 seeds from the clock. ``Qr`` is ``(ny, nx)``, ``mot`` the
    generator word as a float. ``threads``: 0 every core, 1 the calling
    thread only; the field does not depend on it.
    """
    entrees = _entrees(x_max, y_max, r_min, dx, type_loi, loi, motif, angle, graine)
    Qr, mot, _ = _simu_qr.simulation(entrees, _threads(threads), True, 2)
    return Qr, mot


@dataclasses.dataclass(frozen=True)
class Simulation:
    """One run: the field and what the command line prints of it."""

    Qr: np.ndarray  #: the field, (ny, nx), element [j, i] is node (i, j)
    mot: float  #: the generator word at the end of the run
    nx: int  #: nodes along x
    ny: int  #: nodes along y
    n_tirages: int  #: pulses drawn
    nombre: int  #: pulses kept (covering a node)
    puissance: float  #: the normalisation exponent: the field is divided by r_min**puissance


def _colonnes(colonnes):
    """(debut, fin) for the binding: (0, 0) is every column."""
    if colonnes is None:
        return 0, 0
    debut, fin = (operator.index(v) for v in colonnes)
    if not 0 <= debut < fin:
        raise ValueError(f"colonnes: {tuple(colonnes)} is not (I0, I1) with 0 <= I0 < I1")
    return debut, fin


def simulation(*, x_max=1.0, y_max=1.0, r_min=0.02, dx=0.001953125, loi=1, p1=-0.1, p2=0.2,
               densite=4.0, motif=4, angle=0, graine=1, threads=0, colonnes=None):
    """One field with the command line's options and defaults, as a
    :class:`Simulation` record (field, word, counts)."""
    entrees = _entrees_options(x_max, y_max, r_min, dx, loi, p1, p2, densite, motif, angle, graine)
    Qr, mot, bilan = _simu_qr.simulation(entrees, _threads(threads), True, 2, *_colonnes(colonnes))
    return Simulation(Qr=Qr, mot=mot, **bilan)


def champ(*, x_max=1.0, y_max=1.0, r_min=0.02, dx=0.001953125, loi=1, p1=-0.1, p2=0.2,
          densite=4.0, motif=4, angle=0, graine=1, threads=0, colonnes=None):
    """One field with the command line's options (``--x-max`` is ``x_max``,
    ...) and its defaults: the ``(ny, nx)`` array that ``simu_qr -o f.npy``
    writes, bit for bit. :func:`simulation` gives the word and counts too.

    ``loi``: 1 log-normal (``p1`` mu, ``p2`` sigma2), 2 power of a uniform
    (``p1`` Temp), 3 constant (``p1`` W0); ``motif``: 1 square (``angle`` 1
    turns them), 2 disc, 3 and 4 the weighted discs; ``graine`` 0 seeds
    from the clock. ``colonnes=(I0, I1)`` makes the columns ``I0`` to
    ``I1 - 1`` alone, shape ``(ny, I1 - I0)``, bit for bit those of the whole
    field, with memory for them only.
    """
    entrees = _entrees_options(x_max, y_max, r_min, dx, loi, p1, p2, densite, motif, angle, graine)
    return _simu_qr.simulation(entrees, _threads(threads), True, 2, *_colonnes(colonnes))[0]


def _ordres(q):
    """The orders as a list of floats, read as strictly as the inputs: finite
    real numbers only, a number or a sequence of them; a string (even of
    digits: q="12" is not [1, 2]) is refused, naming the item."""
    liste = list(q) if np.ndim(q) > 0 else [q]
    ordres = []
    for k, v in enumerate(liste):
        nom = "q" if np.ndim(q) == 0 else "q: item %d" % k
        if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
            raise TypeError("%s: %r is not a number%s" % (nom, v, " (give q=12 or q=[1, 2], not a string)"
                                                          if isinstance(v, (str, bytes)) else ""))
        if not np.isfinite(v):
            raise ValueError("%s: %r is not a finite number" % (nom, v))
        ordres.append(float(v))
    return ordres


def theorie(*, x_max=1.0, y_max=1.0, r_min=0.02, dx=0.001953125, loi=1, p1=-0.1, p2=0.2,
            densite=4.0, motif=4, angle=0, q=(0.5, 1, 2, 3), boites=None, decalages=None):
    """What the model predicts for these options, without a run.

    The lines of ``simu_qr --theorie`` as a dict: ``'lambda'``,
    ``'n_tirages'``, ``'puissance'``, ``'E[Q]'``, then ``'K(2)'``,
    ``'K_tilde(2)'`` and ``'moment_fini(2)'`` (a bool) for each order of
    ``q``, ``'q_min'``, ``'q_D'`` and ``'non_degenere'`` (a bool); and the
    orders' values keyed by the order as a float: ``t['K'][2.0]``,
    ``t['K_tilde'][2.0]``, ``t['moment_fini'][2.0]``. ``q`` is a finite
    number or a sequence of them.

    ``boites``: sides b of boxes of b x b nodes of the grid. Adds
    ``'boites'`` (the sides) and, for the orders 1 and 2 of ``q``, exact for
    the run's number of draws and this grid, ``t['moments_boites'][q]`` (E of
    the box mean to the power q at each side) and ``t['K_tilde_attendu'][q]``,
    minus the least-squares slope of their log against log(b dx): what a fit
    of these box sizes converges to, beside the asymptotic K_tilde(q).

    ``decalages``: lags h in units of the domain, along x. Adds
    ``'deux_points'`` (E[Q(x) Q(x + h)]) and ``'covariance_log'``
    (Cov[log Q(x), log Q(x + h)], nan where log W has no variance).
    docs/modele.md explains each one.
    """
    ordres = _ordres(q)
    entrees = _entrees_options(x_max, y_max, r_min, dx, loi, p1, p2, densite, motif, angle, 1)
    t = _simu_qr.theorie(entrees, ordres, True, 2)
    if boites is not None:
        cotes = [operator.index(b) for b in np.atleast_1d(boites)]
        t["boites"] = np.asarray(cotes, dtype=np.int64)
        t["moments_boites"], t["K_tilde_attendu"] = {}, {}
        x = np.log(t["boites"] * float(dx))
        for v in dict.fromkeys(o for o in ordres if o in (1.0, 2.0)):
            m = np.asarray(_simu_qr.moments_boites(entrees, int(v), cotes))
            t["moments_boites"][v] = m
            if len(cotes) >= 2:
                t["K_tilde_attendu"][v] = 0.0 if v == 1.0 else -np.polyfit(x, np.log(m), 1)[0]
    if decalages is not None:
        h = [float(v) for v in np.atleast_1d(decalages)]
        QQ, C = _simu_qr.deux_points(entrees, h, [0.0] * len(h))
        t["deux_points"], t["covariance_log"] = np.asarray(QQ), np.asarray(C)
    return t


def _graines(graines):
    g = _entree(graines)
    if isinstance(g, np.ndarray) and g.ndim != 1:
        raise TypeError(f"graines: a sequence of seeds is expected, not an array of shape {g.shape}")
    return g


def ensemble(graines, *, x_max=1.0, y_max=1.0, r_min=0.02, dx=0.001953125, loi=1, p1=-0.1,
             p2=0.2, densite=4.0, motif=4, angle=0, threads=0, memoire=None):
    """One field per seed, as an ``(N, ny, nx)`` array: slice ``k`` is
    ``champ(graine=graines[k], ...)`` bit for bit.

    Several realisations are computed at once and share the ``threads``
    (0: every core), so that every core is busy whatever N. The call uses
    at most ``memoire`` bytes (default: the memory available), the result
    included: never more realisations are in flight than the rest holds,
    and an ensemble whose result and one realisation do not fit is refused
    with ``ErreurSimu`` (``simu_Qr:memoire``) before anything is allocated.
    The inputs are checked once, before anything runs.
    """
    entrees = _entrees_options(x_max, y_max, r_min, dx, loi, p1, p2, densite, motif, angle, 1)
    octets = 0.0 if memoire is None else float(memoire)
    if memoire is not None and not octets > 0:
        raise ValueError(f"memoire: a positive number of bytes, not {memoire!r}")
    return _simu_qr.ensemble(entrees, _graines(graines), _threads(threads), octets, True, 2)
