#pragma once
#include <array>
#include <cmath>
#include <cstdint>

#include "synthese/types.hpp"

namespace simu_qr {

// MT19937 on 32-bit words, with the polar-method Gaussian generator's kept
// deviate beside it. One record per run, so that runs are re-entrant.
struct generateur {
    std::array<std::uint32_t, 624> mt{};
    std::int32_t mti = 624;
    double autre_valeur = 0.0;
    bool valeur_disponible = false;
};

// Seeds with the low 32 bits of graine and empties the kept Gaussian deviate,
// so that a seeded stream never depends on what ran before.
void rand_init(generateur& g, graine_t graine);

// Regenerates the 624 words in place.
void regenerer_mt(generateur& g);

inline std::uint32_t temperer(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

inline std::uint32_t mot_suivant(generateur& g) {
    if (g.mti >= 624) regenerer_mt(g);
    return temperer(g.mt[static_cast<std::size_t>(g.mti++)]);
}

// Exactly y·2^-32: y has at most 32 significant bits, so the product is exact
// whatever the byte order of a double.
inline double uniforme(std::uint32_t mot) { return static_cast<double>(mot) * 0x1p-32; }

inline double randu(generateur& g) { return uniforme(mot_suivant(g)); }

// The next n state words, not yet tempered, consumed exactly as n calls of
// mot_suivant would: other threads can temper them later.
void mots_bruts(generateur& g, std::uint32_t* mots, indice n);

// State word 0, exactly, as a double.
inline double get_mt(const generateur& g) { return static_cast<double>(g.mt[0]); }

// Marsaglia's polar method: the first accepted pair of the stream, x1 and x2
// in [-1, 1), with s = x1² + x2² in (0, 1).
void paire_polaire(generateur& g, double& x1, double& x2, double& s);

// The factor that turns x1 or x2 into a standard normal deviate.
inline double facteur_polaire(double s) { return std::sqrt((std::log(s) * -2.0) / s); }

// Standard normal deviate, Marsaglia's polar method; keeps the second deviate.
double randn(generateur& g);

}  // namespace simu_qr
