#pragma once
// Generators that deliver chosen words, for tests of what a given stream gives.
#include <cstdint>
#include <vector>

#include "aleatoire/generateur.hpp"

namespace simu_qr {

// Inverse of the tempering, to place chosen output words in the state.
inline std::uint32_t detemperer(std::uint32_t y) {
    const auto droite = [](std::uint32_t v, int s) {
        std::uint32_t x = v;
        for (int k = 0; k < 32; k += s) x = v ^ (x >> s);
        return x;
    };
    const auto gauche = [](std::uint32_t v, int s, std::uint32_t masque) {
        std::uint32_t x = v;
        for (int k = 0; k < 32; k += s) x = v ^ ((x << s) & masque);
        return x;
    };
    y = droite(y, 18);
    y = gauche(y, 15, 0xefc60000u);
    y = gauche(y, 7, 0x9d2c5680u);
    return droite(y, 11);
}

// A generator whose next output words are mots (at most 624 of them).
inline void placer_mots(generateur& g, const std::vector<std::uint32_t>& mots) {
    for (std::size_t k = 0; k < mots.size(); ++k) g.mt[k] = detemperer(mots[k]);
    g.mti = 0;
}

}  // namespace simu_qr
