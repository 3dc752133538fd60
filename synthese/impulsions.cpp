#include "synthese/impulsions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "synthese/equipe.hpp"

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

namespace {

bool empreinte(double x, double y, double taille, indice nx, indice ny, double dx, impulsion& p) {
    p.x = x;
    p.y = y;
    p.taille = taille;
    return intervalle_influence(x, taille, dx, nx, p.i_min, p.i_max) &&
           intervalle_influence(y, taille, dx, ny, p.j_min, p.j_max);
}

// What every draw of one call shares, worked out once.
struct plan_tirages {
    double wx, wy, ox, oy, inv, K, dx;
    indice nx, ny;

    plan_tirages(double x_bas, double x_haut, double y_bas, double y_haut, double K_,
                 double r_min, double marge, double dx_, indice nx_, indice ny_)
        : wx((x_haut - x_bas) + marge),
          wy((y_haut - y_bas) + marge),
          ox(x_bas + marge * -0.5),
          oy(y_bas + marge * -0.5),
          inv(1.0 / (r_min * r_min)),
          K(K_),
          dx(dx_),
          nx(nx_),
          ny(ny_) {}

    // One draw from its three deviates; true when the pulse is kept.
    bool tirage(double u1, double u2, double u3, impulsion& p) const {
        const double taille = 1.0 / std::sqrt(inv - u3 * K);
        const double y = u2 * wy + oy;
        const double x = u1 * wx + ox;
        return empreinte(x, y, taille, nx, ny, dx, p);
    }
};

}  // namespace

int zone_influence(double x, double y, double taille, indice nx, indice ny, double dx,
                   liste_impulsions& liste) {
    impulsion p;
    if (!empreinte(x, y, taille, nx, ny, dx, p)) return 0;
    liste.impulsions[liste.nombre++] = p;
    return 1;
}

void tirer_positions(generateur& g, indice n_tirages, double x_bas, double x_haut, double y_bas,
                     double y_haut, double K, double r_min, double marge, double dx,
                     liste_impulsions& liste, indice nx, indice ny) {
    if (n_tirages <= 0) return;
    const plan_tirages plan(x_bas, x_haut, y_bas, y_haut, K, r_min, marge, dx, nx, ny);
    for (indice k = 0; k < n_tirages; ++k) {
        const double u1 = randu(g);
        const double u2 = randu(g);
        const double u3 = randu(g);
        impulsion p;
        if (plan.tirage(u1, u2, u3, p)) liste.impulsions[liste.nombre++] = p;
    }
}

void tirer_positions_parallele(equipe& e, generateur& g, indice n_tirages, double x_bas,
                               double x_haut, double y_bas, double y_haut, double K,
                               double r_min, double marge, double dx, liste_impulsions& liste,
                               indice nx, indice ny, const std::function<void(double)>& entre) {
    if (n_tirages <= 0) return;
    const plan_tirages plan(x_bas, x_haut, y_bas, y_haut, K, r_min, marge, dx, nx, ny);
    // Blocks of draws: the words of the next block are drawn while the draws
    // of this one are worked out and the kept pulses of the one before are
    // copied to the list, each part of a block to its place in draw order.
    const indice bloc = std::clamp<indice>(n_tirages / 64, 4096, indice{1} << 17);
    const indice n_blocs = (n_tirages + bloc - 1) / bloc;
    const indice parts = 4 * e.taille();
    const auto taille_bloc = [&](indice b) { return std::min(bloc, n_tirages - b * bloc); };
    const auto debut_part = [&](indice b, indice part) { return taille_bloc(b) * part / parts; };

    std::unique_ptr<std::uint32_t[]> mots[2] = {
        std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(3 * bloc)),
        std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(3 * bloc))};
    // Left uninitialised like the list: only kept pulses are written.
    std::unique_ptr<impulsion[]> gardees[2] = {
        std::unique_ptr<impulsion[]>(new impulsion[static_cast<std::size_t>(bloc)]),
        std::unique_ptr<impulsion[]>(new impulsion[static_cast<std::size_t>(bloc)])};
    std::vector<indice> comptes[2] = {std::vector<indice>(static_cast<std::size_t>(parts)),
                                      std::vector<indice>(static_cast<std::size_t>(parts))};
    std::vector<indice> places[2] = {std::vector<indice>(static_cast<std::size_t>(parts)),
                                     std::vector<indice>(static_cast<std::size_t>(parts))};

    const auto produire = [&](indice b) { mots_bruts(g, mots[b % 2].get(), 3 * taille_bloc(b)); };
    const auto traiter = [&](int etape, indice b, indice part) {
        const indice debut = debut_part(b, part), fin = debut_part(b, part + 1);
        impulsion* const sortie = gardees[b % 2].get() + debut;
        const std::size_t ip = static_cast<std::size_t>(part);
        if (etape == 0) {
            const std::uint32_t* w = mots[b % 2].get();
            indice n = 0;
            for (indice k = debut; k < fin; ++k) {
                const double u1 = uniforme(temperer(w[3 * k]));
                const double u2 = uniforme(temperer(w[3 * k + 1]));
                const double u3 = uniforme(temperer(w[3 * k + 2]));
                n += plan.tirage(u1, u2, u3, sortie[n]);
            }
            comptes[b % 2][ip] = n;
        } else {
            std::copy_n(sortie, comptes[b % 2][ip], liste.impulsions + places[b % 2][ip]);
        }
    };
    // Before step t the blocks before t - 2 are in the list, and the kept
    // counts of block t - 2 are known: its parts get their places after
    // everything kept before them.
    const auto avant = [&](indice t) {
        entre(static_cast<double>(std::max<indice>(t - 2, 0)) / static_cast<double>(n_blocs));
        const indice b = t - 2;
        if (b < 0 || b >= n_blocs) return;
        for (std::size_t p = 0; p < static_cast<std::size_t>(parts); ++p) {
            places[b % 2][p] = liste.nombre;
            liste.nombre += comptes[b % 2][p];
        }
    };
    pipeline(e, n_blocs, {parts, parts}, produire, traiter, avant);
}

}  // namespace simu_qr
