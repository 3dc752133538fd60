#pragma once
#include <array>
#include <cmath>
#include <cstdint>

#include "base/types.hpp"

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

// The next state word, not yet tempered.
inline std::uint32_t mot_brut(generateur& g) {
    if (g.mti >= 624) regenerer_mt(g);
    return g.mt[static_cast<std::size_t>(g.mti++)];
}

inline std::uint32_t mot_suivant(generateur& g) { return temperer(mot_brut(g)); }

// Exactly y·2^-32: y has at most 32 significant bits, so the product is exact
// whatever the byte order of a double.
inline double uniforme(std::uint32_t mot) { return static_cast<double>(mot) * 0x1p-32; }

// The same value through a signed conversion, which vector units have:
// every step is exact.
inline double uniforme_signee(std::uint32_t mot) {
    return (static_cast<double>(static_cast<std::int32_t>(mot ^ 0x80000000u)) + 2147483648.0) * 0x1p-32;
}

inline double randu(generateur& g) { return uniforme(mot_suivant(g)); }

// The next n state words, not yet tempered, consumed exactly as n calls of
// mot_suivant would: other threads can temper them later.
void mots_bruts(generateur& g, std::uint32_t* mots, indice n);

// Passes over the next n words as n draws would, regenerating where they
// would: a cursor placed further on in the same stream.
void avancer(generateur& g, indice n);

// State word 0, exactly, as a double.
inline double get_mt(const generateur& g) { return static_cast<double>(g.mt[0]); }

// One attempt of Marsaglia's polar method on two untempered words, taken
// whether accepted or not: x1 and x2 in [-1, 1), accepted when s = x1² + x2²
// lies in (0, 1).
// Written so that loops of attempts become vector operations.
inline bool essai_polaire(std::uint32_t mot1, std::uint32_t mot2, double& x1, double& x2,
                          double& s) {
    x1 = 2.0 * uniforme_signee(temperer(mot1)) - 1.0;
    x2 = 2.0 * uniforme_signee(temperer(mot2)) - 1.0;
    s = x1 * x1 + x2 * x2;
    return (s < 1.0) & (s != 0.0);  // s = 0 would give 0·Inf = NaN deviates
}

// The factor that turns x1 or x2 into a standard normal deviate, from s and
// log(s): apart, the logarithms of many attempts can be taken one after the
// other and the rest worked out as vector operations.
inline double facteur_polaire(double s, double log_s) { return std::sqrt((log_s * -2.0) / s); }
inline double facteur_polaire(double s) { return facteur_polaire(s, std::log(s)); }

// Standard normal deviate, Marsaglia's polar method; keeps the second deviate.
double randn(generateur& g);

// Whether the next randn returns a kept deviate without drawing.
inline bool deviate_gardee(const generateur& g) { return g.valeur_disponible; }

// Leaves g as randn leaves it once the pair whose first deviate is x1 has
// been used: x1 kept when garder, spent otherwise.
inline void apres_paire(generateur& g, double x1, bool garder) {
    g.autre_valeur = x1;
    g.valeur_disponible = garder;
}

}  // namespace simu_qr
