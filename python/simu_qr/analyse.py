"""Statistics of fields, and a report that checks them against simu_qr's model.

Every statistic takes one field, an array (ny, nx), a stack of realisations
(R, ny, nx), a list of them or xarray DataArrays, and treats the
realisations as independent.

    moments_boites(champs, q, dx)             moments of box averages at dyadic sizes
    exposants(mb, domaine)                    fitted exponents with jackknife intervals
    spectre_isotrope(champs, dx)              isotropic power spectrum
    spectre_modele(params, forme)             its exact expectation for periodic fields
    fonction_deux_points(champs, dx)          two-point function of log Q (or of Q)
    domaine_par_defaut(params, forme)         the fit range the report takes
    analyser(champs, params=None, q=...)      all of it beside the model

The model comes from the fields' own provenance: the attributes of the
DataArrays that simu_qr returns, or, on the command line, the .json beside
each .npy and the variables of each .mat (simu_qr.charger reads them);
periodic and mean-one fields (periodique, normalisation) against the model
of the torus, or of the field over its E[Q].

    python3 -m simu_qr.analyse champs/c_*.npy -o rapport.png

writes rapport.png (one page: moments, exponents, residuals, spectrum,
two-point function, codimension) and rapport.csv, one row per order, and
prints the same table. Exit status: 0 done, 2 refused input (files of
different inputs, no provenance without --theorie-from-options, no range
of scales, ...), 1 a failure (an output that cannot be written).
"""

import argparse
import os
import re
import shlex
import sys

import numpy as np

from . import DEFAUTS as _DEFAUTS_CHAMP, _FORME
from .fichiers import ENTREES_MODELE, charger, provenance_de

__all__ = ["moments_boites", "exposants", "spectre_isotrope", "spectre_modele", "fonction_deux_points",
           "domaine_par_defaut", "analyser", "ErreurAnalyse", "options_simu_qr"]


class ErreurAnalyse(ValueError):
    """Input the analysis refuses; the message says what would be accepted."""


# simu_qr's model options and defaults, as keyword names: its table's, the seed aside.
_NOMBRES = tuple(nom for nom in _DEFAUTS_CHAMP if nom != "graine")
DEFAUTS = {**{nom: _DEFAUTS_CHAMP[nom] for nom in _NOMBRES}, **_FORME}
_CODES = ("loi", "motif", "angle")  # truncated toward zero, as the run reads them


def _pile(champs):
    """The fields as one array (R, ny, nx) of float64."""
    if isinstance(champs, (list, tuple)):
        piles = [_pile(c) for c in champs]
        if len({p.shape[1:] for p in piles}) != 1:
            raise ErreurAnalyse("the fields do not all have the same shape: %s"
                                % sorted({p.shape[1:] for p in piles}))
        return np.concatenate(piles)
    a = np.asarray(champs, dtype=np.float64)
    if a.ndim == 2:
        a = a[np.newaxis]
    if a.ndim != 3 or a.shape[1] < 1 or a.shape[2] < 1:
        raise ErreurAnalyse("a field is an array (ny, nx), a stack an array (R, ny, nx); got shape %s"
                            % (np.shape(champs),))
    return a


def moments_boites(champs, q, dx=1.0, tailles=None):
    """Moments of box averages at dyadic scales.

    The field is cut into boxes of b x b nodes, b = 1, 2, 4, ... up to the
    smaller side (nodes beyond the last whole box are left out), each box is
    averaged, and M[r, k, j] is the mean over the boxes of realisation r of
    (box average)^q[k] at side tailles[j].

    Returns a dict: 'q' (nq,), 'noeuds' (nl,) the box sides in nodes,
    'tailles' (nl,) the sides b * dx, 'moments' (R, nq, nl).
    """
    a = _pile(champs)
    q = np.atleast_1d(np.asarray(q, dtype=np.float64))
    cote = min(a.shape[1], a.shape[2])
    if tailles is None:
        tailles = 2 ** np.arange(int(np.floor(np.log2(cote))) + 1)
    tailles = np.asarray(tailles, dtype=np.int64)
    if np.any(tailles < 1) or np.any(tailles > cote):
        raise ErreurAnalyse("box sides must lie between 1 and %d nodes" % cote)
    moments = np.empty((a.shape[0], q.size, tailles.size))
    with np.errstate(divide="ignore"):
        for j, b in enumerate(tailles):
            ny, nx = a.shape[1] // b * b, a.shape[2] // b * b
            boites = a[:, :ny, :nx].reshape(a.shape[0], ny // b, b, nx // b, b).mean(axis=(2, 4))
            boites = boites.reshape(a.shape[0], -1)
            for k, qk in enumerate(q):
                moments[:, k, j] = np.mean(boites ** qk, axis=1)
    return {"q": q, "noeuds": tailles, "tailles": tailles * float(dx), "moments": moments}


def _dans(l, domaine):
    return (l >= domaine[0] * (1 - 1e-9)) & (l <= domaine[1] * (1 + 1e-9))


def _pentes(y, x):
    """Least-squares slopes of each row of y against x."""
    xc = x - x.mean()
    return (y * xc).sum(axis=-1) / (xc * xc).sum()


def exposants(mb, domaine=None, niveau=0.95):
    """Scaling exponents tau(q), with E[M(q, l)] proportional to l^-tau(q).

    mb is a result of moments_boites. The exponent is minus the least-squares
    slope of log(mean over realisations of M) against log l, over the sizes l
    inside domaine = (lmin, lmax) (all sizes when None).

    Its interval at niveau is t(R - 1) quantiles times the jackknife standard
    error over the realisations (each left out in turn): the spread between
    fields, with no assumption on their law beyond a finite variance of M.
    q = 1, whose exponent is 0 by construction (the boxes' mean is the
    field's), has none; one realisation gives none.

    For a field of the model, tau(q) estimates what the model's box moments
    give over the same sizes (simu_qr.theorie(..., boites=...)'s
    K_tilde_attendu), which tends to K(q) - q K(1) as r_min -> 0.
    Returns a dict: 'q', 'tau', 'erreur_type', 'bas', 'haut', 'niveau',
    'tailles' (the sizes used), and over every size of mb 'residus' (log of
    the mean moment less the fitted line) and 'erreur_residus' (their
    jackknife standard errors).
    """
    from scipy import stats

    l = np.asarray(mb["tailles"], dtype=np.float64)
    garder = np.ones(l.size, dtype=bool) if domaine is None else _dans(l, domaine)
    if garder.sum() < 2:
        raise ErreurAnalyse("fewer than two box sizes inside %s" % (domaine,))
    M = mb["moments"]
    R = M.shape[0]
    x, lx = np.log(l[garder]), np.log(l)

    def ajuster(y):
        """Exponents and residuals at every size of the fits of y (..., nq, nl)."""
        tau = -_pentes(y[..., garder], x)
        ordonnee = y[..., garder].mean(axis=-1) + tau * x.mean()
        return tau, y - (ordonnee[..., np.newaxis] - tau[..., np.newaxis] * lx)

    def jackknife(v):
        return np.sqrt((R - 1) / R * ((v - v.mean(axis=0)) ** 2).sum(axis=0))

    with np.errstate(divide="ignore", invalid="ignore"):
        tau, residus = ajuster(np.log(M.mean(axis=0)))
        erreur, erreur_residus = np.full(tau.shape, np.nan), np.full(residus.shape, np.nan)
        if R > 1:
            # Each realisation left out in turn.
            tau_i, residus_i = ajuster(np.log((M.sum(axis=0)[np.newaxis] - M) / (R - 1)))
            erreur, erreur_residus = jackknife(tau_i), jackknife(residus_i)
    erreur[np.asarray(mb["q"]) == 1.0] = np.nan
    demi = stats.t.ppf((1 + niveau) / 2, R - 1) * erreur if R > 1 else erreur
    return {"q": mb["q"], "tau": tau, "erreur_type": erreur, "bas": tau - demi, "haut": tau + demi,
            "niveau": niveau, "tailles": l[garder], "residus": residus, "erreur_residus": erreur_residus}


# The most lags of a torus for which the report computes its spectrum's
# expectation: a torus of 2048 x 2048 nodes.
LAGS_SPECTRE = 1025 * 1025


def _anneaux(P, dx):
    """Ring averages of a power P over the wavevectors of its grid (ny, nx):
    rings of width 1/(n dx), n the larger side, from the first to the last
    the grid covers whole. (k, S) with k > 0."""
    ny, nx = P.shape
    k = np.hypot(*np.meshgrid(np.fft.fftfreq(nx, d=dx), np.fft.fftfreq(ny, d=dx)))
    pas = 1.0 / (max(nx, ny) * dx)
    anneau = np.rint(k / pas).astype(np.int64).ravel()
    n_anneaux = int(min(nx, ny) // 2) + 1  # rings that the grid covers whole
    garder = (anneau >= 1) & (anneau < n_anneaux)
    somme = np.bincount(anneau[garder], weights=P.ravel()[garder], minlength=n_anneaux)
    compte = np.bincount(anneau[garder], minlength=n_anneaux)
    pleins = compte[1:] > 0
    return (np.arange(1, n_anneaux) * pas)[pleins], (somme[1:] / np.maximum(compte[1:], 1))[pleins]


def spectre_isotrope(champs, dx=1.0):
    """Isotropic power spectrum of the fields' fluctuations about their own mean.

    P(k) = |FFT|^2 dx^2 / (nx ny), so that its sum over the grid of
    wavevectors times (1/(nx dx)) (1/(ny dx)) is the field's variance; it is
    averaged over the realisations and over rings of width 1/(n dx), n the
    larger side. White noise of variance s2 gives s2 dx^2 at every k. The
    FFT takes the field as one period: a periodic field's is its own
    spectrum (spectre_modele gives its exact expectation), while another
    field's carries the jump between its opposite edges, whose power falls
    only as k^-3 and dominates the highest wavenumbers of a smooth field.
    Returns (k, S): k the rings' centres in cycles per unit length, k > 0.
    """
    a = _pile(champs)
    _, ny, nx = a.shape
    f = np.fft.fft2(a - a.mean(axis=(1, 2), keepdims=True))
    return _anneaux((np.abs(f) ** 2).mean(axis=0) * dx * dx / (nx * ny), dx)


def spectre_modele(params, forme):
    """The exact expectation of spectre_isotrope for periodic fields of these
    options (simu_qr's keywords, periodique=True) and shape (ny, nx): on a
    torus the field is stationary, so E[|FFT(k)|^2] dx^2 / (nx ny) =
    dx^2 sum over the lags h of E[Q(u) Q(u + h)] e^(-2 pi i k.h) for k != 0,
    the model's two-point function over one period of lags (even in each
    axis, so half a period of each is computed). Returns (k, S) on the rings
    of spectre_isotrope. Refused for fields that are not periodic, whose
    spectrum depends on their edges, and where the model has no two-point
    function (shapes other than axis squares on a torus below 1 x 1).
    """
    if not params.get("periodique"):
        raise ErreurAnalyse("the spectrum's expectation is exact for periodic fields (periodique=True) only")
    ny, nx = forme[-2:]
    dx = float(params["dx"])
    hx, hy = np.meshgrid(np.arange(nx // 2 + 1), np.arange(ny // 2 + 1))
    try:
        t = _theorie(params, q=[1], decalages=np.column_stack([hx.ravel(), hy.ravel()]) * dx)
    except ValueError as e:
        raise ErreurAnalyse(str(e)) from None
    # The covariance: E[Q]² weighs only on k = 0, and would leave its
    # rounding on the small powers of the highest wavenumbers.
    moitie = t["deux_points"].reshape(hx.shape) - t["E[Q]"] ** 2
    # Lag j of an axis of n nodes is min(j, n - j) steps either way.
    C = moitie[np.ix_(np.minimum(np.arange(ny), ny - np.arange(ny)), np.minimum(np.arange(nx), nx - np.arange(nx)))]
    return _anneaux(np.real(np.fft.fft2(C)) * dx * dx, dx)


def _sommes_deux_points(champs, decalages, logarithme, zeros, periodique=False):
    """Per realisation and lag, the sums from which the two-point function of
    any set of realisations follows: with w 1 at the nodes kept, L the log
    (or the field), over the pairs along x then along y (around the torus
    when periodique), sum w w' L L', sum w w' (L + L'), sum w w', and over
    the nodes sum w L, sum w."""
    if zeros not in ("refuser", "masquer"):
        raise ValueError("zeros: 'refuser' or 'masquer', not %r" % (zeros,))
    a = _pile(champs)
    w = np.ones(a.shape)
    if logarithme:
        nuls = ~(a > 0)
        if nuls.any():
            if zeros == "refuser":
                raise ErreurAnalyse("%d of the %d nodes are 0 or not positive, where log Q is not finite: "
                                    "zeros='masquer' leaves them out, logarithme=False takes Q itself"
                                    % (np.count_nonzero(nuls), a.size))
            if nuls.all():
                raise ErreurAnalyse("every node is 0: log Q has no two-point function")
            w = (~nuls).astype(np.float64)
        a = np.log(np.where(nuls, 1.0, a)) * w
    cote = min(a.shape[1], a.shape[2])
    if decalages is None:
        decalages = 2 ** np.arange(max(int(np.floor(np.log2(max(cote // 2, 1)))), 0) + 1)
        decalages = decalages[decalages < cote]
    decalages = np.asarray(decalages, dtype=np.int64)
    if np.any(decalages < 0) or np.any(decalages >= cote):
        raise ErreurAnalyse("lags must lie between 0 and %d nodes" % (cote - 1))
    paires = np.empty((a.shape[0], decalages.size, 2, 3))
    for j, h in enumerate(decalages):
        for axe in (0, 1):
            if periodique:  # every node with its neighbour h around the torus
                A, wA = a, w
                B, wB = np.roll(a, -h, axis=2 - axe), np.roll(w, -h, axis=2 - axe)
            else:
                n = a.shape[2 - axe]
                u, v = [slice(None)] * 3, [slice(None)] * 3
                u[2 - axe], v[2 - axe] = slice(h, None), slice(0, n - h)
                A, B, wA, wB = a[tuple(u)], a[tuple(v)], w[tuple(u)], w[tuple(v)]
            paires[:, j, axe] = np.stack([(A * B).sum(axis=(1, 2)), (A * wB + B * wA).sum(axis=(1, 2)),
                                          (wA * wB).sum(axis=(1, 2))], axis=-1)
    return decalages, paires, a.sum(axis=(1, 2)), w.sum(axis=(1, 2)), logarithme


def _deux_points(sommes, garder=slice(None)):
    """The two-point function of the realisations garder, from their sums."""
    _, paires, S, n, logarithme = sommes
    P = paires[garder].sum(axis=(0, 2))  # (lags, 3): the pairs along x and along y together
    m = S[garder].sum() / n[garder].sum() if logarithme else 0.0
    with np.errstate(invalid="ignore", divide="ignore"):
        return (P[:, 0] - m * P[:, 1] + m * m * P[:, 2]) / P[:, 2]


def fonction_deux_points(champs, dx=1.0, decalages=None, logarithme=True, zeros="refuser", periodique=False):
    """Two-point function at lags h along x and y, averaged over the pairs of both axes and the realisations.

    With logarithme (the default) the covariance of log Q at lag h: mean of
    (log Q(x) - m)(log Q(x + h) - m), m the mean of log Q over all nodes and
    realisations; otherwise the moment E[Q(x) Q(x + h)].
    log Q is -inf where Q is 0 (law 3 with W0 = 0 under squares and discs):
    zeros="refuser" (the default) refuses such fields, zeros="masquer"
    leaves those nodes out of the mean and of the pairs.
    decalages: lags in nodes (default 1, 2, 4, ... below half the smaller side).
    periodique: the fields are periodic, and every node has its pair h
    away around the torus (nx ny pairs a lag along each axis).
    Returns (h, C) with h = lag * dx.
    """
    sommes = _sommes_deux_points(champs, decalages, logarithme, zeros, periodique)
    return sommes[0] * float(dx), _deux_points(sommes)


# ---------------------------------------------------------------------------
# The model's inputs, from the provenance or from options

_DECIMAL = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")
_SPECIAL = re.compile(r"[+-]?(nan|inf|infinity)", re.IGNORECASE)


def _nombre(nom, texte):
    """A number as simu_qr reads its options: plain decimals, nan and inf spelt out."""
    if not (_DECIMAL.fullmatch(texte) or _SPECIAL.fullmatch(texte)):
        raise ErreurAnalyse("%s: %r is not a number" % (nom, texte))
    return float(texte)


def _ordres_texte(texte):
    """--q: comma-separated finite numbers, every item read strictly."""
    ordres = []
    for k, morceau in enumerate(texte.split(",")):
        v = _nombre("--q: item %d of %r" % (k + 1, texte), morceau)
        if not np.isfinite(v):
            raise ErreurAnalyse("--q: item %d of %r: %r is not a finite number" % (k + 1, texte, morceau))
        ordres.append(v)
    return ordres


def options_simu_qr(texte):
    """The model options named in a string of simu_qr options, as keywords
    (only those named); the options of a run that do not change the model
    are passed over."""
    lecteur = argparse.ArgumentParser(prog="--theorie-from-options", add_help=False, exit_on_error=False)
    for nom in _NOMBRES:
        lecteur.add_argument("--" + nom.replace("_", "-"), dest=nom)
    lecteur.add_argument("--periodique", action="store_const", const=True)
    lecteur.add_argument("--normalisation")
    for nom in ("--graine", "--realisations", "--threads", "-o", "--out", "--colonnes", "--echelle", "--catalogue"):
        lecteur.add_argument(nom, dest="_" + nom.strip("-"), action="append")
    lecteur.add_argument("--quiet", "-q", dest="_quiet", action="store_true")
    try:
        lus, reste = lecteur.parse_known_args(shlex.split(texte))
    except (argparse.ArgumentError, ValueError) as e:
        raise ErreurAnalyse("--theorie-from-options: %s" % e) from None
    if reste:
        raise ErreurAnalyse("--theorie-from-options: not an option of the model: %s" % " ".join(reste))
    return {nom: v if nom in ("periodique", "normalisation") else _nombre("--" + nom.replace("_", "-"), v)
            for nom, v in vars(lus).items() if not nom.startswith("_") and v is not None}


def _modele_de_provenance(p):
    """simu_qr's options from a recorded provenance; a file of before the
    torus and the mean-one fields records neither, and was made without."""
    manque = [nom for nom in ENTREES_MODELE if nom not in p]
    if manque:
        raise ErreurAnalyse("the provenance lacks %s" % ", ".join(manque))
    p1, p2, densite = p["parametres_loi"]
    return {"x_max": p["x_max"], "y_max": p["y_max"], "r_min": p["r_min"], "dx": p["dx"],
            "loi": p["type_loi"], "p1": p1, "p2": p2, "densite": densite, "motif": p["motif"],
            "angle": p["angle"], "periodique": bool(p.get("periodique", False)),
            "normalisation": p.get("normalisation", "aucune")}


def _egaux(nom, a, b):
    if nom not in _NOMBRES:
        return a == b
    if nom in _CODES:
        return int(a) == int(b) if np.isfinite(a) and np.isfinite(b) else False
    return a == b or (np.isnan(a) and np.isnan(b))


def _source(nom, champ, attributs):
    """(name, stack, provenance or None) of one input."""
    brute = dict(attributs or {})
    return nom, _pile(champ), provenance_de(brute) if set(ENTREES_MODELE) & set(brute) else None


def modele_des_sources(sources, options=None, ignorer_provenance=False):
    """The model's options for fields from several sources.

    sources: (name, stack, provenance or None). Every provenance must give
    the same inputs; a source without one needs options; options that
    contradict a provenance are refused unless ignorer_provenance. Fields of
    one seed are one realisation and cannot be counted twice."""
    avec = [(nom, _modele_de_provenance(p), p) for nom, _, p in sources if p is not None]
    for nom, m, _ in avec[1:]:
        for cle in DEFAUTS:
            if not _egaux(cle, m[cle], avec[0][1][cle]):
                raise ErreurAnalyse("%s and %s were made with different inputs: %s is %r in the first and %r "
                                    "in the second; analyse them apart" % (avec[0][0], nom, cle, avec[0][1][cle],
                                                                          m[cle]))
    vus = {}
    for nom, _, p in avec:
        for g in np.atleast_1d(p.get("graine", [])):
            if int(g) in vus:
                raise ErreurAnalyse("%s and %s hold the same realisation (graine %d): each field must be "
                                    "counted once" % (vus[int(g)], nom, int(g)))
            vus[int(g)] = nom
    sans = [nom for nom, _, p in sources if p is None]
    if sans and options is None:
        raise ErreurAnalyse("%s records no provenance (no .json beside a .npy, no inputs in a .mat, no "
                            "attributes): give the options it was made with, --theorie-from-options "
                            "\"--motif 2 ...\" (in Python, params={...})" % sans[0])
    params = dict(avec[0][1]) if avec else dict(DEFAUTS)
    for cle, v in (options or {}).items():
        if cle not in DEFAUTS:
            raise ErreurAnalyse("%r is not an input of the model (%s)" % (cle, ", ".join(DEFAUTS)))
        if avec and not ignorer_provenance and not _egaux(cle, float(v) if cle in _NOMBRES else v, params[cle]):
            raise ErreurAnalyse("the options give %s = %r but %s was made with %s = %r; "
                                "--ignorer-provenance (ignorer_provenance=True) takes the options"
                                % (cle, v, avec[0][0], cle, params[cle]))
        params[cle] = v
    for cle in _CODES:  # truncated as the run reads them; the theory refuses the rest
        if np.isfinite(params[cle]):
            params[cle] = int(params[cle])
    return params


# ---------------------------------------------------------------------------
# The fit range

def domaine_par_defaut(params, forme):
    """The default fit range (l_min, l_max) for fields of shape (ny, nx):
    from max(4 r_min, 8 dx), above the smallest pulses and a few nodes (a
    grid step near r_min samples pulses that cover a node or none and
    steepens the slopes), to min(1/16, side/8), well below the largest
    pulse (1) and the field's smaller side, where the cut-off at size 1 and
    the few boxes flatten them."""
    cote = min(forme[-2:]) * params["dx"]
    return max(4 * params["r_min"], 8 * params["dx"]), min(1.0 / 16, cote / 8)


def _sans_echelle(params, forme, domaine, l, defaut):
    """Why there is no range, and what would give one."""
    texte = "fewer than three box sizes to fit in [%.4g, %.4g]" % domaine
    if defaut:
        texte += " = [max(4 r_min, 8 dx), min(1/16, side/8)] with r_min = %g, dx = %g" % (params["r_min"],
                                                                                         params["dx"])
    texte += "; the box sizes l = b dx (b = 1, 2, 4, ... nodes) are %s" % ", ".join("%.4g" % v for v in l)
    haut = min(1.0 / 16, min(params["x_max"], params["y_max"]) / 8)
    if defaut and haut > 0:
        texte += ("; fields with r_min <= %.4g and dx <= %.4g have three (e.g. --r-min %.17g --dx %.17g), "
                  "or --domaine LMIN LMAX chooses the sizes" % (haut / 32, haut / 64, 2.0 ** np.floor(
                      np.log2(haut / 32)), 2.0 ** np.floor(np.log2(haut / 64))))
    return ErreurAnalyse(texte)


# ---------------------------------------------------------------------------
# The report

def _theorie(params, **arguments):
    import simu_qr

    return simu_qr.theorie(**params, **arguments)


def _legendre(params, q_min, q_D, ordres):
    """gamma(q) = tau'(q) and c(gamma) = q gamma - tau(q), the model's
    codimension function, at the orders given (nan where tau is infinite)."""
    ordres = np.asarray(ordres, dtype=np.float64)
    pas = 1e-4 * np.maximum(1.0, np.abs(ordres))
    t = _theorie(params, q=list(np.concatenate([ordres - pas, ordres, ordres + pas])))
    K = np.array([t["K_tilde"][float(v)] for v in np.concatenate([ordres - pas, ordres, ordres + pas])])
    bas, milieu, haut = K.reshape(3, -1)
    gamma = (haut - bas) / (2 * pas)
    c = ordres * gamma - milieu
    hors = ~((ordres - pas > q_min) & (ordres + pas < q_D) | (ordres == 0))
    gamma[hors], c[hors] = np.nan, np.nan
    return gamma, c


def _analyser(sources, options, q, domaine, ignorer_provenance, niveau):
    params = modele_des_sources(sources, options, ignorer_provenance)
    formes = {p.shape[1:]: nom for nom, p, _ in sources}
    if len(formes) != 1:
        (forme_a, nom_a), (forme_b, nom_b) = list(formes.items())[:2]
        raise ErreurAnalyse("%s and %s hold fields of different shapes, %s and %s" % (nom_a, nom_b, forme_a,
                                                                                      forme_b))
    pile = np.concatenate([p for _, p, _ in sources])
    R, ny, nx = pile.shape
    dx = float(params["dx"])
    import simu_qr

    ordres = sorted(set(simu_qr._ordres(q)) | {1.0})
    defaut = domaine is None
    if defaut:
        domaine = domaine_par_defaut(params, (ny, nx))
    elif not (0 < domaine[0] <= domaine[1]):
        raise ErreurAnalyse("--domaine: %s is not LMIN LMAX with 0 < LMIN <= LMAX" % (tuple(domaine),))
    cotes = 2 ** np.arange(int(np.floor(np.log2(min(ny, nx)))) + 1)
    l = cotes * dx
    dans = _dans(l, domaine)
    if dans.sum() < 3:
        raise _sans_echelle(params, (ny, nx), domaine, l, defaut)

    periodique = bool(params["periodique"])
    remarques = []
    try:
        t = _theorie(params, q=ordres, boites=cotes)
        paires = True
    except ValueError as erreur:  # no two-point function: shapes cut to a small torus
        if isinstance(erreur, simu_qr.ErreurSimu):
            raise
        t = _theorie(params, q=ordres)
        t["moments_boites"], paires = {}, False
        remarques.append("no exact expectation of the fits, the two-point function or the spectrum: %s" % erreur)
    q = np.asarray(ordres)
    K_tilde = np.array([t["K_tilde"][v] for v in ordres])
    # What the fit converges to: minus the slope of the exact log E[M^q] over the fit's sizes.
    attendu = np.array([-np.polyfit(np.log(l[dans]), np.log(t["moments_boites"][v][dans]), 1)[0]
                        if v in t["moments_boites"] else np.nan for v in ordres])
    attendu[q == 1.0] = 0.0
    fini = np.array([t["moment_fini"][v] for v in ordres])
    q_D, q_min = t["q_D"], t["q_min"]
    # The jackknife's own error is that of a variance: it needs M(q)'s
    # fourth moment, E[M^(4q)], finite.
    fiable = (4 * q < q_D) & (4 * q > q_min)
    mb = moments_boites(pile, q, dx, cotes)
    e = exposants(mb, domaine, niveau)
    boites = t["moments_boites"]
    gamma, c = _legendre(params, q_min, q_D, q)
    # The model's curves over the orders shown, inside (q_min, q_D).
    bornes = min(q.min(), 0.0) - 0.25, q.max() + 0.25
    courbe_q = np.linspace(max(q_min, bornes[0]), min(q_D, bornes[1]), 202)[1:-1]
    courbe_gamma, courbe_c = _legendre(params, q_min, q_D, courbe_q)
    courbe_K = np.array(list(_theorie(params, q=list(courbe_q))["K_tilde"].values()))

    k, S = spectre_isotrope(pile, dx)
    spectre_exact = None
    if periodique and paires:
        if (nx // 2 + 1) * (ny // 2 + 1) <= LAGS_SPECTRE:
            spectre_exact = spectre_modele(params, (ny, nx))
        else:
            remarques.append("the spectrum's exact expectation needs the two-point function at every lag of the "
                             "torus, %d of them: above %d it is not computed" % ((nx // 2 + 1) * (ny // 2 + 1),
                                                                               LAGS_SPECTRE))
    zeros = int(np.count_nonzero(~(pile > 0)))
    # log Q where every node is positive; E[Q(x) Q(x + h)] where some are 0.
    logarithme = zeros == 0
    sommes = _sommes_deux_points(pile, None, logarithme, "refuser", periodique)
    h, C = sommes[0] * dx, _deux_points(sommes)
    C_i = np.array([_deux_points(sommes, np.arange(R) != i) for i in range(R)]) if R > 1 else C[np.newaxis]
    erreur_C = np.sqrt((R - 1) / R * ((C_i - C_i.mean(axis=0)) ** 2).sum(axis=0))
    C_modele = np.full(h.shape, np.nan)
    if paires:
        # The pairs along x and along y, as many of each on a torus, and the
        # same function of both on the plane.
        deux = _theorie(params, q=[2], decalages=np.concatenate([np.column_stack([h, 0 * h]),
                                                                 np.column_stack([0 * h, h])]))
        C_modele = deux["covariance_log" if logarithme else "deux_points"].reshape(2, -1).mean(axis=0)

    if periodique:
        remarques.append("periodic fields, a torus of %g x %g: pairs of nodes taken around it, and the spectrum "
                         "the torus's own, without edge leakage" % (params["x_max"], params["y_max"]))
    if params["normalisation"] == "moyenne":
        remarques.append("fields divided by their exact E[Q] = %.6g (normalisation moyenne): mean 1, K(q) = K~(q)"
                         % t["diviseur"])
    for v, f, ok in zip(q, fini, fiable):
        if not f:
            remarques.append("q = %g: the model's moment of this order is infinite (q_D = %.4g, q_min = %.4g); "
                             "its fitted exponent estimates no finite quantity" % (v, q_D, q_min))
        elif not ok and v != 1.0:
            remarques.append("q = %g: E[M^%g] is infinite (4q outside q_min, q_D = %.4g, %.4g): the interval "
                             "rests on heavy tails and may cover less than its %g %%"
                             % (v, 4 * v, q_min, q_D, 100 * niveau))
    if zeros:
        remarques.append("%d nodes are 0, where log Q is -inf: the two-point function is E[Q(x) Q(x + h)]"
                         % zeros)
    graines = sorted(int(g) for _, _, p in sources if p is not None for g in np.atleast_1d(p.get("graine", [])))
    return {"params": params, "n_champs": R, "forme": (ny, nx), "graines": graines, "q": q, "K": np.array(
        [t["K"][v] for v in ordres]), "K_tilde": K_tilde, "K_tilde_attendu": attendu, "moment_fini": fini,
        "intervalle_fiable": fiable, "q_D": q_D, "q_min": q_min, "domaine": tuple(domaine),
        "domaine_par_defaut": defaut, "cotes_ajustees": cotes[dans], "moments": mb, "exposants": e,
        "moments_attendus": boites, "gamma": gamma, "c": c,
        "legendre": {"q": courbe_q, "K_tilde": courbe_K, "gamma": courbe_gamma, "c": courbe_c},
        "spectre": (k, S), "spectre_modele": spectre_exact, "deux_points": (h, C, erreur_C, C_modele, logarithme),
        "zeros": zeros, "remarques": remarques, "theorie": t}


def analyser(champs, params=None, q=(0.5, 1, 1.5, 2, 2.5, 3), domaine=None, ignorer_provenance=False,
             niveau=0.95):
    """The fields' box moments, exponents, spectrum and two-point function
    beside the model's.

    champs: a DataArray that simu_qr returns (its attributes give the
    model), a list of them, or arrays (ny, nx) / (R, ny, nx). params:
    simu_qr's options as keywords (x_max, ..., loi, p1, p2, densite, motif,
    angle, periodique, normalisation); needed for arrays without attributes
    (the others at simu_qr's defaults then), refused where they contradict
    the attributes unless ignorer_provenance. domaine: (l_min, l_max) of
    the fit, default domaine_par_defaut; fewer than three box sizes in it is
    refused. Periodic fields have their pairs taken around the torus and
    their spectrum's exact expectation ('spectre_modele').

    Returns a dict: 'params', 'n_champs', 'q', 'K_tilde' (the model's
    asymptotic exponents), 'K_tilde_attendu' (what the fit converges to for
    this grid and these sizes; nan where it is not exact, q other than 1
    and 2), 'exposants' (exposants()'s dict), 'moment_fini', 'q_D',
    'q_min', 'domaine', 'gamma' and 'c' (the model's codimension function
    at each q), 'spectre', 'deux_points', 'remarques' and the rest that the
    report draws.
    """
    if isinstance(champs, (list, tuple)) and any(hasattr(c, "attrs") for c in champs):
        sources = [_source("field %d" % k, c, getattr(c, "attrs", None)) for k, c in enumerate(champs)]
    else:
        sources = [_source("the fields", champs, getattr(champs, "attrs", None))]
    return _analyser(sources, params, q, domaine, ignorer_provenance, niveau)


def _texte(v, format="%.6g"):
    return "" if v is None or not np.isfinite(v) else format % v


COLONNES_CSV = ("q", "K_tilde_modele", "K_tilde_attendu", "K_tilde_estime", "ic_bas", "ic_haut", "l_min",
                "l_max", "n_champs", "moment_fini", "ic_fiable", "ic_methode", "K_modele", "gamma_modele",
                "c_modele", "periodique", "normalisation")


def ecrire_csv(chemin, a):
    """One row per order; empty where a value does not exist."""
    e = a["exposants"]
    methode = "jackknife t(%d) %g%%" % (a["n_champs"] - 1, 100 * e["niveau"])
    with open(chemin, "w") as f:
        f.write(",".join(COLONNES_CSV) + "\n")
        for k, q in enumerate(a["q"]):
            valeurs = [repr(float(q)), _texte(a["K_tilde"][k], "%.17g"), _texte(a["K_tilde_attendu"][k], "%.17g"),
                       _texte(e["tau"][k], "%.17g"), _texte(e["bas"][k], "%.17g"), _texte(e["haut"][k], "%.17g"),
                       "%.17g" % a["domaine"][0], "%.17g" % a["domaine"][1], str(a["n_champs"]),
                       "oui" if a["moment_fini"][k] else "non", "oui" if a["intervalle_fiable"][k] else "non",
                       methode if np.isfinite(e["bas"][k]) else "", _texte(a["K"][k], "%.17g"),
                       _texte(a["gamma"][k], "%.17g"), _texte(a["c"][k], "%.17g"),
                       "oui" if a["params"]["periodique"] else "non", a["params"]["normalisation"]]
            f.write(",".join(valeurs) + "\n")


def _titre(a):
    p = a["params"]
    g = a["graines"]
    graines = "" if not g else ", graine %d" % g[0] if len(g) == 1 else ", graines %d-%d" % (g[0], g[-1])
    sortes = ("periodic " if p["periodique"] else "") + ("mean-one " if p["normalisation"] == "moyenne" else "")
    return ("x_max = %g, y_max = %g, r_min = %g, dx = %g, loi %d (p1 = %g, p2 = %g, densite = %g), motif %d, "
            "angle %d; %d %sfields of %d x %d nodes%s; fit over l in [%.4g, %.4g] (%d box sizes)"
            % (p["x_max"], p["y_max"], p["r_min"], p["dx"], p["loi"], p["p1"], p["p2"], p["densite"], p["motif"],
               p["angle"], a["n_champs"], sortes, a["forme"][1], a["forme"][0], graines, a["domaine"][0],
               a["domaine"][1], a["cotes_ajustees"].size))


def rapport_texte(a):
    """The table that the command prints."""
    e = a["exposants"]
    lignes = [_titre(a), "q_D = %.4g, q_min = %.4g; intervals: %g %% jackknife over the %d fields, t with %d "
              "degrees of freedom" % (a["q_D"], a["q_min"], 100 * e["niveau"], a["n_champs"], a["n_champs"] - 1),
              "%6s %12s %12s %12s  %s" % ("q", "K~ model", "K~ expected", "K~ fitted", "interval")]
    for k, q in enumerate(a["q"]):
        ic = "[%.4f, %.4f]" % (e["bas"][k], e["haut"][k]) if np.isfinite(e["bas"][k]) else "-"
        lignes.append("%6g %12s %12s %12s  %s%s" % (q, _texte(a["K_tilde"][k], "%.4f"),
                                                    _texte(a["K_tilde_attendu"][k], "%.4f") or "-",
                                                    _texte(e["tau"][k], "%.4f"), ic,
                                                    "" if a["moment_fini"][k] else "  (moment infinite)"))
    return "\n".join(lignes + ["note: " + r for r in a["remarques"]]) + "\n"


def _q_D(a):
    return "q_D = %s" % ("inf" if np.isinf(a["q_D"]) else "%.3g" % a["q_D"])


def _marquer_q_D(ax, a):
    """Every panel says where the moments diverge."""
    ax.text(0.02, 0.02, _q_D(a) + ("" if np.isinf(a["q_min"]) else ", q_min = %.3g" % a["q_min"]),
            transform=ax.transAxes, fontsize="small", color="0.3")


def dessiner(chemin, a):
    """One page: (a) box moments, (b) exponents, (c) residuals, (d) spectrum,
    (e) two-point function of log Q, (f) codimension function."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from scipy import stats

    e, mb = a["exposants"], a["moments"]
    q, fini, fiable = a["q"], a["moment_fini"], a["intervalle_fiable"]
    R = a["n_champs"]
    t = stats.t.ppf((1 + e["niveau"]) / 2, R - 1) if R > 1 else np.nan
    l = mb["tailles"]
    dans = _dans(l, a["domaine"])
    couleurs = ["C%d" % (k % 10) for k in range(q.size)]
    unite = "(units of the domain; largest pulse 1)"
    fig = plt.figure(figsize=(17, 10.5))
    grille = fig.add_gridspec(2, 3)
    a_ = fig.add_subplot(grille[0, 0])
    b_haut, b_bas = (fig.add_subplot(g) for g in grille[0, 1].subgridspec(2, 1, height_ratios=(2, 1), hspace=0))
    c_, d_, e_, f_ = (fig.add_subplot(grille[i, j]) for i, j in ((0, 2), (1, 0), (1, 1), (1, 2)))

    # (a) box moments against their size
    M = mb["moments"].mean(axis=0)
    barre = t * mb["moments"].std(axis=0, ddof=1) / np.sqrt(R) if R > 1 else np.zeros(M.shape)
    for k, v in enumerate(q):
        a_.errorbar(l, M[k], yerr=np.vstack([np.minimum(barre[k], 0.95 * M[k]), barre[k]]), fmt="o", ms=4,
                    color=couleurs[k], mfc=couleurs[k] if fini[k] else "none", capsize=2,
                    label="q = %g%s" % (v, "" if fini[k] else ", moment infinite"))
        if v in a["moments_attendus"]:
            a_.plot(l, a["moments_attendus"][v], "-", color=couleurs[k], lw=1.2)
        if np.isfinite(a["K_tilde"][k]):
            xc, yc = np.exp(np.log(l[dans]).mean()), np.exp(np.log(M[k][dans]).mean())
            a_.plot(l[dans], yc * (l[dans] / xc) ** -a["K_tilde"][k], "--", color=couleurs[k], lw=1)
    a_.plot([], [], "k-", label="model, exact for this grid")
    a_.plot([], [], "k--", label="slope -K~(q), r_min -> 0")
    a_.axvspan(*a["domaine"], color="0.9", zorder=0)
    a_.set_xscale("log")
    a_.set_yscale("log")
    a_.set_xlabel("box side l " + unite)
    a_.set_ylabel("<M_l^q>: mean over boxes and fields")
    a_.set_title("(a) moments of the box mean M_l; shaded: fit")
    a_.legend(fontsize="x-small", ncol=2)

    # (b) exponents against the two model curves, and their difference from K~(q)
    L = a["legendre"]
    ic = np.isfinite(e["bas"])
    attendu = np.isfinite(a["K_tilde_attendu"])
    b_haut.plot(L["q"], L["K_tilde"], "k-", lw=1, label="K~(q) = K(q) - q K(1), r_min -> 0")
    for ax, decale in ((b_haut, 0.0), (b_bas, a["K_tilde"])):
        ecart = np.broadcast_to(decale, q.shape)
        ax.plot(q[attendu], (a["K_tilde_attendu"] - ecart)[attendu], "rD", ms=7, mfc="none",
                label="expected over these sizes, this grid")
        for choix, couleur, texte in ((ic & fini & fiable, "C0", "fitted, %g %% jackknife over fields (t, %d dof)"
                                       % (100 * e["niveau"], R - 1)),
                                      (ic & fini & ~fiable, "C1", "fitted; E[M^4q] infinite: interval unsure")):
            if choix.any():
                ax.errorbar(q[choix], (e["tau"] - ecart)[choix],
                            yerr=np.vstack([e["tau"] - e["bas"], e["haut"] - e["tau"]])[:, choix], fmt="o",
                            color=couleur, ms=4, capsize=3, label=texte)
        ax.plot(q[~ic & fini], (e["tau"] - ecart)[~ic & fini], "s", color="C0", ms=4,
                label="fitted, q = 1: 0 by construction")
        if (~fini).any():
            ax.plot(q[~fini], (e["tau"] - ecart)[~fini], "o", color="C0", mfc="none", label="fitted, moment infinite")
        for borne, cote in ((a["q_D"], 1), (a["q_min"], -1)):
            if np.isfinite(borne) and q.min() - 1 < borne < q.max() + 1:
                ax.axvline(borne, color="0.4", ls=":")
                ax.axvspan(borne, borne + cote * 100, color="0.9", zorder=0)
        ax.set_xlim(min(q.min(), 0) - 0.25, q.max() + 0.25)
    b_bas.axhline(0, color="k", lw=1)
    b_haut.set_ylabel("tau(q): <M_l^q> ~ l^-tau(q)")
    b_bas.set_ylabel("less K~(q)")
    b_bas.set_xlabel("order q")
    b_haut.tick_params(labelbottom=False)
    b_haut.set_title("(b) scaling exponents; shaded: moments infinite")
    b_haut.legend(fontsize="x-small")

    # (c) residuals of the fit, inside its range
    cotes = np.flatnonzero(dans)
    for k, v in enumerate(q):
        if v == 1.0:
            continue
        decale = 1 + 0.025 * (k - q.size / 2)
        c_.errorbar(l[cotes] * decale, e["residus"][k][cotes], yerr=t * e["erreur_residus"][k][cotes], fmt="o-",
                    ms=4, lw=0.8, color=couleurs[k], mfc=couleurs[k] if fini[k] else "none", capsize=2,
                    label="q = %g" % v)
        if v in a["moments_attendus"]:
            y, x = np.log(a["moments_attendus"][v][cotes]), np.log(l[cotes])
            c_.plot(l[cotes], y - np.polyval(np.polyfit(x, y, 1), x), "--", color=couleurs[k], lw=1.2,
                    label="q = %g, the model's own (exact)" % v)
    c_.axhline(0, color="k", lw=0.8)
    c_.set_xscale("log")
    c_.set_xlabel("box side l " + unite)
    c_.set_ylabel("log <M_l^q> less the fitted line")
    c_.set_title("(c) residuals of the fits, %g %% jackknife intervals" % (100 * e["niveau"]))
    c_.legend(fontsize="x-small", ncol=2)

    # (d) spectrum
    k_, S = a["spectre"]
    d_.loglog(k_, S, ".", ms=3, color="C0", label="fields")
    deux = q == 2.0
    bande = (k_ >= 1 / a["domaine"][1]) & (k_ <= 1 / a["domaine"][0])
    if deux.any() and fini[deux][0] and bande.any():
        pente = a["K_tilde"][deux][0] - 2
        kc, Sc = np.exp(np.log(k_[bande]).mean()), np.exp(np.log(S[bande]).mean())
        d_.loglog(k_[bande], Sc * (k_[bande] / kc) ** pente, "k--", label="model slope K~(2) - 2 = %.3f" % pente)
    if a["spectre_modele"] is not None:
        d_.loglog(*a["spectre_modele"], "k-", lw=1, label="model, exact for this torus")
    d_.axvspan(1 / a["domaine"][1], 1 / a["domaine"][0], color="0.9", zorder=0)
    d_.set_xlabel("wavenumber k (cycles per unit length of the domain)")
    d_.set_ylabel("P(k): ring average of |FFT|^2 dx^2 / (nx ny)")
    d_.set_title("(d) isotropic spectrum; shaded: 1/l over the fit" +
                 ("" if a["params"]["periodique"] else "; edges not periodic"))
    d_.legend(fontsize="x-small")

    # (e) two-point function of log Q, or of Q where some nodes are 0
    h, C, erreur_C, C_modele, logarithme = a["deux_points"]
    e_.errorbar(h, C, yerr=t * erreur_C, fmt="o", ms=4, color="C0", capsize=2,
                label="fields, %g %% jackknife" % (100 * e["niveau"]))
    if np.isfinite(C_modele).any():
        e_.plot(h, C_modele, "k-", lw=1, label="model, exact for this grid")
    e_.axvspan(*a["domaine"], color="0.9", zorder=0)
    e_.set_xscale("log")
    if not logarithme:
        e_.set_yscale("log")
    e_.set_xlabel("lag h " + unite)
    e_.set_ylabel("Cov[log Q(x), log Q(x + h)]" if logarithme else "E[Q(x) Q(x + h)]")
    e_.set_title("(e) two-point function, along x and y" + (" around the torus" if a["params"]["periodique"] else "")
                 + ("" if logarithme else "; log Q is -inf at the zeros"))
    e_.legend(fontsize="x-small")

    # (f) codimension function
    f_.plot(L["gamma"], L["c"], "k-", lw=1, label="model: c(gamma) = max_q [q gamma - K~(q)]")
    ok = np.isfinite(a["gamma"])
    f_.plot(a["gamma"][ok], a["c"][ok], "k.", ms=6)
    for g, c, v in zip(a["gamma"][ok], a["c"][ok], q[ok]):
        f_.annotate("q = %g" % v, (g, c), textcoords="offset points", xytext=(-6, 6), ha="right", fontsize="x-small")
    if q.size > 2:
        gamma = np.gradient(e["tau"], q)
        f_.plot(gamma[fini], (q * gamma - e["tau"])[fini], "o", color="C0", mfc="none", ms=6,
                label="from the fitted exponents (differences in q)")
    f_.set_xlabel("order of singularity gamma: M_l ~ l^-gamma")
    f_.set_ylabel("codimension c(gamma): P(M_l > l^-gamma) ~ l^c")
    f_.set_title("(f) codimension function")
    f_.legend(fontsize="x-small")

    for ax in (a_, b_bas, c_, d_, e_, f_):
        _marquer_q_D(ax, a)
    titre = _titre(a)
    coupe = titre.find(";") + 1
    fig.suptitle(titre[:coupe] + "\n" + titre[coupe:].strip() + "; intervals %g %% jackknife over the fields"
                 % (100 * e["niveau"]), fontsize="medium")
    fig.tight_layout(rect=(0, 0, 1, 0.95))
    fig.savefig(chemin, dpi=110)
    plt.close(fig)


def main(arguments=None):
    lecteur = argparse.ArgumentParser(
        prog="python3 -m simu_qr.analyse",
        description="Box moments, scaling exponents, spectrum and two-point function of simu_qr's fields "
                    "against its model, which each file's provenance gives.",
        epilog="Exit status: 0 done, 2 refused input, 1 failure (an output that cannot be written).")
    lecteur.add_argument("fichiers", nargs="+", metavar="FILES",
                         help=".npy (a field (ny, nx) or a stack (R, ny, nx), with the .json beside it) or .mat")
    lecteur.add_argument("--theorie-from-options", metavar="OPTIONS",
                         help="the simu_qr options the fields were made with, in one string, e.g. "
                              "\"--motif 2 --loi 3 --p1 0.5\": needed for files without provenance, the "
                              "others at simu_qr's defaults; refused where a file's provenance says otherwise")
    lecteur.add_argument("--ignorer-provenance", action="store_true",
                         help="take the options' values over the files' provenance")
    lecteur.add_argument("--q", default="0.5,1,1.5,2,2.5,3",
                         help="orders, comma-separated (default %(default)s; --q=-1,2 when the first is negative)")
    lecteur.add_argument("--domaine", nargs=2, metavar=("LMIN", "LMAX"),
                         help="box sizes of the fit (default [max(4 r_min, 8 dx), min(1/16, side/8)])")
    lecteur.add_argument("-o", "--out", default="rapport.png", help="the picture; the CSV goes beside it")
    a = lecteur.parse_args(arguments)
    try:
        sources = []
        for chemin in a.fichiers:
            champ, provenance = charger(chemin)
            sources.append((chemin, _pile(champ), provenance))
        options = None if a.theorie_from_options is None else options_simu_qr(a.theorie_from_options)
        domaine = None if a.domaine is None else tuple(_nombre("--domaine", v) for v in a.domaine)
        resultat = _analyser(sources, options, _ordres_texte(a.q), domaine, a.ignorer_provenance, 0.95)
    except (ValueError, OSError) as erreur:
        print("simu_qr.analyse: %s" % erreur, file=sys.stderr)
        return 2
    csv = os.path.splitext(a.out)[0] + ".csv"
    try:
        ecrire_csv(csv, resultat)
        dessiner(a.out, resultat)
    except OSError as erreur:
        print("simu_qr.analyse: %s" % erreur, file=sys.stderr)
        return 1
    sys.stdout.write(rapport_texte(resultat) + "wrote %s and %s\n" % (a.out, csv))
    return 0


if __name__ == "__main__":
    sys.exit(main())
