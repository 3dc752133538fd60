#pragma once
#include "synthese/simulation.hpp"

namespace simu_qr {

// The run step by step on whole arrays, on the calling thread: the pulse
// list for every draw, then the outputs, the multiplier array, the
// accumulation and the normalisation. The plain form that simulation_Qr must
// match bit for bit, for the tests and the benchmarks; no limit on memory
// beyond what the allocations allow. periodique and diviseur as in
// options_simulation.
bilan_simulation simulation_reference(const parametres_simulation& p, sorties& s, bool periodique = false,
                                      double diviseur = 1.0);

}  // namespace simu_qr
