#include "synthese/impulsions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// Draws worked out together, in a loop that the compiler turns into vector
// operations: tempering is integer work, the rest products, sums, divisions,
// square roots, floor, ceil and comparisons, each rounded as alone, so every
// record has the bits of the one-draw-at-a-time steps. Only the kept ones
// are then written out.
constexpr indice tirages_par_paquet = 256;

struct paquet {
    std::uint32_t mots[3 * tirages_par_paquet];
    double x[tirages_par_paquet], y[tirages_par_paquet], taille[tirages_par_paquet];
    double i_min[tirages_par_paquet], i_max[tirages_par_paquet];
    double j_min[tirages_par_paquet], j_max[tirages_par_paquet];
    unsigned char garde[tirages_par_paquet];
};

// y·2^-32 as uniforme gives it, through a signed conversion, which vector
// units have: every step is exact.
inline double uniforme_signee(std::uint32_t mot) {
    return (static_cast<double>(static_cast<std::int32_t>(mot ^ 0x80000000u)) + 2147483648.0) * 0x1p-32;
}

// intervalle_influence with its bounds kept as doubles and no branch: the
// same bounds once converted (the quotients may lie beyond the integers).
inline bool bornes(double c, double taille, double dx, double dernier, double& lo, double& hi) {
    const double demi = taille * 0.5;
    const double bas = std::ceil((c - demi) / dx);
    const double haut = std::floor((c + demi) / dx);
    lo = bas > dernier ? dernier + 1.0 : std::max(bas, 0.0);
    hi = haut < 0.0 ? -1.0 : std::min(haut, dernier);
    return lo <= hi;
}

// The AVX2 version is chosen when the program loads, by a resolver that the
// sanitizers' runtimes cannot run that early: none under them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void preparer(const plan_tirages& p, paquet& t, indice n) {
    const double inv = p.inv, K = p.K, wx = p.wx, ox = p.ox, wy = p.wy, oy = p.oy, dx = p.g.dx;
    const double dernier_x = static_cast<double>(p.g.nx - 1), dernier_y = static_cast<double>(p.g.ny - 1);
    for (indice k = 0; k < n; ++k) {
        const double u1 = uniforme_signee(temperer(t.mots[3 * k]));
        const double u2 = uniforme_signee(temperer(t.mots[3 * k + 1]));
        const double u3 = uniforme_signee(temperer(t.mots[3 * k + 2]));
        const double taille = 1.0 / std::sqrt(inv - u3 * K);
        const double y = u2 * wy + oy;
        const double x = u1 * wx + ox;
        t.x[k] = x;
        t.y[k] = y;
        t.taille[k] = taille;
        t.garde[k] = bornes(x, taille, dx, dernier_x, t.i_min[k], t.i_max[k]) &
                     bornes(y, taille, dx, dernier_y, t.j_min[k], t.j_max[k]);
    }
}

}  // namespace

indice plan_tirages::tirer(generateur& gen, indice n, impulsion* gardees) const {
    paquet t;
    indice n_gardees = 0;
    for (indice fait = 0; fait < n; fait += tirages_par_paquet) {
        const indice m = std::min(tirages_par_paquet, n - fait);
        mots_bruts(gen, t.mots, 3 * m);
        preparer(*this, t, m);
        for (indice k = 0; k < m; ++k) {
            if (!t.garde[k]) continue;
            if (gardees)
                gardees[n_gardees] = {t.x[k], t.y[k], t.taille[k], static_cast<indice>(t.i_min[k]),
                                      static_cast<indice>(t.i_max[k]), static_cast<indice>(t.j_min[k]),
                                      static_cast<indice>(t.j_max[k])};
            ++n_gardees;
        }
    }
    return n_gardees;
}

plan_tirages::plan_tirages(double x_bas, double x_haut, double y_bas, double y_haut, double K_,
                           double r_min, double marge, const grille& g_)
    : wx((x_haut - x_bas) + marge),
      wy((y_haut - y_bas) + marge),
      ox(x_bas + marge * -0.5),
      oy(y_bas + marge * -0.5),
      inv(1.0 / (r_min * r_min)),
      K(K_),
      g(g_) {}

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
    const double wx = (x_haut - x_bas) + marge, wy = (y_haut - y_bas) + marge;
    const double ox = x_bas + marge * -0.5, oy = y_bas + marge * -0.5;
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

indice bloc_tirages(indice n) {
    return std::max(std::clamp<indice>(n / 4, 4096, indice{1} << 16), (n + reperes_max - 1) / reperes_max);
}

indice tirer_positions_equipe(equipe& e, generateur& g, const plan_tirages& plan, indice n,
                              impulsion* gardees, const std::function<void(double)>& entre,
                              reperes_tirages* reperes) {
    if (n <= 0) return 0;
    // Blocks of draws, each cut into parts. One thread passes over the words
    // of the next block, keeping the generator as each part begins; the
    // others draw this block's parts from those copies, and copy out the
    // kept pulses of the block before, each part to its place in draw order.
    const indice bloc = bloc_tirages(n);
    const indice n_blocs = (n + bloc - 1) / bloc;
    if (reperes) {
        reperes->departs.resize(static_cast<std::size_t>(n_blocs));
        reperes->gardees.resize(static_cast<std::size_t>(n_blocs));
    }
    const indice parts = 4 * e.taille();
    const auto taille_bloc = [&](indice b) { return std::min(bloc, n - b * bloc); };
    const auto debut_part = [&](indice b, indice part) { return taille_bloc(b) * part / parts; };
    const auto tableau = [](indice k) { return static_cast<std::size_t>(k); };

    std::vector<generateur> departs[2] = {std::vector<generateur>(tableau(parts)),
                                          std::vector<generateur>(tableau(parts))};
    std::vector<indice> comptes[2] = {std::vector<indice>(tableau(parts)), std::vector<indice>(tableau(parts))};
    std::vector<indice> places[2] = {std::vector<indice>(tableau(parts)), std::vector<indice>(tableau(parts))};
    indice nombre = 0;

    const auto produire = [&](indice b) {
        for (indice part = 0; part < parts; ++part) {
            departs[b % 2][tableau(part)] = g;
            avancer(g, 3 * (debut_part(b, part + 1) - debut_part(b, part)));
        }
    };
    // A part writes its kept pulses from the place of its first draw, which
    // no earlier pulse can reach; a block's parts are then moved down to
    // their places in order, each over room already moved out of.
    const auto traiter = [&](int etape, indice b, indice part) {
        if (etape == 0) {
            const indice debut = debut_part(b, part), fin = debut_part(b, part + 1);
            generateur local = departs[b % 2][tableau(part)];
            comptes[b % 2][tableau(part)] =
                plan.tirer(local, fin - debut, gardees ? gardees + b * bloc + debut : nullptr);
            return;
        }
        for (indice p = 0; p < parts; ++p) {
            const impulsion* const source = gardees + b * bloc + debut_part(b, p);
            const std::size_t ip = tableau(p);
            std::memmove(gardees + places[b % 2][ip], source,
                         tableau(comptes[b % 2][ip]) * sizeof(impulsion));
        }
    };
    // Before step t the blocks before t - 2 are in the list, and the kept
    // counts of block t - 2 are known: its parts get their places after
    // everything kept before them.
    const auto avant = [&](indice t) {
        entre(static_cast<double>(std::max<indice>(t - 2, 0)) / static_cast<double>(n_blocs));
        const indice b = t - 2;
        if (b < 0 || b >= n_blocs) return;
        const indice avant_bloc = nombre;
        for (std::size_t p = 0; p < tableau(parts); ++p) {
            places[b % 2][p] = nombre;
            nombre += comptes[b % 2][p];
        }
        if (reperes) {  // the block's generators are replaced during step t only
            reperes->departs[tableau(b)] = departs[b % 2][0];
            reperes->gardees[tableau(b)] = nombre - avant_bloc;
        }
    };
    pipeline(e, n_blocs, {parts, gardees ? 1 : 0}, produire, traiter, avant);
    return nombre;
}

}  // namespace simu_qr
