"""Statistics of fields, for checking simu_qr against its model and for users' own data.

Every function takes one field, an array (ny, nx), or a stack of realisations,
an array (R, ny, nx), and treats the realisations as independent.

    moments_boites(champs, q)           box averages' moments at dyadic scales
    exposants(mb, domaine=(lmin, lmax)) fitted scaling exponents with confidence intervals
    spectre_isotrope(champs, dx)        isotropic power spectrum
    fonction_deux_points(champs, dx)    two-point function of log Q (or of Q)
    theorie(params, q)                  the model's predictions (simu_qr --theorie)

Command line:

    python3 -m simu_qr.analyse champ_*.npy --theorie-from-options "--motif 2 --loi 3 --p1 0.5" \\
        -o rapport.png

plots the empirical exponents against the model's K(q) - q K(1) and the moment
scaling lines, and writes rapport.csv beside the picture.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys

import numpy as np

__all__ = ["moments_boites", "exposants", "spectre_isotrope", "fonction_deux_points",
           "theorie", "options_simu_qr", "analyser"]


def _pile(champs):
    """The fields as an array (R, ny, nx) of float64."""
    a = np.asarray(champs, dtype=np.float64)
    if a.ndim == 2:
        a = a[np.newaxis]
    if a.ndim != 3 or a.shape[1] < 1 or a.shape[2] < 1:
        raise ValueError("a field is an array (ny, nx), a stack an array (R, ny, nx); got shape %s"
                         % (np.shape(champs),))
    return a


def moments_boites(champs, q, dx=1.0, tailles=None):
    """Moments of box averages at dyadic scales.

    The field is cut into boxes of b x b nodes, b = 1, 2, 4, ... up to the
    smaller side (nodes beyond the last whole box are left out), each box is
    averaged, and M[r, k, j] is the mean over the boxes of realisation r of
    (box average)^q[k] at size tailles[j].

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
        raise ValueError("box sides must lie between 1 and %d nodes" % cote)
    moments = np.empty((a.shape[0], q.size, tailles.size))
    for j, b in enumerate(tailles):
        ny, nx = a.shape[1] // b * b, a.shape[2] // b * b
        boites = a[:, :ny, :nx].reshape(a.shape[0], ny // b, b, nx // b, b).mean(axis=(2, 4))
        boites = boites.reshape(a.shape[0], -1)
        for k, qk in enumerate(q):
            moments[:, k, j] = np.mean(boites ** qk, axis=1)
    return {"q": q, "noeuds": tailles, "tailles": tailles * float(dx), "moments": moments}


def _pente(x, y):
    return np.polyfit(x, y, 1)[0]


def exposants(mb, domaine=None, niveau=0.95, tirages=400, graine=0):
    """Scaling exponents tau(q), with E[M(q, l)] proportional to l^-tau(q).

    mb is a result of moments_boites. The exponent is minus the least-squares
    slope of log(mean over realisations of M) against log l, over the sizes l
    inside domaine = (lmin, lmax) (all sizes when None). Its confidence
    interval at niveau comes from resampling the realisations with
    replacement (tirages times); with one realisation it is nan.

    For a field of the model, tau(q) estimates K(q) - q K(1).
    Returns a dict: 'q', 'tau', 'bas', 'haut', 'tailles' (the sizes used).
    """
    l = np.asarray(mb["tailles"], dtype=np.float64)
    garder = np.ones(l.size, dtype=bool)
    if domaine is not None:
        garder = (l >= domaine[0] * (1 - 1e-12)) & (l <= domaine[1] * (1 + 1e-12))
    if garder.sum() < 2:
        raise ValueError("fewer than two box sizes inside %s" % (domaine,))
    M = mb["moments"][:, :, garder]
    x = np.log(l[garder])
    R = M.shape[0]

    def taus(m):
        moyenne = m.mean(axis=0)
        return np.array([-_pente(x, np.log(moyenne[k])) for k in range(m.shape[1])])

    tau = taus(M)
    bas = np.full(tau.shape, np.nan)
    haut = np.full(tau.shape, np.nan)
    if R > 1:
        rng = np.random.default_rng(graine)
        echantillons = np.array([taus(M[rng.integers(0, R, R)]) for _ in range(tirages)])
        alpha = (1 - niveau) / 2
        bas, haut = np.quantile(echantillons, [alpha, 1 - alpha], axis=0)
    return {"q": mb["q"], "tau": tau, "bas": bas, "haut": haut, "tailles": l[garder]}


def spectre_isotrope(champs, dx=1.0):
    """Isotropic power spectrum of the fields' fluctuations about their own mean.

    P(k) = |FFT|^2 dx^2 / (nx ny), so that its sum over the grid of
    wavevectors times (1/(nx dx)) (1/(ny dx)) is the field's variance; it is
    averaged over the realisations and over rings of width 1/(n dx), n the
    larger side. White noise of variance s2 gives s2 dx^2 at every k.
    Returns (k, S): k the rings' centres in cycles per unit length, k > 0.
    """
    a = _pile(champs)
    _, ny, nx = a.shape
    f = np.fft.fft2(a - a.mean(axis=(1, 2), keepdims=True))
    P = (np.abs(f) ** 2).mean(axis=0) * dx * dx / (nx * ny)
    kx = np.fft.fftfreq(nx, d=dx)
    ky = np.fft.fftfreq(ny, d=dx)
    k = np.hypot(*np.meshgrid(kx, ky))
    pas = 1.0 / (max(nx, ny) * dx)
    anneau = np.rint(k / pas).astype(np.int64).ravel()
    n_anneaux = int(min(nx, ny) // 2) + 1  # rings that the grid covers whole
    garder = (anneau >= 1) & (anneau < n_anneaux)
    somme = np.bincount(anneau[garder], weights=P.ravel()[garder], minlength=n_anneaux)
    compte = np.bincount(anneau[garder], minlength=n_anneaux)
    pleins = compte[1:] > 0
    return (np.arange(1, n_anneaux) * pas)[pleins], (somme[1:] / np.maximum(compte[1:], 1))[pleins]


def fonction_deux_points(champs, dx=1.0, decalages=None, logarithme=True):
    """Two-point function at lags h along x and y, averaged over both axes and the realisations.

    With logarithme (the default) the covariance of log Q at lag h:
    mean of (log Q(x) - m)(log Q(x + h) - m), m the mean of log Q over all
    nodes and realisations; otherwise the moment E[Q(x) Q(x + h)].
    decalages: lags in nodes (default 1, 2, 4, ... below half the smaller side).
    Returns (h, C) with h = lag * dx.
    """
    a = _pile(champs)
    if logarithme:
        with np.errstate(divide="ignore"):
            a = np.log(a)
        a = a - a.mean()
    cote = min(a.shape[1], a.shape[2])
    if decalages is None:
        decalages = 2 ** np.arange(max(int(np.floor(np.log2(max(cote // 2, 1)))), 0) + 1)
        decalages = decalages[decalages < cote]
    decalages = np.asarray(decalages, dtype=np.int64)
    if np.any(decalages < 0) or np.any(decalages >= cote):
        raise ValueError("lags must lie between 0 and %d nodes" % (cote - 1))
    C = np.empty(decalages.size)
    for j, h in enumerate(decalages):
        en_x = (a[:, :, h:] * a[:, :, :a.shape[2] - h]).mean()
        en_y = (a[:, h:, :] * a[:, :a.shape[1] - h, :]).mean()
        C[j] = (en_x + en_y) / 2
    return decalages * float(dx), C


# ---------------------------------------------------------------------------
# The model's predictions

# simu_qr's options and defaults, as keyword names.
DEFAUTS = {"x_max": 1.0, "y_max": 1.0, "r_min": 0.02, "dx": 0.001953125, "loi": 1.0,
           "p1": -0.1, "p2": 0.2, "densite": 4.0, "motif": 4.0, "angle": 0.0}


def options_simu_qr(texte):
    """The parameters named in a string of simu_qr options, the others at their defaults."""
    lecteur = argparse.ArgumentParser(prog="--theorie-from-options", add_help=False)
    for nom, valeur in DEFAUTS.items():
        lecteur.add_argument("--" + nom.replace("_", "-"), dest=nom, type=float, default=valeur)
    # Options of a run that do not change the model.
    for nom in ("--graine", "--realisations", "--threads", "-o", "--out"):
        lecteur.add_argument(nom, dest="_" + nom.strip("-"), action="append")
    lecteur.add_argument("--quiet", "-q", dest="_quiet", action="store_true")
    params = vars(lecteur.parse_args(shlex.split(texte)))
    return {nom: valeur for nom, valeur in params.items() if not nom.startswith("_")}


def _valeur(texte):
    if texte in ("oui", "non"):
        return texte == "oui"
    try:
        return int(texte)
    except ValueError:
        return float(texte)


def theorie_par_commande(params, q, executable=None):
    """simu_qr --theorie with these parameters: a dict of its lines ('lambda', 'K(2)', ...)."""
    executable = executable or shutil.which("simu_qr")
    if not executable:
        raise RuntimeError("simu_qr not found: put it on the PATH or give its path (--simu-qr)")
    commande = [executable, "--theorie", "--q", ",".join(repr(float(v)) for v in q)]
    for nom, valeur in params.items():
        commande += ["--" + nom.replace("_", "-"), repr(float(valeur))]
    fait = subprocess.run(commande, capture_output=True, text=True)
    if fait.returncode != 0:
        raise RuntimeError(fait.stderr.strip() or "simu_qr --theorie failed")
    if fait.stderr.strip():
        print(fait.stderr.strip(), file=sys.stderr)
    lignes = (ligne.split(": ", 1) for ligne in fait.stdout.splitlines() if ": " in ligne)
    return {nom: _valeur(valeur) for nom, valeur in lignes}


def theorie(params, q, executable=None):
    """The model's predictions: simu_qr.theorie of the compiled package when it
    has one and no executable is named, else simu_qr --theorie."""
    if executable is None:
        try:
            import simu_qr
            lie = getattr(simu_qr, "theorie", None)
        except ImportError:
            lie = None
        if callable(lie):
            return lie(**params, q=list(q))
    return theorie_par_commande(params, q, executable)


def _cle(q):
    """'K(2)' for 2.0, 'K(0.5)' for 0.5: the shortest %g that reads back as q, as the lines spell it."""
    for chiffres in range(1, 18):
        texte = "%.*g" % (chiffres, q)
        if float(texte) == q:
            break
    return "K(%s)" % texte


# ---------------------------------------------------------------------------
# The report

def charger(fichiers):
    """The .npy files as one stack (R, ny, nx); every field must have the same shape."""
    champs = [_pile(np.load(f)) for f in fichiers]
    formes = {c.shape[1:] for c in champs}
    if len(formes) != 1:
        raise ValueError("the fields do not all have the same shape: %s" % sorted(formes))
    return np.concatenate(champs)


def analyser(champs, params, q, domaine=None, executable=None):
    """Empirical exponents beside the model's, and the moments for the plot."""
    q = np.asarray(sorted(set(float(v) for v in q) | {1.0}))
    t = theorie(params, q, executable)
    K = np.array([t[_cle(v)] for v in q], dtype=np.float64)
    K1 = K[q == 1.0][0]
    mb = moments_boites(champs, q, dx=params["dx"])
    if domaine is None:
        # Where box averages scale: above r_min, well below the largest pulse.
        domaine = (4 * params["r_min"], 1.0 / 16)
        l = mb["tailles"]
        if np.count_nonzero((l >= domaine[0]) & (l <= domaine[1])) < 2:
            domaine = (l[1] if l.size > 2 else l[0], l[-1])
            print("simu_qr.analyse: fewer than two box sizes in [4 r_min, 1/16]; fitting over "
                  "[%g, %g]" % domaine, file=sys.stderr)
    e = exposants(mb, domaine)
    return {"q": q, "K": K, "K_tilde": K - q * K1, "exposants": e, "moments": mb, "theorie": t,
            "domaine": domaine}


def ecrire_csv(chemin, a):
    e = a["exposants"]
    with open(chemin, "w") as f:
        f.write("q,K,K_tilde,tau,tau_bas,tau_haut\n")
        for k, qk in enumerate(a["q"]):
            f.write("%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n"
                    % (qk, a["K"][k], a["K_tilde"][k], e["tau"][k], e["bas"][k], e["haut"][k]))


def dessiner(chemin, a):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    e, mb = a["exposants"], a["moments"]
    fig, (g, d) = plt.subplots(1, 2, figsize=(11, 4.5))
    g.plot(a["q"], a["K_tilde"], "k-", label="model K(q) - q K(1)")
    # A resampled interval need not surround the estimate from all realisations.
    erreurs = np.clip(np.vstack([e["tau"] - e["bas"], e["haut"] - e["tau"]]), 0, None)
    g.errorbar(a["q"], e["tau"], yerr=np.where(np.isfinite(erreurs), erreurs, 0), fmt="o",
               color="C0", capsize=3, label="fields, 95% interval")
    g.set_xlabel("q")
    g.set_ylabel("scaling exponent")
    g.set_title("E[Q_l^q] ~ l^-tau(q)")
    g.legend()
    moyenne = mb["moments"].mean(axis=0)
    l = mb["tailles"]
    dans = (l >= a["domaine"][0] * (1 - 1e-12)) & (l <= a["domaine"][1] * (1 + 1e-12))
    for k, qk in enumerate(a["q"]):
        couleur = "C%d" % (k % 10)
        d.loglog(l, moyenne[k], "o", color=couleur, label="q = %g" % qk)
        # The model's slope through the fitted points' centre.
        centre_x = np.exp(np.log(l[dans]).mean())
        centre_y = np.exp(np.log(moyenne[k][dans]).mean())
        d.loglog(l[dans], centre_y * (l[dans] / centre_x) ** -a["K_tilde"][k], "-", color=couleur)
    d.axvspan(*a["domaine"], color="0.9", zorder=0)
    d.set_xlabel("box size l")
    d.set_ylabel("mean of box average^q")
    d.set_title("moments (points) and the model's slopes (lines)")
    d.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(chemin, dpi=100)
    plt.close(fig)


def main(arguments=None):
    lecteur = argparse.ArgumentParser(
        prog="python3 -m simu_qr.analyse",
        description="Scaling exponents of fields (.npy, (ny, nx) or (R, ny, nx)) against simu_qr's model.")
    lecteur.add_argument("fichiers", nargs="+", metavar="FILES")
    lecteur.add_argument("--theorie-from-options", default="", metavar="OPTIONS",
                         help="simu_qr options the fields were made with, in one string, "
                              "e.g. \"--motif 2 --loi 3 --p1 0.5 --dx 0.0078125\"")
    lecteur.add_argument("--q", default="0.5,1,1.5,2,2.5,3", help="orders, comma-separated")
    lecteur.add_argument("--domaine", nargs=2, type=float, metavar=("LMIN", "LMAX"),
                         help="box sizes of the fit (default [4 r_min, 1/16])")
    lecteur.add_argument("--simu-qr", dest="executable", help="path of simu_qr (default: from the PATH)")
    lecteur.add_argument("-o", "--out", default="rapport.png", help="picture; the CSV goes beside it")
    a = lecteur.parse_args(arguments)
    try:
        params = options_simu_qr(a.theorie_from_options)
        q = [float(v) for v in a.q.split(",")]
        resultat = analyser(charger(a.fichiers), params, q, a.domaine, a.executable)
        ecrire_csv(os.path.splitext(a.out)[0] + ".csv", resultat)
        dessiner(a.out, resultat)
    except (ValueError, RuntimeError, OSError) as erreur:
        print("simu_qr.analyse: %s" % erreur, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
