#pragma once
#include <functional>

#include "aleatoire/generateur.hpp"
#include "synthese/types.hpp"

namespace simu_qr {

// One kept pulse: centre, size and its footprint on the grid (inclusive bounds).
struct impulsion {
    double x;
    double y;
    double taille;
    indice i_min;
    indice i_max;
    indice j_min;
    indice j_max;
};

// Kept pulses in draw order; the storage has room for every draw.
struct liste_impulsions {
    impulsion* impulsions = nullptr;
    indice nombre = 0;
};

// The nodes of one axis within [c - taille/2, c + taille/2], cut to 0..n-1;
// false when there is none.
bool intervalle_influence(double c, double taille, double dx, indice n, indice& lo, indice& hi);

// Appends the pulse when its footprint holds a node; 1 when appended, else 0.
int zone_influence(double x, double y, double taille, indice nx, indice ny, double dx,
                   liste_impulsions& liste);

// Draws n_tirages pulses, three uniform deviates each, and appends the kept
// ones. Calling it again continues the same sequence of draws.
void tirer_positions(generateur& g, indice n_tirages, double x_bas, double x_haut, double y_bas,
                     double y_haut, double K, double r_min, double marge, double dx,
                     liste_impulsions& liste, indice nx, indice ny);

class equipe;

// The same draws, the same kept pulses in the same order and the generator
// left in the same state, with the arithmetic of the draws spread over the
// team; entre(fraction done) runs on the calling thread between blocks.
void tirer_positions_parallele(equipe& e, generateur& g, indice n_tirages, double x_bas,
                               double x_haut, double y_bas, double y_haut, double K,
                               double r_min, double marge, double dx, liste_impulsions& liste,
                               indice nx, indice ny, const std::function<void(double)>& entre);

}  // namespace simu_qr
