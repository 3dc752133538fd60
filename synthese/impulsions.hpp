#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "aleatoire/generateur.hpp"
#include "base/types.hpp"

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

// The same around a torus of n nodes and period L = n·dx: the nodes within
// [c - taille/2, c + taille/2] numbered without wrapping (lo may be below 0,
// hi beyond n - 1), cut to one period from ceil((c - L/2)/dx), so that each
// node is met once whatever the size; node i stands for i mod n, at the
// displacement i·dx - c from the centre.
bool intervalle_influence_tore(double c, double taille, double dx, indice n, indice& lo, indice& hi);

// Appends the pulse when its footprint holds a node; 1 when appended, else 0.
int zone_influence(double x, double y, double taille, indice nx, indice ny, double dx,
                   liste_impulsions& liste);

// The grid the pulses are drawn for; on a torus, footprints wrap around.
struct grille {
    indice nx;
    indice ny;
    double dx;
    bool tore = false;
};

// How a packet of draws is worked out: one at a time, on AVX2 registers or
// on AVX-512 ones.
enum class voie_tirages { un_a_un, avx2, avx512 };

// What every draw of one run shares, worked out once.
struct plan_tirages {
    plan_tirages(double x_bas, double x_haut, double y_bas, double y_haut, double K, double r_min,
                 double marge, const grille& g);

    // n draws from g in turn, the kept pulses written to gardees in draw
    // order (room for n records; other threads see them once it returns),
    // or only counted when it is null; returns the number kept. bits, when
    // given, gets bit k % 64 of word k / 64 set for every kept draw k (the
    // words zero before).
    indice tirer(generateur& g, indice n, impulsion* gardees, std::uint64_t* bits = nullptr) const;

    // The same n draws when bits, set as tirer sets them, tell which are
    // kept: only those are worked out. As tirer without them.
    indice tirer_connues(generateur& g, indice n, const std::uint64_t* bits, impulsion* gardees) const;

    double wx, wy, ox, oy, inv, K;
    grille g;
    // Draws worked out in vector registers, eight or four at a time, with
    // the very operations of the one-at-a-time steps: the widest path the
    // processor has, up to this one; un_a_un is the plain form the vector
    // ones are held to.
    voie_tirages voie = voie_tirages::avx512;
};

// Draws n_tirages pulses, three uniform deviates each, and appends the kept
// ones. Calling it again continues the same sequence of draws.
void tirer_positions(generateur& g, indice n_tirages, double x_bas, double x_haut, double y_bas,
                     double y_haut, double K, double r_min, double marge, double dx,
                     liste_impulsions& liste, indice nx, indice ny);

// The same for any grid, a torus's included.
void tirer_positions(generateur& g, indice n_tirages, double x_bas, double x_haut, double y_bas,
                     double y_haut, double K, double r_min, double marge, const grille& gr,
                     liste_impulsions& liste);

class equipe;

// The draws of n that tirer_positions_equipe takes as one block, a multiple
// of 64: at most reperes_max blocks, whose marks then take up to 20 MiB.
indice bloc_tirages(indice n);
inline constexpr indice reperes_max = 8192;

// Left by a pass over n draws: the generator as each block of bloc_tirages(n)
// draws begins, and how many of the block's pulses are kept, so that blocks
// can later be drawn again side by side, each straight to its place; and
// which draws are kept, a bit each, for the first blocks that the caller's
// bits_max draws cover, so that drawing them again works out those only.
struct reperes_tirages {
    indice n_tirages = 0;
    indice bloc = 0;  // draws per block, the last one shorter
    std::vector<generateur> departs;
    std::vector<indice> gardees;
    indice bits_max = 0;
    indice blocs_connus = 0;
    std::vector<std::uint64_t> bits;

    indice n_blocs() const { return static_cast<indice>(gardees.size()); }
    indice taille(indice b) const { return std::min(bloc, n_tirages - b * bloc); }
    // The bits of block b, null unless it is known.
    std::uint64_t* bits_bloc(indice b) { return b < blocs_connus ? bits.data() + b * bloc / 64 : nullptr; }
    const std::uint64_t* bits_bloc(indice b) const { return const_cast<reperes_tirages&>(*this).bits_bloc(b); }
};

// The same n draws from g, with their arithmetic spread over the team: the
// kept pulses go to gardees in draw order (room for n records), or are only
// counted when gardees is null. Returns the number kept; g is left as
// tirer_positions leaves it. entre(fraction done) runs on the calling
// thread between blocks. reperes, when given, receives the blocks' marks.
indice tirer_positions_equipe(equipe& e, generateur& g, const plan_tirages& plan, indice n,
                              impulsion* gardees, const std::function<void(double)>& entre,
                              reperes_tirages* reperes = nullptr);

// Blocks [b0, b0 + n) drawn again side by side from their marks, the kept
// pulses of each straight to its place after those of the blocks before it;
// returns how many. A block that keeps other than the counting pass counted
// throws the internal error: the places after it would be wrong.
indice tirer_blocs(equipe& e, const plan_tirages& plan, const reperes_tirages& r, indice b0, indice n,
                   impulsion* gardees);

}  // namespace simu_qr
