#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "synthese/simulation.hpp"

namespace simu_qr {

// The program's version, as the build gives it.
extern const char* const version_simu_qr;

// How a field was made, recorded in every file and result that holds it.
struct provenance {
    parametres_simulation p;  // p.graine: the seed actually used, the clock's too
    double mot;               // the generator word at the end of the run
    bande_colonnes colonnes;  // a band's columns [debut, fin); {0, 0}: the whole field
    bool periodique = false;  // the domain a torus
    bool moyenne = false;     // the field divided by its exact E[Q], diviseur
    double diviseur = 1.0;
};

// One recorded field: the nine inputs (the law's three numbers as one
// row), the seed used, the word, the version, whether the domain is a
// torus, the normalisation (and the E[Q] it divided by) and, for a band, its
// columns. A booleen's value is entier and logique, 0 or 1.
struct champ_provenance {
    enum class genre { reels, entier, texte, booleen };
    const char* nom;
    genre g;
    std::vector<double> reels;
    std::uint64_t entier = 0;
    std::string texte;
    std::uint8_t logique = 0;  // a booleen's value as one byte, for formats that hold it so
};

// In this order, the names every writer and result uses.
std::vector<champ_provenance> champs_provenance(const provenance& origine);

}  // namespace simu_qr
