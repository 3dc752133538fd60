/*
 * Holds the error and warning texts as compile-time constants, each pairing an identifier with its
 * wording. Code that finds a bad value hands the whole constant to erreur_simu, or to a warning
 * sink when the run may go on, as preparation_loi does. A table at the end repeats the constants
 * with their names, so it must come after them and be extended by hand with each new one.
 */
#pragma once

namespace simu_qr {

// Every error and warning of the system: an identifier for hosts that have
// them, and the exact text.
struct message {
    // Not a unique key: r_min and r_min_un share one, as do the pairs for type_loi, motif and
    // angle, so only the text tells those apart.
    const char* identifiant;
    const char* texte;
};

namespace messages {
inline constexpr message nombre_entrees{"simu_Qr:nombre_entrees", "Il faut neuf arguments en entree !"};
inline constexpr message nombre_sorties{"simu_Qr:nombre_sorties", "Il faut deux arguments en sortie !"};
inline constexpr message x_max{"simu_Qr:x_max", "x_max doit etre un scalaire strictement positif !"};
inline constexpr message y_max{"simu_Qr:y_max", "y_max doit etre un scalaire strictement positif !"};
inline constexpr message r_min{"simu_Qr:r_min", "r_min doit etre un scalaire strictement positif !"};
inline constexpr message r_min_un{"simu_Qr:r_min", "r_min doit etre strictement inferieur a 1 !"};
inline constexpr message dx{"simu_Qr:dx", "dx doit etre un scalaire strictement positif !"};
inline constexpr message type_loi_scalaire{"simu_Qr:type_loi", "type_loi doit etre un scalaire !"};
inline constexpr message loi_inconnue{"simu_Qr:type_loi", "Loi inconnue !"};
inline constexpr message nombre_parametres{"simu_Qr:parametres_loi", "Mauvais nombre de parametres de loi !"};
// Tested as !(densite > 0), which refuses NaN as well as zero and negatives, and before the law's
// own parameter, so it wins when both are bad.
inline constexpr message densite{"simu_Qr:densite", "La parametre de densite de la loi doit etre strictement positif !"};
// Zero is accepted: the log-normal draw then has s = 0 and every W equals exp(p1).
inline constexpr message sigma2{"simu_Qr:sigma2", "Le parametre sigma2 doit etre positif !"};
// Zero is refused because the draw raises 1 + p1 to the power 1 / p1.
inline constexpr message temp{"simu_Qr:Temp", "Le parametre Temp doit etre strictement positif !"};
// The range is [0, 1): 0 passes, 1 does not.
inline constexpr message w0{"simu_Qr:W0", "Le parametre W0 doit etre positif et strictement inferieur a 1 !"};
// Passed to the warning sink, not thrown, when the indicator falls below -1. With the constant law
// and W0 = 0.5 it is -0.25 times the density: 4 gives exactly -1 and no warning, 5 gives -1.25 and
// warns.
inline constexpr message convergence{"simu_Qr:convergence", "La convergence n'est pas guarantie !"};
inline constexpr message motif_scalaire{"simu_Qr:motif", "motif doit etre un scalaire !"};
inline constexpr message motif_inconnu{"simu_Qr:motif", "type de motif inconnu !"};
inline constexpr message angle_scalaire{"simu_Qr:angle", "angle doit etre un scalaire !"};
inline constexpr message angle_valeur{"simu_Qr:angle", "angle doit etre egal a 0 ou 1 !"};
// Arrays that cannot be read as real numbers; the text follows the input's name.
inline constexpr message classe{"simu_Qr:classe",
    " doit etre un tableau reel et plein, numerique ou logique !"};
inline constexpr message graine_vide{"simu_Qr:graine", "graine doit contenir au moins un element !"};

// Limits of a run: sizes that do not fit, memory that cannot be had, a stop.
inline constexpr message taille_grille{"simu_Qr:taille_grille",
    "La grille est trop grande : nx, ny ou nx*ny depasse les limites !"};
inline constexpr message nombre_tirages{"simu_Qr:n_tirages",
    "Le nombre de tirages est trop grand : augmenter r_min ou reduire la densite ou le domaine !"};
inline constexpr message colonnes{"simu_Qr:colonnes",
    "Les colonnes demandees ne sont pas dans la grille !"};
inline constexpr message periodique{"simu_Qr:periodique",
    "Domaine periodique : x_max et y_max doivent etre des multiples entiers de dx !"};
inline constexpr message memoire{"simu_Qr:memoire", "Memoire insuffisante pour la simulation !"};
inline constexpr message interruption{"simu_Qr:interruption", "Simulation interrompue !"};
inline constexpr message interne{"simu_Qr:interne", "Erreur interne de simu_Qr !"};

// Every message above, in order, with its name: docs/erreurs.md is printed from it.
struct message_nomme {
    // Matches the constant's C++ name, which is unique where identifiants repeat.
    const char* nom;
    message m;
};
inline constexpr message_nomme tous[] = {
    {"nombre_entrees", nombre_entrees}, {"nombre_sorties", nombre_sorties}, {"x_max", x_max},
    {"y_max", y_max}, {"r_min", r_min}, {"r_min_un", r_min_un}, {"dx", dx},
    {"type_loi_scalaire", type_loi_scalaire}, {"loi_inconnue", loi_inconnue},
    {"nombre_parametres", nombre_parametres}, {"densite", densite}, {"sigma2", sigma2},
    {"temp", temp}, {"w0", w0}, {"convergence", convergence}, {"motif_scalaire", motif_scalaire},
    {"motif_inconnu", motif_inconnu}, {"angle_scalaire", angle_scalaire},
    {"angle_valeur", angle_valeur}, {"classe", classe}, {"graine_vide", graine_vide},
    {"taille_grille", taille_grille}, {"nombre_tirages", nombre_tirages}, {"colonnes", colonnes},
    {"periodique", periodique},
    {"memoire", memoire}, {"interruption", interruption}, {"interne", interne},
};
}  // namespace messages

}  // namespace simu_qr
