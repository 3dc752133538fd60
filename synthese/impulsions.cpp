#include "synthese/impulsions.hpp"

#include <cmath>

namespace simu_qr {

bool intervalle_influence(double c, double taille, double dx, indice n, indice& lo, indice& hi) {
    const double demi = taille * 0.5;
    const double bas = std::ceil((c - demi) / dx);
    const double haut = std::floor((c + demi) / dx);
    // Cut to the grid in double: for a tiny dx the quotients can lie beyond
    // the integer range, where converting is undefined.
    const double dernier = static_cast<double>(n - 1);
    lo = bas > 0.0 ? (bas <= dernier ? static_cast<indice>(bas) : n) : 0;
    hi = haut < dernier ? (haut >= 0.0 ? static_cast<indice>(haut) : -1) : n - 1;
    return lo <= hi;
}

int zone_influence(double x, double y, double taille, indice nx, indice ny, double dx,
                   liste_impulsions& liste) {
    indice i_min, i_max, j_min, j_max;
    if (!intervalle_influence(x, taille, dx, nx, i_min, i_max)) return 0;
    if (!intervalle_influence(y, taille, dx, ny, j_min, j_max)) return 0;
    liste.impulsions[liste.nombre++] = impulsion{x, y, taille, i_min, i_max, j_min, j_max};
    return 1;
}

void tirer_positions(generateur& g, indice n_tirages, double x_bas, double x_haut, double y_bas,
                     double y_haut, double K, double r_min, double marge, double dx,
                     liste_impulsions& liste, indice nx, indice ny) {
    if (n_tirages <= 0) return;
    const double wx = (x_haut - x_bas) + marge;
    const double wy = (y_haut - y_bas) + marge;
    const double ox = x_bas + marge * -0.5;
    const double oy = y_bas + marge * -0.5;
    const double inv = 1.0 / (r_min * r_min);
    for (indice k = 0; k < n_tirages; ++k) {
        const double u1 = randu(g);
        const double u2 = randu(g);
        const double u3 = randu(g);
        const double taille = 1.0 / std::sqrt(inv - u3 * K);
        const double y = u2 * wy + oy;
        const double x = u1 * wx + ox;
        zone_influence(x, y, taille, nx, ny, dx, liste);
    }
}

}  // namespace simu_qr
