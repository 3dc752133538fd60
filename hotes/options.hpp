#pragma once
#include <cstddef>
#include <string>

#include "base/types.hpp"
#include "synthese/erreur.hpp"
#include "synthese/lois.hpp"
#include "synthese/simulation.hpp"

namespace simu_qr {

// How an option's value is read.
enum class genre_option {
    reel,    // a number, judged by the extension's checks
    code,    // a number truncated toward zero, as the extension reads its codes
    graine,  // a seed: a whole number from 0 to 2^64 - 1, 0 taking the clock
    compte,  // a whole number of something (threads, columns, realisations)
    drapeau, // on or off
    choix,   // one of the words the help lists
};

// One option of the command line (--x-max) and keyword of the Python
// package (x_max), with its default as both show it.
struct option_hote {
    const char* nom;      // the keyword, and the name files record it under
    const char* nom_cli;  // the command line's option
    genre_option genre;
    const char* defaut;
    const char* type_cli;  // what --help shows after the option
    const char* aide;
};

// The extension's nine inputs as options, the law's three numbers apart, in
// the inputs' order: the front ends' defaults make a 513 x 513 field.
inline constexpr option_hote options_entrees[] = {
    {"x_max", "--x-max", genre_option::reel, "1", "REAL", "Extent of the domain along x, > 0 (the largest pulse is 1)"},
    {"y_max", "--y-max", genre_option::reel, "1", "REAL", "Extent of the domain along y, > 0"},
    {"r_min", "--r-min", genre_option::reel, "0.02", "REAL", "Smallest pulse size, 0 < r-min < 1; sizes lie in [r-min, 1)"},
    {"dx", "--dx", genre_option::reel, "0.001953125", "REAL",
     "Grid step, > 0; the grid has trunc(x-max/dx)+1 columns, trunc(y-max/dx)+1 rows"},
    {"loi", "--loi", genre_option::code, "1", "CODE",
     "Law of the multipliers: 1 log-normal, 2 power of a uniform, 3 constant"},
    {"p1", "--p1", genre_option::reel, "-0.1", "REAL", "mu (law 1), Temp (law 2) or W0 (law 3); see below"},
    {"p2", "--p2", genre_option::reel, "0.2", "REAL", "sigma2 (law 1); not used by laws 2 and 3"},
    {"densite", "--densite", genre_option::reel, "4", "REAL", "Pulse density, > 0"},
    {"motif", "--motif", genre_option::code, "4", "CODE",
     "Pulse shape: 1 square, 2 disc, 3 disc weighted by cos^2, 4 disc weighted by an exponential bump"},
    {"angle", "--angle", genre_option::code, "0", "CODE",
     "0 squares along the axes, 1 each square turned by a random angle (motif 1)"},
    {"graine", "--graine", genre_option::graine, "1", "SEED",
     "Seed, a whole number from 0 to 2^64-1; 0 takes the clock (the summary tells which seed); "
     "the generator uses the low 32 bits"},
};
inline constexpr std::size_t n_options_entrees = sizeof(options_entrees) / sizeof(options_entrees[0]);
static_assert(n_options_entrees == 11, "the nine inputs, the law's three numbers apart");

inline constexpr option_hote option_threads{
    "threads", "--threads", genre_option::compte, "0", "N",
    "Threads: 0 every core the job was given (its CPU affinity and cgroup quota)"};

// What a field is made of beyond the nine inputs, off by default: the
// extension, whose nine inputs are fixed, always makes the plain field.
inline constexpr option_hote option_periodique{
    "periodique", "--periodique", genre_option::drapeau, "false", "",
    "The domain [0, x-max) x [0, y-max) as a torus: round(x-max/dx) x round(y-max/dx) nodes "
    "(whole numbers of steps), centres over the domain alone, pulses wrapping around its edges"};
inline constexpr option_hote option_normalisation{
    "normalisation", "--normalisation", genre_option::choix, "aucune", "aucune|moyenne",
    "aucune: the field as specified; moyenne: also divided by its exact mean E[Q] (that of "
    "--theorie, for this domain and grid), so that its mean is 1 for every kernel and law"};

// Whether a normalisation's word means the mean-one field; refused when it
// is neither word, naming the argument.
bool normalisation_moyenne(const std::string& nom, const std::string& mot);

// A front end's own argument refused (a thread count, a band, a memory
// bound...): its text, in English, names the argument; the nine inputs keep
// the extension's messages.
inline constexpr const char* identifiant_argument = "simu_Qr:argument";
class erreur_argument : public erreur_simu {
public:
    explicit erreur_argument(const std::string& texte) : erreur_simu(identifiant_argument, texte) {}
};

// The extension's checks, in its order with its messages, on the options'
// eleven values as 1 x 1 doubles, the law's three as a 1 x 3 row.
parametres_simulation parametres_des_options(const double (&valeurs)[n_options_entrees],
                                             const puits_avertissement& avertir);

// A count written in plain digits, from bas to haut; pourquoi_haut says
// why haut. Refused naming the argument.
indice compte_du_texte(const std::string& nom, const std::string& texte, indice bas, indice haut,
                       const std::string& pourquoi_haut = "");

// Threads: 0 (every core) to the ceiling.
indice threads_du_texte(const std::string& nom, const std::string& texte);

// Whether v is a whole number from 0 to the largest seed, and which.
bool graine_entiere(double v, graine_t& graine);

// The refusal of a seed that is no whole number from 0 to the largest,
// valeur as the caller wrote it.
erreur_argument refus_graine(const std::string& nom, const std::string& valeur);

// The warning for two seeds of one ensemble that are equal modulo 2^32:
// the generator takes the low 32 bits, so both give the same field.
inline constexpr const char* identifiant_graines_egales = "simu_Qr:graines_egales";
std::string texte_graines_egales(graine_t a, graine_t b);

// The memory error, saying how much was needed and how much there is.
erreur_simu refus_memoire(double besoin, double disponible);

}  // namespace simu_qr
