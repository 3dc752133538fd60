#include "synthese/accumulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <type_traits>
#include <vector>

#include "base/cibles.hpp"
#include "synthese/equipe.hpp"
#include "synthese/constantes.hpp"
#include "synthese/plateforme.hpp"

namespace simu_qr {

namespace {

// What a kernel uses of one pulse, gathered from its records: the footprint,
// the centre and size, W, and the turned square's cos and sin of theta.
struct vue_impulsion {
    indice i_min, i_max, j_min, j_max;
    double x, y, taille, W, c, s;
};

// Visits the columns of the pulse's footprint that lie in the tile:
// colonne(the column's first node, its abscissa). On a torus the footprint,
// numbered without wrapping, meets the tile's columns through the grid or
// through one of its neighbouring copies; the abscissa is the unwrapped one.
// Tore says which at compile time, so that the plane's loops stay as tight
// as ever.
template <bool Tore, class Colonne>
inline void parcourir_colonnes(const etat_accumulation& e, const vue_impulsion& p, Colonne colonne) {
    // Locals, not the records: a node written through a reference could
    // otherwise be a record, read again at every node.
    const indice ny = e.ny;
    const double dx = e.dx;
    double* const base = e.Qr - e.i_base * ny;
    const auto decale = [&](indice decalage) {
        const indice i_debut = std::max(p.i_min + decalage, e.i_debut);
        const indice i_fin = std::min(p.i_max + 1 + decalage, e.i_fin);
        for (indice i = i_debut; i < i_fin; ++i) colonne(base + i * ny, static_cast<double>(i - decalage) * dx);
    };
    decale(0);
    if constexpr (Tore) {
        decale(e.nx_tore);
        decale(-e.nx_tore);
    }
}

// The rows j_min to j_max of a column, numbered without wrapping:
// ligne(the row as numbered, the row stored), j mod ny on a torus.
template <bool Tore, class Ligne>
inline void parcourir_lignes(const etat_accumulation& e, indice j_min, indice j_max, Ligne ligne) {
    if constexpr (!Tore) {
        for (indice j = j_min; j <= j_max; ++j) ligne(j, j);
        return;
    }
    const indice ny = e.ny;
    for (indice j = j_min; j < std::min<indice>(j_max + 1, 0); ++j) ligne(j, j + ny);
    for (indice j = std::max<indice>(j_min, 0); j <= std::min(j_max, ny - 1); ++j) ligne(j, j);
    for (indice j = std::max(j_min, ny); j <= j_max; ++j) ligne(j, j - ny);
}

// Visits the nodes of the pulse's footprint that lie in the tile, i outer, j inner.
template <bool Tore, class Visite>
inline void parcourir(const etat_accumulation& e, const vue_impulsion& p, Visite visite) {
    const indice j_min = p.j_min, j_max = p.j_max;
    const double dx = e.dx;
    parcourir_colonnes<Tore>(e, p, [&e, &visite, j_min, j_max, dx](double* colonne, double xi) {
        parcourir_lignes<Tore>(e, j_min, j_max, [&](indice j, indice ligne) {
            visite(colonne[ligne], xi, static_cast<double>(j) * dx);
        });
    });
}

inline double absolu(double v) { return std::fabs(v); }

#if defined(SIMU_QR_VECTEURS)
// Four doubles, or their four masks (all ones or none), worked lane by lane
// as the scalars are: each lane rounds as its own scalar would. They never
// leave this file, so the change of their calling convention with AVX, of
// which GCC warns, concerns no caller.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using quatre_doubles = double __attribute__((vector_size(32)));
using quatre_masques = std::int64_t __attribute__((vector_size(32)));

inline quatre_doubles absolu(quatre_doubles v) {
    quatre_masques bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= std::numeric_limits<std::int64_t>::max();
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
#endif

// The row nearest to g within [j_min, j_max]; j_min for NaN.
inline indice rang_dans(double g, indice j_min, indice j_max) {
    if (g >= static_cast<double>(j_max)) return j_max;
    return g > static_cast<double>(j_min) ? static_cast<indice>(g) : j_min;
}

// The rows of [bas, haut] where h >= |v(j)|, v(j) being a + q·ddy as one of
// the turned square's tests forms it at row j. Along a column v moves one
// way, every step rounding monotonically, so that these rows form one run;
// each end, where v crosses -h or h (h >= |v| holds exactly when -h <= v
// <= h), is found from the row where it does in real arithmetic: a guess
// only, which the tests settle.
// inv_q is 1/q, a pulse's for all its columns: the guess has no division.
template <class V>
std::pair<indice, indice> bande(const V& v, double a, double q, double inv_q, double h, double y, double inv_dx,
                                indice bas, indice haut) {
    if (q == 0.0) {  // the same value on every row
        if (h >= std::fabs(v(bas))) return {bas, haut};
        return {haut + 1, haut};
    }
    const double u = (-h - a) * inv_q, w = (h - a) * inv_q;
    const indice a0 = rang_dans(std::ceil((y + std::min(u, w)) * inv_dx), bas, haut);
    const indice b0 = rang_dans(std::floor((y + std::max(u, w)) * inv_dx) + 1.0, bas, haut);
    if (q > 0.0)
        return {premier_vrai([&](indice j) { return v(j) >= -h; }, bas, haut, a0),
                premier_vrai([&](indice j) { return v(j) > h; }, bas, haut, b0) - 1};
    return {premier_vrai([&](indice j) { return v(j) <= h; }, bas, haut, a0),
            premier_vrai([&](indice j) { return v(j) < -h; }, bas, haut, b0) - 1};
}

// Whether node (xi, yj) lies inside the turned square, or strictly inside
// the disc: for one row, or for four rows of a column at once.
// rangees(xi, j_min, j_max, dx, 1/dx): the run of rows of column xi
// inside, {a, b} with b < a when none, exactly those the tests pass, found
// with a few of them (see multiplier_plages), once pour_plages() has
// worked out what every column's guess uses.
struct dans_carre_tourne {
    double h, c, s, x, y;
    double inv_s = 0.0, inv_moins_c = 0.0;
    template <class Y>
    auto operator()(double xi, Y yj) const {
        const double ddx = xi - x;
        const Y ddy = yj - y;
        return (h >= absolu(c * ddx + s * ddy)) & (h >= absolu(s * ddx - c * ddy));
    }
    dans_carre_tourne pour_plages() const {
        dans_carre_tourne d = *this;
        d.inv_s = 1.0 / s;
        d.inv_moins_c = 1.0 / -c;
        return d;
    }
    // Where the runs of the two tests meet: a column the square misses
    // costs a few tests, as one it crosses does.
    std::pair<indice, indice> rangees(double xi, indice j_min, indice j_max, double dx, double inv_dx) const {
        const double ddx = xi - x, cdx = c * ddx, sdx = s * ddx;
        const auto ddy = [&](indice j) { return static_cast<double>(j) * dx - y; };
        const auto [a, b] =
            bande([&](indice j) { return cdx + s * ddy(j); }, cdx, s, inv_s, h, y, inv_dx, j_min, j_max);
        if (a > b) return {a, b};
        return bande([&](indice j) { return sdx - c * ddy(j); }, sdx, -c, inv_moins_c, h, y, inv_dx, a, b);
    }
};

struct dans_disque {
    double x, y, r2;
    template <class Y>
    Y distance2(double xi, Y yj) const {
        const double ddx = xi - x;
        const Y ddy = yj - y;
        return ddx * ddx + ddy * ddy;
    }
    template <class Y>
    auto operator()(double xi, Y yj) const { return distance2(xi, yj) < r2; }
    dans_disque pour_plages() const { return *this; }
    // From the rows the guess gives, the chord's, settled by plage_exacte.
    std::pair<indice, indice> rangees(double xi, indice j_min, indice j_max, double dx, double inv_dx) const {
        const double ddx = xi - x, w2 = r2 - ddx * ddx;
        const double w = w2 > 0.0 ? std::sqrt(w2) : 0.0;
        return plage_exacte([&](indice j) { return (*this)(xi, static_cast<double>(j) * dx); }, j_min, j_max,
                            rang_dans(std::ceil((y - w) * inv_dx), j_min, j_max),
                            rang_dans(std::floor((y + w) * inv_dx), j_min, j_max));
    }
};

inline dans_carre_tourne carre_tourne(const vue_impulsion& p) {
    return {demi_cote_carre * p.taille, p.c, p.s, p.x, p.y};
}

inline dans_disque disque(const vue_impulsion& p) { return {p.x, p.y, (p.taille * p.taille) * 0.25}; }

// A shaper's update of a node inside its disc, in two steps: the argument
// of the C library's function, from d² and the pulse's scale alone (its size,
// or r²), then the weight and the sum with log(W').
template <int N>
struct ponderation;

template <>
struct ponderation<3> {
    static double echelle(const vue_impulsion& p) { return p.taille; }
    static double argument(double d2, double taille) { return (std::sqrt(d2) * pi_ecrit) / taille; }
    static double ajout(double noeud, double log_w, double argument) {
        const double a = std::cos(argument);
        return log_w * (a * a) + noeud;
    }
};

template <>
struct ponderation<4> {
    static double echelle(const vue_impulsion& p) { return disque(p).r2; }
    static double argument(double d2, double r2) {
        const double u = d2 / r2;
        const double v = un_plus_epsilon - u * u;
        return 1.0 - 1.0 / v;
    }
    static double ajout(double noeud, double log_w, double argument) { return noeud + log_w * std::exp(argument); }
};

// The kernels, by their index noyau.
template <int N, bool Tore>
inline void appliquer_noyau(const etat_accumulation& e, const vue_impulsion& p) {
    const double W = p.W;
    if constexpr (N == 0) {
        parcourir<Tore>(e, p, [W](double& noeud, double, double) { noeud = W * noeud; });
    } else if constexpr (N == 1 || N == 2) {
        const auto dedans = [&p] {
            if constexpr (N == 1) return carre_tourne(p);
            else return disque(p);
        }();
        parcourir<Tore>(e, p, [dedans, W](double& noeud, double xi, double yj) {
            if (dedans(xi, yj)) noeud = W * noeud;
        });
    } else {
        const double log_w = std::log(w_prime(W));
        const dans_disque d = disque(p);
        using f = ponderation<N>;
        const double echelle = f::echelle(p);
        parcourir<Tore>(e, p, [log_w, d, echelle](double& noeud, double xi, double yj) {
            const double d2 = d.distance2(xi, yj);
            if (d2 < d.r2) noeud = f::ajout(noeud, log_w, f::argument(d2, echelle));
        });
    }
}

// The pulse as its two records give it; cos and sin of theta when it is turned.
inline vue_impulsion vue(const impulsion& p, const multiplieur& m, double c = 0.0, double s = 0.0) {
    return {p.i_min, p.i_max, p.j_min, p.j_max, m.x, m.y, m.taille, m.W, c, s};
}

template <int N>
inline void appliquer_noyau(const etat_accumulation& e, const vue_impulsion& p) {
    if (e.nx_tore > 0)
        appliquer_noyau<N, true>(e, p);
    else
        appliquer_noyau<N, false>(e, p);
}

}  // namespace

void f_carre_fixe(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    appliquer_noyau<0>(e, vue(p, m));
}

void f_carre_variable(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    appliquer_noyau<1>(e, vue(p, m, std::cos(m.theta), std::sin(m.theta)));
}

void f_cercle(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    appliquer_noyau<2>(e, vue(p, m));
}

void f_shaper_cos_carre(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    appliquer_noyau<3>(e, vue(p, m));
}

void f_shaper_exp(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    appliquer_noyau<4>(e, vue(p, m));
}

int noyau_de(std::uint32_t motif, std::uint32_t angle) {
    return motif == 1 ? (angle == 0 ? 0 : 1) : static_cast<int>(motif);
}

bool est_shaper(std::uint32_t motif) { return motif == 3 || motif == 4; }

namespace {

// On a torus a footprint may meet the tile through a neighbouring copy of
// the grid: the kernel's walk finds the columns, if any.
inline void appliquer(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    if (e.nx_tore > 0 || (p.i_max >= e.i_debut && p.i_min < e.i_fin)) noyaux[m.noyau](e, p, m);
}

// A tile's list skips through the records, which the hardware cannot guess:
// the records of the pulse that many entries ahead are asked for early, and,
// in a tile not read whole, the first and last node of the first few columns
// of the one half as far, whose records have come by then (the columns of a
// footprint lie a column's length apart, and a sparse batch has brought
// none of them in: disc, 16384², one thread, 150 -> 140 ns a pulse; in a
// tile read whole or just filled they are hints for nodes at hand: 4096²,
// one thread, interleaved, disc 1.18 -> 1.04 s and square 1.03 -> 0.92 s
// without them). The last node is at least the fourth row, which the
// four-row path reads, and often on the next line (interleaved, one thread,
// best of 3-7: disc 8192² 6.09 -> 5.32 s, 16384² 30.6 -> 25.9 s; turned
// square 8192² 10.3 -> 8.3 s). A pulse's record may straddle two lines,
// hence a hint for each end.
constexpr std::ptrdiff_t avance = 24;
constexpr indice colonnes_annoncees = 4;

template <int N>
inline void annoncer(const etat_accumulation& e, const impulsion* impulsions, const multiplieurs_lot& m,
                     indice loin, indice pres, bool noeuds) {
    annoncer_lecture(&impulsions[loin].x);
    annoncer_lecture(&impulsions[loin].j_max);
    annoncer_lecture(&m.W[loin]);
    if constexpr (N == 1) annoncer_lecture(&m.orientations[loin]);
    if (!noeuds) return;
    const impulsion& p = impulsions[pres];
    // Within the tile: on a torus the footprint may meet it through a copy.
    const indice i_debut = std::clamp(p.i_min, e.i_debut, e.i_fin - 1);
    const indice i_fin = std::clamp(p.i_max + 1, i_debut + 1, std::min(e.i_fin, i_debut + colonnes_annoncees));
    const indice bas = std::clamp<indice>(p.j_min, 0, e.ny - 1);
    const indice haut = std::clamp<indice>(std::max(p.j_max, p.j_min + 3), 0, e.ny - 1) - bas;
    const double* noeud = e.colonne(i_debut) + bas;
    for (indice i = i_debut; i < i_fin; ++i, noeud += e.ny) {
        annoncer_ecriture(noeud);
        annoncer_ecriture(noeud + haut);
    }
}

// A tile that many pulses will visit, one for every four of its lines or
// more, is read whole, line after line, before they come: memory then
// streams it in, instead of answering one scattered node at a time; a
// sparser batch touches too few of its lines for that to pay (disc, 16384²,
// one batch's pulse for every 14 lines: 15 threads 8.6 -> 6.8 s, one thread
// 36.9 -> 34.7 s; 4096², one for every 3 lines: the same). Prefetch hints
// for a whole tile were mostly dropped; loads are not, and the sum kept
// aside makes them real. True when the tile was read.
bool ramener_tuile(const etat_accumulation& e, std::ptrdiff_t visites) {
    const double* debut = e.colonne(e.i_debut);
    const double* const fin = e.colonne(e.i_fin);
    constexpr std::ptrdiff_t par_ligne = 64 / sizeof(double);
    if (visites * 4 < (fin - debut) / par_ligne) return false;
    double somme = 0.0;
    for (; debut < fin; debut += par_ligne) somme += *debut;
    volatile double puits = somme;
    static_cast<void>(puits);
    return true;
}

// The pulse of a batch: its centre and size are the pulse's own.
template <int N>
inline vue_impulsion vue_lot(const impulsion& p, const multiplieurs_lot& m, indice k) {
    const orientation o = N == 1 ? m.orientations[k] : orientation{0.0, 0.0};
    return {p.i_min, p.i_max, p.j_min, p.j_max, p.x, p.y, p.taille, m.W[k], o.cos_theta, o.sin_theta};
}

// Along a column the turned square's two tests, and the disc's, each change
// once at most on either side of the centre, every step rounding
// monotonically: the nodes inside form one run, whose ends the node-by-node
// tests find from the rows the guess gives, a few tests a column instead of
// one for each node outside, and the run is multiplied with no test: the
// very nodes and products of the node-by-node kernels. The disc's run comes
// from plage_exacte (4096², one thread: 39.9 -> 16.1 M tests for 4.9 M
// columns; with r_min = 0.02, footprints some hundred nodes wide, 6.8 ->
// 3.8 s). The turned square's comes from the runs of its two tests, where
// they meet (bande), so that a column it misses, one in eight at r_min =
// 0.02, where plage_exacte tested every node of one, costs a few tests too
// (4096², one thread: 79.2 M tests, then 33.6 M from plage_exacte, now
// 27.9 M of one test alone; r_min = 0.02, density 8: 88.1 -> 12.7 M;
// density 200, interleaved against plage_exacte: 4.7 -> 3.1 s at one
// thread, 1.44-1.48x as fast at 15).
template <bool Tore, class Dedans>
inline void multiplier_plages(const etat_accumulation& e, const vue_impulsion& p, Dedans dedans) {
    const indice j_min = p.j_min, j_max = p.j_max;
    const double dx = e.dx, W = p.W, inv_dx = 1.0 / dx;
    parcourir_colonnes<Tore>(e, p, [&e, d = dedans.pour_plages(), j_min, j_max, dx, inv_dx, W](double* colonne,
                                                                                               double xi) {
        const auto [a, b] = d.rangees(xi, j_min, j_max, dx, inv_dx);
        parcourir_lignes<Tore>(e, a, b, [colonne, W](indice, indice j) { colonne[j] = W * colonne[j]; });
    });
}

#if defined(SIMU_QR_VECTEURS)
// Most footprints of a fine grid lie on at most four columns and four rows
// of the tile: each column's four rows in one register, each node taking its
// product or keeping its bits by a mask. Rows beyond the footprint, and the
// last column standing in for those the footprint lacks, keep their bits.
// There the general path's loops, of one to four turns at random, cost more
// than the tests (4096², one thread, best of eleven interleaved: disc 1.32
// -> 1.06 s, turned square 2.02 -> 1.57 s, square 0.99 -> 0.92 s; 15 threads
// the same or a little faster). Two columns' work when the footprint has no
// more.
template <indice K, class Dedans>
inline void multiplier_bloc(const etat_accumulation& e, const vue_impulsion& p, indice i0, indice i1,
                            Dedans dedans) {
    const double dx = e.dx, W = p.W;
    const indice j0 = std::min(p.j_min, e.ny - 4);
    const quatre_masques rang = {0, 1, 2, 3};
    const quatre_masques lignes = (rang >= p.j_min - j0) & (rang <= p.j_max - j0);
    const quatre_doubles yj = {static_cast<double>(j0) * dx, static_cast<double>(j0 + 1) * dx,
                               static_cast<double>(j0 + 2) * dx, static_cast<double>(j0 + 3) * dx};
    for (indice k = 0; k < K; ++k) {
        const indice i = std::min(i0 + k, i1);
        const quatre_masques garde = lignes & dedans(static_cast<double>(i) * dx, yj) &
                                     -static_cast<std::int64_t>(i0 + k <= i1);
        double* const n = e.colonne(i) + j0;
        quatre_doubles v;
        std::memcpy(&v, n, sizeof v);
        const quatre_doubles choisi = garde ? W * v : v;
        std::memcpy(n, &choisi, sizeof choisi);
    }
}

// True when the footprint took the four-row path.
template <class Dedans>
inline bool multiplier_petit(const etat_accumulation& e, const vue_impulsion& p, Dedans dedans) {
    const indice i0 = std::max(p.i_min, e.i_debut), i1 = std::min(p.i_max, e.i_fin - 1);
    if (static_cast<std::size_t>(i1 - i0) > 3 || static_cast<std::size_t>(p.j_max - p.j_min) > 3 || e.ny < 4)
        return false;
    if (i1 - i0 <= 1)
        multiplier_bloc<2>(e, p, i0, i1, dedans);
    else
        multiplier_bloc<4>(e, p, i0, i1, dedans);
    return true;
}

// The axis square holds every node of its footprint.
struct tout_le_carre {
    quatre_masques operator()(double, quatre_doubles) const { return ~quatre_masques{}; }
};
#endif

// A shaper's nodes inside its discs gathered first, each test adding to a
// count instead of choosing a path (on a disc a few nodes wide it falls
// either way at random), then all their arguments, then their weights, so
// that the C library's calls follow one another (4096², one thread, medians
// of eleven interleaved: exp 2.10 -> 1.88 s, cos² 3.09 -> 2.86 s). A slice
// goes on from one pulse of a tile's list to the next: its nodes are
// weighted in the order they were gathered, each pulse's after those of
// the pulses before it, so that every node takes its sum in pulse order,
// and a disc of a few nodes no longer pays two short loops of its own
// (4096², medians of seven interleaved, one thread: exp 1.48 -> 1.41 s,
// cos² 2.17 -> 2.08 s; 15 threads 1.04x and 1.05x). A
// footprint of lignes_sans_plage rows or more gathers each column's run
// instead, found as the disc's kernel finds it, with no test for the
// nodes of its corners (r_min = 0.02, density 8, one thread, medians of
// nine interleaved: exp 2.43 -> 2.07 s, cos² 4.83 -> 4.65 s; 4096² with
// r_min = dx, where most footprints are shorter, within 2 %).
constexpr indice lignes_sans_plage = 8;

template <int N>
struct tranche_ponderee {
    static constexpr indice places = 256;
    double* noeuds[places];
    double arguments[places];  // d² until weighted
    double echelles[places];
    double log_w[places];
    indice n = 0;

    // Writes the next place; the caller counts it in, or not.
    void poser(double* noeud, double d2, double echelle, double lw) {
        noeuds[n] = noeud;
        arguments[n] = d2;
        echelles[n] = echelle;
        log_w[n] = lw;
    }
    void ponderer() {
        using f = ponderation<N>;
        for (indice k = 0; k < n; ++k) arguments[k] = f::argument(arguments[k], echelles[k]);
        for (indice k = 0; k < n; ++k) *noeuds[k] = f::ajout(*noeuds[k], log_w[k], arguments[k]);
        n = 0;
    }
};

template <int N, bool Tore>
inline void ajouter_ponderes(const etat_accumulation& e, const vue_impulsion& p, tranche_ponderee<N>& t) {
    const double log_w = std::log(w_prime(p.W));
    const dans_disque d = disque(p);
    const double echelle = ponderation<N>::echelle(p);
    if (p.j_max - p.j_min < lignes_sans_plage) {
        parcourir<Tore>(e, p, [&](double& noeud, double xi, double yj) {
            const double d2 = d.distance2(xi, yj);
            t.poser(&noeud, d2, echelle, log_w);
            t.n += d2 < d.r2;
            if (t.n == t.places) t.ponderer();
        });
    } else {
        const double dx = e.dx, inv_dx = 1.0 / dx;
        parcourir_colonnes<Tore>(e, p, [&](double* colonne, double xi) {
            const auto [a, b] = d.rangees(xi, p.j_min, p.j_max, dx, inv_dx);
            parcourir_lignes<Tore>(e, a, b, [&](indice j, indice ligne) {
                t.poser(&colonne[ligne], d.distance2(xi, static_cast<double>(j) * dx), echelle, log_w);
                if (++t.n == t.places) t.ponderer();
            });
        });
    }
}

// The slice a shaper's list gathers into; the other kernels have none.
struct sans_tranche {};
template <int N>
using tranche_de = std::conditional_t<(N >= 3), tranche_ponderee<N>, sans_tranche>;

template <int N, bool Tore>
inline void appliquer_noyau_lot(const etat_accumulation& e, const vue_impulsion& p) {
#if defined(SIMU_QR_VECTEURS)
    if constexpr (N == 0)
        if (!Tore && multiplier_petit(e, p, tout_le_carre{})) return;
#endif
    if constexpr (N == 1 || N == 2) {
        const auto dedans = [&p] {
            if constexpr (N == 1) return carre_tourne(p);
            else return disque(p);
        }();
#if defined(SIMU_QR_VECTEURS)
        if (!Tore && multiplier_petit(e, p, dedans)) return;
#endif
        multiplier_plages<Tore>(e, p, dedans);
    } else {
        appliquer_noyau<N, Tore>(e, p);
    }
}

// A tile's list of pulses, all meeting the tile, under kernel N, with the
// prefetches (of the nodes too, when the tile is not in cache) and the stop
// check folded into the loop.
template <int N, bool Tore>
#if defined(__GNUC__)
__attribute__((flatten))
#endif
SIMU_QR_AVX2 void appliquer_liste(equipe& eq, const etat_accumulation& e, const impulsion* p,
                                  const multiplieurs_lot& m, const std::uint32_t* k,
                                  const std::uint32_t* const k_fin, bool noeuds_annonces) {
    tranche_de<N> t;
    for (; k != k_fin; ++k) {
        if (k_fin - k > avance) annoncer<N>(e, p, m, k[avance], k[avance / 2], noeuds_annonces);
        if constexpr (N >= 3) ajouter_ponderes<N, Tore>(e, vue_lot<N>(p[*k], m, *k), t);
        else appliquer_noyau_lot<N, Tore>(e, vue_lot<N>(p[*k], m, *k));
        if (((k_fin - k) & 7) == 0) eq.controle();  // a pulse touches at most a tile
    }
    if constexpr (N >= 3) t.ponderer();
}

using liste_tuile = void (*)(equipe&, const etat_accumulation&, const impulsion*, const multiplieurs_lot&,
                             const std::uint32_t*, const std::uint32_t*, bool);
// [torus][noyau]
constexpr liste_tuile listes[2][5] = {
    {appliquer_liste<0, false>, appliquer_liste<1, false>, appliquer_liste<2, false>, appliquer_liste<3, false>,
     appliquer_liste<4, false>},
    {appliquer_liste<0, true>, appliquer_liste<1, true>, appliquer_liste<2, true>, appliquer_liste<3, true>,
     appliquer_liste<4, true>}};

void exponentier(double* debut, double* fin) {
    for (double* v = debut; v != fin; ++v) *v = std::exp(*v);
}

}  // namespace

void calcul_Qr_tuile(const etat_accumulation& e, indice n_shaper, const impulsion* impulsions, indice nombre,
                     const multiplieur* multiplieurs) {
    double* const debut = e.colonne(e.i_debut);
    double* const fin = e.colonne(e.i_fin);
    std::fill(debut, fin, valeur_neutre(n_shaper > 0));
    if (n_shaper > 0) {
        for (indice k = 0; k < n_shaper; ++k) appliquer(e, impulsions[k], multiplieurs[k]);
        exponentier(debut, fin);
    }
    for (indice k = std::max<indice>(n_shaper, 0); k < nombre; ++k)
        appliquer(e, impulsions[k], multiplieurs[k]);
}

void calcul_Qr(double dx, indice nx, indice ny, double* Qr, indice n_shaper,
               const impulsion* impulsions, indice nombre, const multiplieur* multiplieurs) {
    calcul_Qr_tuile({dx, ny, Qr, 0, nx, 0}, n_shaper, impulsions, nombre, multiplieurs);
}

void calcul_Qr_tore(double dx, indice nx, indice ny, double* Qr, indice n_shaper,
                    const impulsion* impulsions, indice nombre, const multiplieur* multiplieurs) {
    calcul_Qr_tuile({dx, ny, Qr, 0, nx, 0, nx}, n_shaper, impulsions, nombre, multiplieurs);
}

champ_tuiles decoupage_tuiles(double dx, indice ny, double* Qr, indice i_debut, indice i_fin,
                              indice threads, indice largeur, indice nx_tore) {
    const indice colonnes = i_fin - i_debut;
    // 2^16 nodes, half a megabyte: a tile stays in one core's cache; but at
    // least 8 columns, so that on tall grids a pulse still meets one or two
    // tiles rather than one for every two of its columns.
    if (largeur <= 0)
        largeur = std::clamp<indice>(std::max<indice>((indice{1} << 16) / ny, 8), 1,
                                     std::max<indice>(colonnes / (4 * threads), 1));
    return champ_tuiles{dx, ny, Qr, i_debut, i_fin, largeur, nx_tore};
}

void pour_chaque_tuile(equipe& e, const champ_tuiles& c,
                       const std::function<void(double*, double*)>& f) {
    e.executer(c.nombre(), [&](indice t) {
        const etat_accumulation b = c.tuile(t);
        f(b.colonne(b.i_debut), b.colonne(b.i_fin));
    });
}

void remplir_champ(equipe& e, const champ_tuiles& c, double valeur) {
    pour_chaque_tuile(e, c, [valeur](double* debut, double* fin) { std::fill(debut, fin, valeur); });
}

void exponentier_champ(equipe& e, const champ_tuiles& c) { pour_chaque_tuile(e, c, exponentier); }

namespace {

// Within one batch, places of pulses are held in 32 bits to keep the tiles'
// lists small; a batch holds at most this many places.
constexpr indice places_par_lot = indice{1} << 21;

// The tile of every column of a field, looked up rather than divided for:
// each batch asks for the tiles of every pulse three times.
class tuiles_colonnes {
public:
    explicit tuiles_colonnes(const champ_tuiles& c)
        : i_debut_(c.i_debut), i_fin_(c.i_fin), nx_tore_(c.nx_tore),
          tuile_(static_cast<std::size_t>(c.i_fin - c.i_debut)) {
        for (std::size_t i = 0; i < tuile_.size(); ++i) tuile_[i] = static_cast<indice>(i) / c.largeur;
    }

    // f(first tile, last tile) of each stretch of tiles the pulse meets: one
    // on a plane; on a torus, where a footprint wraps around, the stretches
    // of its two ends, or one when they share a tile (a footprint of nearly
    // a whole period), so that no tile lists a pulse twice.
    template <class F>
    void tuiles_de(const impulsion& p, F f) const {
        indice bas[3], haut[3], n = 0;
        const auto stretch = [&](indice i_min, indice i_max) {
            if (i_max < i_debut_ || i_min >= i_fin_) return;
            bas[n] = tuile_[static_cast<std::size_t>(std::max(i_min, i_debut_) - i_debut_)];
            haut[n++] = tuile_[static_cast<std::size_t>(std::min(i_max, i_fin_ - 1) - i_debut_)];
        };
        stretch(p.i_min, p.i_max);
        if (nx_tore_ > 0) {
            stretch(p.i_min + nx_tore_, p.i_max + nx_tore_);
            stretch(p.i_min - nx_tore_, p.i_max - nx_tore_);
        }
        if (n == 2 && bas[0] <= haut[1] && bas[1] <= haut[0]) {
            f(std::min(bas[0], bas[1]), std::max(haut[0], haut[1]));
            return;
        }
        for (indice k = 0; k < n; ++k) f(bas[k], haut[k]);
    }

    indice compte(const impulsion& p) const {
        indice n = 0;
        tuiles_de(p, [&n](indice t_bas, indice t_haut) { n += t_haut - t_bas + 1; });
        return n;
    }

private:
    indice i_debut_, i_fin_, nx_tore_;
    std::vector<indice> tuile_;
};

// The places of the pulses [d, f) in the tiles' lists.
indice places(const tuiles_colonnes& c, const impulsion* impulsions, indice d, indice f) {
    indice n = 0;
    for (indice k = d; k < f; ++k) n += c.compte(impulsions[k]);
    return n;
}

// f(tile, pulse) for every tile that each of the pulses [d, f) meets, in pulse order.
template <class F>
void pour_chaque_place(const tuiles_colonnes& c, const impulsion* impulsions, indice d, indice f, F lieu) {
    for (indice k = d; k < f; ++k)
        c.tuiles_de(impulsions[k], [&](indice t_bas, indice t_haut) {
            for (indice t = t_bas; t <= t_haut; ++t) lieu(t, k);
        });
}

// The places of the pulses [d, f) in each of the tiles' lists, into
// compte[0, tuiles); returns their sum.
indice compter_tuiles(const tuiles_colonnes& c, const impulsion* impulsions, indice d, indice f, indice* compte,
                      indice tuiles) {
    std::fill(compte, compte + tuiles, 0);
    pour_chaque_place(c, impulsions, d, f, [compte](indice t, indice) { ++compte[t]; });
    return std::accumulate(compte, compte + tuiles, indice{0});
}

// Cuts n pulses into batches of at most lot pulses holding at most
// max(places_par_lot, 2·lot) places in the tiles' lists: starts of the
// batches, then n. The places of the team's parts in each tile, counted
// side by side into comptes[part·tuiles + t], most often tell that they all
// go in one, which then needs no other count; otherwise whole parts go
// together while they fit, and only a part that alone holds too many is cut
// pulse by pulse.
std::vector<indice> lots(equipe& e, const tuiles_colonnes& c, const impulsion* impulsions, indice n,
                         indice lot, indice tuiles, std::vector<indice>& comptes) {
    const indice plafond = std::max(places_par_lot, 2 * lot), parts = e.parts();
    const auto debut_part = [n, parts](indice q) { return n * q / parts; };
    std::vector<indice> par_part(static_cast<std::size_t>(parts));
    e.executer(parts, [&](indice q) {
        par_part[static_cast<std::size_t>(q)] = compter_tuiles(c, impulsions, debut_part(q), debut_part(q + 1),
                                                               comptes.data() + q * tuiles, tuiles);
    });
    std::vector<indice> debuts{0};
    indice places_lot = 0;
    const auto ajouter = [&](indice k, indice p, indice pulses) {
        if (k > debuts.back() && (places_lot + p > plafond || k + pulses - debuts.back() > lot)) {
            debuts.push_back(k);
            places_lot = 0;
        }
        places_lot += p;
    };
    for (indice q = 0; q < parts; ++q) {
        const indice p = par_part[static_cast<std::size_t>(q)], d = debut_part(q), f = debut_part(q + 1);
        if (p <= plafond && f - d <= lot) {
            ajouter(d, p, f - d);
            continue;
        }
        for (indice k = d; k < f; ++k) ajouter(k, places(c, impulsions, k, k + 1), 1);
    }
    debuts.push_back(n);
    return debuts;
}

}  // namespace

namespace {

// Batches in flight at once: one counted, one sorted, one applied.
constexpr int lots_en_vol = 3;

// Pulses go in batches: within one, each tile gets the list of the pulses
// that meet it, in pulse order, from a counting sort that parts of the
// batch fill side by side. Each batch brings the tiles back from memory,
// hence large batches.
class application_par_lots {
public:
    application_par_lots(equipe& e, const champ_tuiles& c, const impulsion* impulsions,
                         const multiplieurs_lot& multiplieurs, int noyau, indice n, indice lot,
                         std::optional<double> remplissage)
        : e_(e), c_(c), colonnes_(c), impulsions_(impulsions), multiplieurs_(multiplieurs),
          liste_(listes[c.nx_tore > 0][noyau]), remplissage_(remplissage), parts_(e.parts()), tuiles_(c.nombre()) {
        for (tri& t : tris_) {
            t.comptes.resize(static_cast<std::size_t>(parts_ * tuiles_));
            t.debut_tuile.resize(static_cast<std::size_t>(tuiles_ + 1));
        }
        // One batch is cut into parts as the cut's count was: its counts are those.
        debuts_ = lots(e, colonnes_, impulsions, n, lot, tuiles_, tris_[0].comptes);
        compte_ = n_lots() == 1;
    }

    indice n_lots() const { return static_cast<indice>(debuts_.size()) - 1; }
    // Whether the batches are counted already: one, counted with the cut.
    bool comptes() const { return compte_; }
    indice parts() const { return parts_; }
    indice tuiles() const { return tuiles_; }
    indice debut(indice b) const { return debuts_[static_cast<std::size_t>(b)]; }

    // The part's pulses counted per tile, or written to their places.
    void compter(indice b, indice part) {
        const indice d = debut(b), m = debut(b + 1) - d;
        compter_tuiles(colonnes_, impulsions_, d + m * part / parts_, d + m * (part + 1) / parts_,
                       tris_[b].comptes.data() + part * tuiles_, tuiles_);
    }
    void ranger(indice b, indice part) {
        tri& x = tris_[b];
        indice* const place = x.comptes.data() + part * tuiles_;
        const indice d = debut(b), m = debut(b + 1) - d;
        pour_chaque_place(colonnes_, impulsions_, d + m * part / parts_, d + m * (part + 1) / parts_,
                          [&x, place, d](indice t, indice k) {
                              x.entrees[static_cast<std::size_t>(place[t]++)] = static_cast<std::uint32_t>(k - d);
                          });
    }

    // Once batch b is counted: each part's count per tile becomes its place,
    // tiles in order, parts in order within a tile.
    void placer(indice b) {
        tri& x = tris_[b];
        indice place = 0;
        for (indice t = 0; t < tuiles_; ++t) {
            x.debut_tuile[static_cast<std::size_t>(t)] = place;
            place = en_places(parts_, place, [&x, t, this](indice part) -> indice& {
                return x.comptes[static_cast<std::size_t>(part * tuiles_ + t)];
            });
        }
        x.debut_tuile[static_cast<std::size_t>(tuiles_)] = place;
        x.entrees.reset(new std::uint32_t[static_cast<std::size_t>(place)]);  // every place is written
    }

    void appliquer(indice b, indice t) {
        const tri& x = tris_[b];
        const etat_accumulation tuile = c_.tuile(t);
        const indice d = debut(b);
        const std::uint32_t* k = x.entrees.get() + x.debut_tuile[static_cast<std::size_t>(t)];
        const std::uint32_t* const k_fin = x.entrees.get() + x.debut_tuile[static_cast<std::size_t>(t + 1)];
        const bool remplie = b == 0 && remplissage_;
        if (remplie) std::fill(tuile.colonne(tuile.i_debut), tuile.colonne(tuile.i_fin), *remplissage_);
        const bool en_cache = remplie || ramener_tuile(tuile, k_fin - k);
        if (k != k_fin) liste_(e_, tuile, impulsions_ + d, multiplieurs_.depuis(d), k, k_fin, !en_cache);
    }

private:
    struct tri {
        std::vector<indice> comptes;  // [part·tuiles + t]: the count, then the place
        std::vector<indice> debut_tuile;
        std::unique_ptr<std::uint32_t[]> entrees;  // pulses, from the batch's first
    };

    equipe& e_;
    const champ_tuiles& c_;
    const tuiles_colonnes colonnes_;
    const impulsion* impulsions_;
    const multiplieurs_lot multiplieurs_;
    const liste_tuile liste_;
    const std::optional<double> remplissage_;  // the first batch's tiles filled first
    indice parts_, tuiles_;
    anneau<tri, lots_en_vol> tris_;
    std::vector<indice> debuts_;
    bool compte_;  // the first batch counted with the cut
};

}  // namespace

void appliquer_impulsions(equipe& e, const champ_tuiles& c, const impulsion* impulsions,
                          const multiplieurs_lot& multiplieurs, int noyau, indice n, indice lot,
                          const std::function<void(double)>& entre, std::optional<double> remplissage) {
    if (n <= 0) return;
    application_par_lots a(e, c, impulsions, multiplieurs, noyau, n, lot, remplissage);
    const indice n_lots = a.n_lots();
    enum etape { comptage, rangement, application };
    const auto traiter = [&a](int s, indice b, indice k) {
        switch (s) {
            case comptage: return a.compter(b, k);
            case rangement: return a.ranger(b, k);
            default: return a.appliquer(b, k);
        }
    };
    // Before step t batch t - 2 is counted: its parts get their places.
    const auto avant = [&](indice t) {
        entre(static_cast<double>(a.debut(std::min(t, n_lots))) / static_cast<double>(n));
        if (t - 2 >= 0 && t - 2 < n_lots) a.placer(t - 2);
    };
    static_assert(lots_en_vol == application + 1, "a batch is in flight for every stage");
    pipeline(e, n_lots, {a.comptes() ? 0 : a.parts(), a.parts(), a.tuiles()}, {}, traiter, avant);
}

}  // namespace simu_qr
