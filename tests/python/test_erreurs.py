"""Refusals: the extension's checks in its order with its texts and
identifiers, the convergence warning's category, inputs of the wrong type."""

import math
import os
import pickle
import time
import warnings

import numpy as np
import pytest

import simu_qr
from simu_qr import AvertissementConvergence, ErreurSimu, ErreurTypeSimu
from conftest import identiques

VALIDES = (1, 1, 0.05, 1 / 32, 1, [-0.1, 0.2, 1], 2, 0, 5)
NOMS = ("x_max", "y_max", "r_min", "dx", "type_loi", "loi", "motif", "angle", "graine")

X_MAX = "x_max doit etre un scalaire strictement positif !"
LOI_INCONNUE = "Loi inconnue !"
NOMBRE_PARAMETRES = "Mauvais nombre de parametres de loi !"
MOTIF_INCONNU = "type de motif inconnu !"
ANGLE = "angle doit etre egal a 0 ou 1 !"

# (changes to the valid inputs, identifier, text)
REFUS = [
    ({"x_max": [1, 2]}, "simu_Qr:x_max", X_MAX),
    ({"x_max": 0}, "simu_Qr:x_max", X_MAX),
    ({"x_max": -1}, "simu_Qr:x_max", X_MAX),
    ({"x_max": math.nan}, "simu_Qr:x_max", X_MAX),
    ({"y_max": np.zeros((1, 1))}, "simu_Qr:y_max", "y_max doit etre un scalaire strictement positif !"),
    ({"r_min": 0}, "simu_Qr:r_min", "r_min doit etre un scalaire strictement positif !"),
    ({"r_min": 1}, "simu_Qr:r_min", "r_min doit etre strictement inferieur a 1 !"),
    ({"dx": -0.1}, "simu_Qr:dx", "dx doit etre un scalaire strictement positif !"),
    ({"type_loi": [1, 2]}, "simu_Qr:type_loi", "type_loi doit etre un scalaire !"),
    ({"type_loi": 0.5}, "simu_Qr:type_loi", LOI_INCONNUE),
    ({"type_loi": 4}, "simu_Qr:type_loi", LOI_INCONNUE),
    ({"type_loi": 2.0**32 + 1}, "simu_Qr:type_loi", LOI_INCONNUE),
    ({"type_loi": math.nan}, "simu_Qr:type_loi", LOI_INCONNUE),
    ({"loi": [1, 2]}, "simu_Qr:parametres_loi", NOMBRE_PARAMETRES),
    ({"loi": [1, 2, 3, 4]}, "simu_Qr:parametres_loi", NOMBRE_PARAMETRES),
    ({"loi": np.ones((3, 3))}, "simu_Qr:parametres_loi", NOMBRE_PARAMETRES),
    ({"loi": []}, "simu_Qr:parametres_loi", NOMBRE_PARAMETRES),
    ({"loi": [-0.1, 0.2, 0]}, "simu_Qr:densite",
     "La parametre de densite de la loi doit etre strictement positif !"),
    ({"loi": [-0.1, -1, 1]}, "simu_Qr:sigma2", "Le parametre sigma2 doit etre positif !"),
    ({"type_loi": 2, "loi": [0, 0, 1]}, "simu_Qr:Temp", "Le parametre Temp doit etre strictement positif !"),
    ({"type_loi": 3, "loi": [1, 0, 1]}, "simu_Qr:W0",
     "Le parametre W0 doit etre positif et strictement inferieur a 1 !"),
    ({"motif": [2, 2]}, "simu_Qr:motif", "motif doit etre un scalaire !"),
    ({"motif": 5}, "simu_Qr:motif", MOTIF_INCONNU),
    ({"motif": 0}, "simu_Qr:motif", MOTIF_INCONNU),
    ({"angle": np.array([0, 0])}, "simu_Qr:angle", "angle doit etre un scalaire !"),
    ({"angle": 2}, "simu_Qr:angle", ANGLE),
    ({"angle": -1}, "simu_Qr:angle", ANGLE),
    ({"angle": math.nan}, "simu_Qr:angle", ANGLE),
    ({"graine": []}, "simu_Qr:graine", "graine doit contenir au moins un element !"),
    # Two inputs wrong at once: only the first in the order is reported.
    ({"x_max": 0, "motif": 9}, "simu_Qr:x_max", X_MAX),
    ({"x_max": 0, "motif": "carre"}, "simu_Qr:x_max", X_MAX),
    # Limits of a run, after the checks.
    ({"dx": 1e-10}, "simu_Qr:taille_grille", "La grille est trop grande : nx, ny ou nx*ny depasse les limites !"),
]


def entrees(changes):
    e = dict(zip(NOMS, VALIDES))
    e.update(changes)
    return [e[n] for n in NOMS]


@pytest.mark.parametrize("changes, identifiant, texte", REFUS)
def test_refus(changes, identifiant, texte):
    with pytest.raises(ErreurSimu) as e:
        simu_qr.simu_Qr(*entrees(changes))
    assert str(e.value) == texte and e.value.identifiant == identifiant
    assert isinstance(e.value, ValueError) and not isinstance(e.value, TypeError)


@pytest.mark.parametrize("nom, valeur", [
    ("x_max", "1"), ("r_min", None), ("type_loi", {"loi": 1}), ("loi", ["a", 0, 1]),
    ("loi", [1, [2, 3], 4]), ("motif", 2 + 0j), ("angle", object()), ("graine", "5"),
    ("x_max", np.array(["1"])), ("dx", 10**400),
])
def test_types_refuses_avec_le_nom_de_l_entree(nom, valeur):
    with pytest.raises(TypeError) as e:
        simu_qr.simu_Qr(*entrees({nom: valeur}))
    assert isinstance(e.value, ErreurTypeSimu) and isinstance(e.value, ErreurSimu)
    assert e.value.identifiant == "simu_Qr:classe"
    attendu = "parametres de loi" if nom == "loi" else nom
    assert str(e.value) == attendu + " doit etre un tableau reel et plein, numerique ou logique !"


def test_options_refusees():
    with pytest.raises(ErreurSimu, match="^type de motif inconnu !$"):
        simu_qr.champ(motif=7)
    with pytest.raises(TypeError, match="^parametres de loi doit"):
        simu_qr.champ(p1=None)
    with pytest.raises(TypeError):
        simu_qr.champ(threads=1.5)
    with pytest.raises(TypeError):
        simu_qr.champ(threads="2")
    with pytest.raises(ValueError, match="threads"):
        simu_qr.champ(threads=-1)
    with pytest.raises(TypeError):
        simu_qr.champ(graine_inconnue=3)
    with pytest.raises(TypeError):
        simu_qr.simu_Qr(*VALIDES[:8])  # eight inputs


# Parameters whose convergence is doubtful: sigma2 10 with density 1.
DOUTEUX = {"p1": -0.1, "p2": 10.0, "densite": 1.0, "dx": 1 / 16}


def test_avertissement_de_convergence():
    assert issubclass(AvertissementConvergence, RuntimeWarning)
    with pytest.warns(AvertissementConvergence, match="^La convergence n'est pas guarantie !$") as w:
        Qr = simu_qr.champ(**DOUTEUX)
    assert len(w) == 1 and w[0].filename == __file__  # points at the caller
    assert Qr.shape == (17, 17)
    # The warning, then the refusal of a later input.
    with pytest.warns(AvertissementConvergence), pytest.raises(ErreurSimu, match=MOTIF_INCONNU):
        simu_qr.champ(motif=5, **DOUTEUX)
    with warnings.catch_warnings():
        warnings.simplefilter("error", AvertissementConvergence)
        with pytest.raises(AvertissementConvergence):
            simu_qr.champ(**DOUTEUX)
        simu_qr.champ(dx=1 / 16)  # no warning, no error
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.simplefilter("ignore", AvertissementConvergence)
        assert simu_qr.champ(**DOUTEUX).shape == (17, 17)


def test_erreur_transmise_par_pickle():
    with pytest.raises(ErreurSimu) as e:
        simu_qr.champ(angle=3)
    copie = pickle.loads(pickle.dumps(e.value))
    assert type(copie) is ErreurSimu and str(copie) == ANGLE and copie.identifiant == "simu_Qr:angle"


PLAFOND = 4 * len(os.sched_getaffinity(0))


# The package's own arguments, refused as the command line refuses them and
# naming the argument: ErreurSimu, also a TypeError for a value of the wrong type.
@pytest.mark.parametrize("appel, texte, de_type", [
    (lambda: simu_qr.champ(threads=10**6), f"threads: 1000000 is more than {PLAFOND} (4 threads per core)", False),
    (lambda: simu_qr.ensemble([1], threads=2**63 - 1),
     f"threads: 9223372036854775807 is more than {PLAFOND} (4 threads per core)", False),
    (lambda: simu_qr.champ(threads=-1), "threads: -1 is not 0 or more", False),
    (lambda: simu_qr.champ(threads=True), "threads: True is not a count", True),
    (lambda: simu_qr.champ(threads=1.5), "threads: 1.5 is not a count", True),
    (lambda: simu_qr.champ(colonnes=(0, 2**64)), "colonnes: 18446744073709551616 is more than 9223372036854775807",
     False),
    (lambda: simu_qr.champ(colonnes=(3, 3)), "colonnes: 3 is not 4 or more", False),
    (lambda: simu_qr.champ(colonnes=5), "colonnes: 5 is not (I0, I1) with 0 <= I0 < I1", True),
    (lambda: simu_qr.ensemble([1], memoire="1e9"), "memoire: '1e9' is not a number of bytes > 0", True),
    (lambda: simu_qr.ensemble([1], memoire=float("inf")), "memoire: inf is not a number of bytes > 0", False),
    (lambda: simu_qr.champ(graine=2**64), "graine: 18446744073709551616 is not a seed", False),
    (lambda: simu_qr.champ(graine=2.0**64), "graine: 1.8446744073709552e+19 is not a seed", False),
    (lambda: simu_qr.champ(graine=0.5), "graine: 0.5 is not a seed", False),
    (lambda: simu_qr.champ(graine=-1), "graine: -1 is not a seed", False),
    (lambda: simu_qr.champ(graine=np.float64("nan")), "graine: nan is not a seed", False),
    (lambda: simu_qr.champ(graine=np.array([-2])), "graine: array([-2]) is not a seed", False),
])
def test_arguments_refuses(appel, texte, de_type):
    with pytest.raises(ErreurSimu) as e:
        appel()
    assert str(e.value).startswith(texte) and e.value.identifiant == "simu_Qr:argument"
    assert isinstance(e.value, TypeError) == de_type


def test_graine_lue_apres_les_autres_entrees_et_horloge_rendue():
    # A seed refused or not, the nine inputs' own refusals come first.
    for graine in (2**64, 0.5, "5"):
        with pytest.raises(ErreurSimu, match="^" + MOTIF_INCONNU):
            simu_qr.champ(graine=graine, motif=9)
    assert str(pytest.raises(ErreurTypeSimu, simu_qr.champ, graine="5").value) == (
        "graine doit etre un tableau reel et plein, numerique ou logique !")
    # Exact up to 2^64 - 1, and 0 takes the clock: the run says which second.
    assert simu_qr.simulation(graine=2**64 - 1, dx=1 / 16).graine == 2**64 - 1
    avant = int(time.time())
    s = simu_qr.simulation(graine=0, dx=1 / 16)
    assert avant <= s.graine <= time.time()
    assert identiques(s.Qr, simu_qr.champ(graine=s.graine, dx=1 / 16))
