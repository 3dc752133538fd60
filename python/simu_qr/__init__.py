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
import inspect
import numbers
import operator

import numpy as np

from . import _simu_qr
from ._simu_qr import AvertissementConvergence, AvertissementGraines, ErreurSimu, ErreurTypeSimu
from .fichiers import charger

__version__ = _simu_qr.__version__

__all__ = [
    "AvertissementConvergence",
    "AvertissementGraines",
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
    "PROVENANCE",
]

# The options the command line shares, each default as a keyword's value.
_LECTURE = {"reel": float, "code": int, "graine": int, "compte": int, "drapeau": "true".__eq__, "choix": str}
_TABLE = {o["nom"]: (o["genre"], _LECTURE[o["genre"]](o["defaut"])) for o in _simu_qr.options()}

#: The command line's defaults, from the table both share: a 513 x 513
#: field, log-normal law, motif 4.
DEFAUTS = {nom: v for nom, (genre, v) in _TABLE.items() if genre in ("reel", "code", "graine")}

# What a field is made of beyond the nine inputs, off by default.
_FORME = {nom: v for nom, (genre, v) in _TABLE.items() if genre in ("drapeau", "choix")}


def _erreur_argument(texte, type_=False):
    """The refusal of one of the package's own arguments, naming it."""
    e = (ErreurTypeSimu if type_ else ErreurSimu)(texte)
    e.identifiant = _simu_qr.IDENTIFIANT_ARGUMENT
    return e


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


def _compte(nom, n, bas, haut=2**63 - 1):
    """A count, refused as the command line refuses one, naming the argument."""
    if isinstance(n, bool) or not isinstance(n, numbers.Integral):
        raise _erreur_argument(f"{nom}: {n!r} is not a count", type_=True)
    return _simu_qr.compte(nom, str(int(n)), bas, haut)


def _threads(threads):
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
        raise _erreur_argument(f"threads: {threads!r} is not a count", type_=True)
    return _simu_qr.threads("threads", str(int(threads)))


def _graine(graine):
    """The seed as the keyword functions read it: a Python int or float
    itself, anything else as an input."""
    return graine if isinstance(graine, (int, float)) else _entree(graine)


def _entrees(x_max, y_max, r_min, dx, type_loi, loi, motif, angle, graine):
    return tuple(_entree(x) for x in (x_max, y_max, r_min, dx, type_loi, loi, motif, angle, graine))


def _entrees_options(x_max, y_max, r_min, dx, loi, p1, p2, densite, motif, angle, graine):
    return _entrees(x_max, y_max, r_min, dx, loi, [p1, p2, densite], motif, angle, graine)


def _entrees_graine_a_part(**options):
    """The nine inputs for a binding call that reads the seed apart, strictly."""
    return _entrees_options(**options)[:8] + (_graine(options["graine"]),)


def simu_Qr(x_max, y_max, r_min, dx, type_loi, loi, motif, angle, graine, *, threads=0):
    """The extension's call: ``Qr, mot = simu_Qr(x_max, y_max, r_min, dx,
    type_loi, [p1, p2, densite], motif, angle, graine)``.

    The inputs are checked in the extension's order with its messages;
    ``graine`` 0 seeds from the clock. ``Qr`` is ``(ny, nx)``, ``mot`` the
    generator word as a float. ``threads``: 0 every core, 1 the calling
    thread only; the field does not depend on it.
    """
    entrees = _entrees(x_max, y_max, r_min, dx, type_loi, loi, motif, angle, graine)
    Qr, mot = _simu_qr.simulation(entrees, _threads(threads), True, 2)[:2]
    return Qr, mot


@dataclasses.dataclass(frozen=True)
class Simulation:
    """One run: the field and what the command line prints of it."""

    Qr: np.ndarray  #: the field, (ny, nx), element [j, i] is node (i, j)
    mot: float  #: the generator word at the end of the run
    graine: int  #: the seed used (the clock's, for graine=0): graine=... makes the same field again
    threads: int  #: the threads the run had
    nx: int  #: nodes along x
    ny: int  #: nodes along y
    n_tirages: int  #: pulses drawn
    nombre: int  #: pulses kept (covering a node)
    puissance: float  #: the normalisation exponent: the field is divided by r_min**puissance
    provenance: dict  #: how the field was made (see :data:`PROVENANCE`)
    catalogue: object  #: the kept pulses (a record array) when asked for, else None


def _colonnes(colonnes):
    """(debut, fin) for the binding: (0, 0) is every column."""
    if colonnes is None:
        return 0, 0
    try:
        debut, fin = colonnes
    except (TypeError, ValueError):
        raise _erreur_argument(f"colonnes: {colonnes!r} is not (I0, I1) with 0 <= I0 < I1", type_=True) from None
    debut = _compte("colonnes", debut, 0, 2**63 - 2)
    return debut, _compte("colonnes", fin, debut + 1)


#: How every result says it was made, the keys of the command line's files:
#: ``x_max``, ``y_max``, ``r_min``, ``dx``, ``type_loi``, ``parametres_loi``
#: (``[p1, p2, densite]``), ``motif``, ``angle`` (numbers as floats),
#: ``graine`` (the seed used, the clock's too, an int), ``mot`` (the
#: generator word at the end of the run), ``version``, and ``colonnes``
#: (``[I0, I1]``) for a band only. An ensemble's has ``graines`` (its seeds:
#: an array of uint64, or the range it was given) and ``mots`` in place of
#: ``graine`` and ``mot``; a lazy Dask result's has no word, which only the
#: run knows. Then ``periodique`` (a bool: the domain a torus) and
#: ``normalisation`` (``"aucune"``, or ``"moyenne"`` with ``esperance_Q``, the
#: exact mean the field was divided by).
PROVENANCE = ("x_max", "y_max", "r_min", "dx", "type_loi", "parametres_loi", "motif", "angle", "graine",
              "mot", "version", "periodique", "normalisation", "esperance_Q", "colonnes")


def _drapeau(nom, valeur):
    if not isinstance(valeur, (bool, np.bool_)):
        raise _erreur_argument(f"{nom}: {valeur!r} is not True or False", type_=True)
    return bool(valeur)


def _normalisation(valeur):
    if not isinstance(valeur, str):
        raise _erreur_argument(f"normalisation: {valeur!r} is not 'aucune' or 'moyenne'", type_=True)
    return valeur


def _forme(periodique, normalisation, catalogue=False):
    """The keyword arguments of the binding for what a field is made of."""
    return {"periodique": _drapeau("periodique", periodique), "normalisation": _normalisation(normalisation),
            "catalogue": _drapeau("catalogue", catalogue)}


def _avec(resultat, provenance, origine, catalogue, impulsions):
    """The result, followed by the provenance and the catalogue when asked for."""
    extras = ((origine,) if provenance else ()) + ((impulsions,) if catalogue else ())
    return (resultat, *extras) if extras else resultat


def simulation(*, x_max=1.0, y_max=1.0, r_min=0.02, dx=0.001953125, loi=1, p1=-0.1, p2=0.2,
               densite=4.0, motif=4, angle=0, graine=1, threads=0, colonnes=None, periodique=False,
               normalisation="aucune", catalogue=False):
    """One field with the command line's options and defaults, as a
    :class:`Simulation` record (field, word, seed used, counts, provenance,
    and the catalogue of its pulses with ``catalogue=True``)."""
    entrees = _entrees_graine_a_part(x_max=x_max, y_max=y_max, r_min=r_min, dx=dx, loi=loi, p1=p1, p2=p2,
                                     densite=densite, motif=motif, angle=angle, graine=graine)
    Qr, mot, bilan, origine, impulsions = _simu_qr.simulation(
        entrees, _threads(threads), True, 2, *_colonnes(colonnes), True, **_forme(periodique, normalisation, catalogue))
    return Simulation(Qr=Qr, mot=mot, provenance=origine, catalogue=impulsions, **bilan)


def champ(*, x_max=1.0, y_max=1.0, r_min=0.02, dx=0.001953125, loi=1, p1=-0.1, p2=0.2,
          densite=4.0, motif=4, angle=0, graine=1, threads=0, colonnes=None, periodique=False,
          normalisation="aucune", provenance=False, catalogue=False):
    """One field with the command line's options (``--x-max`` is ``x_max``,
    ...) and its defaults: the ``(ny, nx)`` array that ``simu_qr -o f.npy``
    writes, bit for bit. :func:`simulation` gives the word and counts too.

    ``loi``: 1 log-normal (``p1`` mu, ``p2`` sigma2), 2 power of a uniform
    (``p1`` Temp), 3 constant (``p1`` W0); ``motif``: 1 square (``angle`` 1
    turns them), 2 disc, 3 and 4 the weighted discs; ``graine`` 0 seeds
    from the clock. ``colonnes=(I0, I1)`` makes the columns ``I0`` to
    ``I1 - 1`` alone, shape ``(ny, I1 - I0)``, bit for bit those of the whole
    field, with memory for them only.

    ``periodique=True``: the domain [0, x_max) x [0, y_max) is a torus,
    ``round(x_max/dx)`` x ``round(y_max/dx)`` nodes (the domain must be a
    whole number of steps), centres drawn over the domain alone, each pulse
    wrapping around its edges: a stationary field whose copies tile.
    ``normalisation="moyenne"``: the field also divided by its exact mean
    E[Q] (that of :func:`theorie`), so that its mean is 1 for every kernel
    and law. ``catalogue=True``: the kept pulses in draw order, a record
    array with the fields ``x``, ``y``, ``taille``, ``orientation`` (turned
    squares only) and ``W``. With ``provenance=True`` the dict
    :data:`PROVENANCE` describes. What is asked for follows the field, in
    the order provenance, catalogue: ``Qr, p, c = champ(provenance=True,
    catalogue=True)``.
    """
    entrees = _entrees_graine_a_part(x_max=x_max, y_max=y_max, r_min=r_min, dx=dx, loi=loi, p1=p1, p2=p2,
                                     densite=densite, motif=motif, angle=angle, graine=graine)
    Qr, _, _, origine, impulsions = _simu_qr.simulation(
        entrees, _threads(threads), True, 2, *_colonnes(colonnes), True, **_forme(periodique, normalisation, catalogue))
    return _avec(Qr, provenance, origine, catalogue, impulsions)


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
            densite=4.0, motif=4, angle=0, q=(0.5, 1, 2, 3), boites=None, decalages=None,
            periodique=False, normalisation="aucune"):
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

    ``decalages``: lags h in units of the domain, along x, or pairs
    ``(hx, hy)``. Adds ``'deux_points'`` (E[Q(x) Q(x + h)]) and
    ``'covariance_log'`` (Cov[log Q(x), log Q(x + h)], nan where log W has
    no variance).

    ``periodique=True``: the fields of ``champ(periodique=True)``, on the
    torus [0, x_max) x [0, y_max) (h and h + (x_max, 0) are one lag there).
    ``normalisation="moyenne"``: the field divided by its exact E[Q], as
    ``champ(normalisation="moyenne")`` makes it: ``'E[Q]'`` is then 1 and
    ``'diviseur'`` the E[Q] of the field before, box moments and two-point
    moments are divided by its power q, K(q) becomes K_tilde(q) (K(1) = 0:
    the mean no longer drifts with r_min), and K_tilde, the exponents of box
    averages, and the covariance of log Q do not change. The dict says both
    (``'periodique'``, ``'normalisation'``). docs/modele.md explains each one.
    """
    ordres = _ordres(q)
    periodique, normalisation = _drapeau("periodique", periodique), _normalisation(normalisation)
    entrees = _entrees_options(x_max, y_max, r_min, dx, loi, p1, p2, densite, motif, angle, 1)
    t = _simu_qr.theorie(entrees, ordres, True, 2, periodique, normalisation)
    diviseur = t["E[Q]"] if normalisation == "moyenne" else 1.0
    if boites is not None:
        cotes = [operator.index(b) for b in np.atleast_1d(boites)]
        t["boites"] = np.asarray(cotes, dtype=np.int64)
        t["moments_boites"], t["K_tilde_attendu"] = {}, {}
        x = np.log(t["boites"] * float(dx))
        for v in dict.fromkeys(o for o in ordres if o in (1.0, 2.0)):
            m = np.asarray(_simu_qr.moments_boites(entrees, int(v), cotes, periodique)) / diviseur ** v
            t["moments_boites"][v] = m
            if len(cotes) >= 2:
                t["K_tilde_attendu"][v] = 0.0 if v == 1.0 else -np.polyfit(x, np.log(m), 1)[0]
    if decalages is not None:
        h = np.asarray(decalages, dtype=np.float64)
        h = np.column_stack([h.ravel(), np.zeros(h.size)]) if h.ndim < 2 else h.reshape(-1, 2)
        QQ, C = _simu_qr.deux_points(entrees, list(h[:, 0]), list(h[:, 1]), periodique)
        t["deux_points"], t["covariance_log"] = np.asarray(QQ) / diviseur ** 2, np.asarray(C)
    if normalisation == "moyenne":
        t["diviseur"], t["E[Q]"] = diviseur, 1.0
        for v in ordres:
            t["K(%s)" % _cle_ordre(v)] = t["K"][v] = t["K_tilde"][v]
    t["periodique"], t["normalisation"] = periodique, normalisation
    return t


def _cle_ordre(q):
    """An order as the lines spell it: the shortest %g that reads back."""
    return next(t for t in ("%.*g" % (n, q) for n in range(1, 18)) if float(t) == q)


def _graines(graines):
    """The seeds as the binding takes them: a range or an array as they are,
    any other sequence as an array of its objects, each read exactly as one
    seed (numpy would round a list that mixes ints beyond 2**63 into
    floats)."""
    if isinstance(graines, range):
        return graines
    if isinstance(graines, np.ndarray):
        if graines.dtype.kind in "biuf" and not graines.dtype.isnative:
            graines = graines.astype(graines.dtype.newbyteorder("="))
        return np.ascontiguousarray(graines)
    valeurs = list(graines)
    a = np.empty(len(valeurs), dtype=object)
    for k, v in enumerate(valeurs):
        a[k] = v
    return a


def _memoire(memoire):
    if memoire is None:
        return 0.0
    if isinstance(memoire, bool) or not isinstance(memoire, numbers.Real) or not memoire > 0 \
            or not np.isfinite(memoire):
        raise _erreur_argument(f"memoire: {memoire!r} is not a number of bytes > 0",
                               type_=not isinstance(memoire, numbers.Real) or isinstance(memoire, bool))
    return float(memoire)


def _provenance_ensemble(entrees, suite, mots, periodique, normalisation):
    """An ensemble's provenance: its seeds, and the words when they are known."""
    origine = _simu_qr.grille(entrees, False, 2, periodique=periodique, normalisation=normalisation)["provenance"]
    del origine["graine"]
    origine["graines"] = suite if isinstance(suite, range) else np.asarray(suite, dtype=np.uint64)
    if mots is not None:
        origine["mots"] = mots
    return origine


def ensemble(graines, *, x_max=1.0, y_max=1.0, r_min=0.02, dx=0.001953125, loi=1, p1=-0.1,
             p2=0.2, densite=4.0, motif=4, angle=0, threads=0, memoire=None, periodique=False,
             normalisation="aucune", provenance=False, catalogue=False):
    """One field per seed, as an ``(N, ny, nx)`` array: slice ``k`` is
    ``champ(graine=graines[k], ...)`` bit for bit.

    ``graines``: a sequence (a ``range`` is kept as one, never listed) of
    seeds from 1 to 2**64 - 1; 0, which takes the clock, is refused, and two
    seeds equal modulo 2**32 (the generator's low 32 bits) give an
    :class:`AvertissementGraines` naming them, since they make the same
    field. Several realisations are computed at once and share the
    ``threads`` (0: every core the job was given), so that every core is
    busy whatever N. The call uses at most ``memoire`` bytes (default: the
    memory the job has), the result included: never more realisations are
    in flight than the rest holds, and an ensemble whose result and one
    realisation do not fit is refused with ``ErreurSimu``
    (``simu_Qr:memoire``, saying what it needs) before anything is
    allocated. The nine inputs are checked first, then the seeds.
    ``periodique``, ``normalisation`` and ``catalogue`` as for :func:`champ`
    (the catalogues, a list of one record array per field, are not counted
    in ``memoire``). With ``provenance=True`` the dict :data:`PROVENANCE`
    describes, with the seeds and each field's word; what is asked for
    follows the fields in the order provenance, catalogues.
    """
    entrees = _entrees_options(x_max, y_max, r_min, dx, loi, p1, p2, densite, motif, angle, 1)
    forme = _forme(periodique, normalisation, catalogue)
    suite = _graines(graines)
    champs, mots, impulsions = _simu_qr.ensemble(entrees, suite, _threads(threads), _memoire(memoire), True, 2,
                                                 **forme)
    origine = _provenance_ensemble(entrees, suite, mots, periodique, normalisation) if provenance else None
    return _avec(champs, provenance, origine, catalogue, impulsions)


def _verifier_signatures():
    """Every public function's defaults are the table's."""
    defauts = {nom: v for nom, (_, v) in _TABLE.items()}
    for f in (champ, simulation, ensemble, theorie):
        for nom, p in inspect.signature(f).parameters.items():
            if nom in defauts and p.default != defauts[nom]:
                raise ImportError(f"simu_qr.{f.__name__}: default {nom}={p.default!r}, "
                                  f"the options' table says {defauts[nom]!r}")


_verifier_signatures()
