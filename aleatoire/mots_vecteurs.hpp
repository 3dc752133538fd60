#pragma once
// The generator's words on vector registers, for the draws' intrinsics
// paths: tempering and uniform deviates, the very values of temperer and
// uniforme_signee lane by lane.
#include <cstdint>

#include "base/cibles.hpp"

#if defined(SIMU_QR_INTRINSEQUES_AVX2)
// GCC 12's AVX-512 shifts and conversions start from an undefined
// register, of which GCC then warns (fixed in GCC 13).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace simu_qr {

// temperer's steps on every lane of a register of words, in place: GCC's
// vector types, inlined into the callers' AVX2 or AVX-512 code.
template <class Mots>
__attribute__((always_inline)) inline void temperer_vecteur(Mots& y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
}

SIMU_QR_CIBLE_AVX2 inline __m256i temperer_8(__m256i y) {
    std::uint32_t __attribute__((vector_size(32))) mots = reinterpret_cast<decltype(mots)>(y);
    temperer_vecteur(mots);
    return reinterpret_cast<__m256i>(mots);
}

SIMU_QR_CIBLE_AVX512 inline __m512i temperer_16(__m512i y) {
    std::uint32_t __attribute__((vector_size(64))) mots = reinterpret_cast<decltype(mots)>(y);
    temperer_vecteur(mots);
    return reinterpret_cast<__m512i>(mots);
}

// Eight words' deviates: the exact conversion of unsigned words gives
// uniforme_signee's value, mot·2^-32.
SIMU_QR_CIBLE_AVX512 inline __m512d uniformes_8(__m256i mots) {
    return _mm512_mul_pd(_mm512_cvtepu32_pd(mots), _mm512_set1_pd(0x1p-32));
}

}  // namespace simu_qr
#endif
