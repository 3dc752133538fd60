#pragma once
#include <cstddef>
#include <cstdint>

namespace simu_qr {

// Counts, grid sizes and indices: signed, of the build's pointer width
// (32 bits in a 32-bit build, 64 in a 64-bit build).
using indice = std::ptrdiff_t;

// The seed as the caller gives it: unsigned, of the same width; the generator
// uses its low 32 bits.
using graine_t = std::size_t;

static_assert(sizeof(indice) == sizeof(void*), "indice must have the pointer's width");
static_assert(sizeof(graine_t) == sizeof(indice), "graine_t must have the width of indice");

}  // namespace simu_qr
