#include "aleatoire/generateur.hpp"

#include <algorithm>

#include "base/cibles.hpp"

namespace simu_qr {

void rand_init(generateur& g, graine_t graine) {
    g.mt[0] = static_cast<std::uint32_t>(graine);
    for (std::uint32_t i = 1; i < 624; ++i) {
        const std::uint32_t p = g.mt[i - 1];
        g.mt[i] = 1812433253u * (p ^ (p >> 30)) + i;
    }
    g.mti = 624;
    g.valeur_disponible = false;
    g.autre_valeur = 0.0;
}

namespace {
constexpr std::uint32_t haut = 0x80000000u;
constexpr std::uint32_t bas = 0x7fffffffu;

// The branch-free form of mag01[y & 1] lets the compiler vectorise the loops.
inline std::uint32_t torsion(std::uint32_t a, std::uint32_t b, std::uint32_t loin) {
    const std::uint32_t y = (a & haut) | (b & bas);
    // 0u - (y & 1u) is all ones for odd y and 0 for even y, so the constant enters only for odd y.
    return loin ^ (y >> 1) ^ (0x9908b0dfu & (0u - (y & 1u)));
}
}  // namespace

// Eight words at a time where the processor has AVX2: 0.11 ns a word
// instead of 0.5 (bench_synthese prints both); sixteen with AVX-512 (a
// one-thread 4096² disc's perf samples in it: 190 -> 146-155).
SIMU_QR_AVX512 void regenerer_mt(generateur& g) {
    std::uint32_t* mt = g.mt.data();
    for (int k = 0; k < 227; ++k) mt[k] = torsion(mt[k], mt[k + 1], mt[k + 397]);
    for (int k = 227; k < 623; ++k) mt[k] = torsion(mt[k], mt[k + 1], mt[k - 227]);
    mt[623] = torsion(mt[623], mt[0], mt[396]);
    g.mti = 0;
}

void mots_bruts(generateur& g, std::uint32_t* mots, indice n) {
    while (n > 0) {
        if (g.mti >= 624) regenerer_mt(g);
        // With mti = 600 and n = 100, this takes 24 words, then 76 after regenerating.
        const indice pris = std::min<indice>(n, 624 - g.mti);
        std::copy_n(g.mt.data() + g.mti, pris, mots);
        g.mti += static_cast<std::int32_t>(pris);
        mots += pris;
        n -= pris;
    }
}

void avancer(generateur& g, indice n) {
    while (n > 0) {
        if (g.mti >= 624) regenerer_mt(g);
        const indice pris = std::min<indice>(n, 624 - g.mti);
        g.mti += static_cast<std::int32_t>(pris);
        n -= pris;
    }
}

double randn(generateur& g) {
    if (g.valeur_disponible) {
        g.valeur_disponible = false;
        return g.autre_valeur;
    }
    double x1, x2, s;
    for (;;) {
        const std::uint32_t mot1 = mot_brut(g);
        const std::uint32_t mot2 = mot_brut(g);
        if (essai_polaire(mot1, mot2, x1, x2, s)) break;
    }
    const double f = facteur_polaire(s);
    // x2 is returned now and x1 by the next call.
    g.autre_valeur = x1 * f;
    g.valeur_disponible = true;
    return x2 * f;
}

}  // namespace simu_qr
