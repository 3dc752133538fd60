#pragma once
#include <cstdint>

#include "synthese/lois.hpp"
#include "synthese/simulation.hpp"
#include "base/types.hpp"

namespace simu_qr {

enum class classe_tableau {
    double_,
    single_,
    int8,
    uint8,
    int16,
    uint16,
    int32,
    uint32,
    int64,
    uint64,
    logique,
    autre,  // char, cell, struct, function handle, …: refused
};

// What the checks need of one host array: its size as the host reports it,
// its class and its real elements in storage order.
struct vue_tableau {
    std::uint64_t m = 0;
    std::uint64_t n = 0;
    classe_tableau classe = classe_tableau::double_;
    bool complexe = false;
    bool creux = false;
    const void* donnees = nullptr;
};

// Element k converted exactly to double (integer classes beyond 2^53 round).
double element_reel(const vue_tableau& v, std::uint64_t k);

// The seed from a double: plain truncation within the unsigned range;
// outside it, the conversion each build documents.
graine_t conversion_graine(double v);

// The seed from element 0, read according to the array's class.
graine_t lecture_graine(const vue_tableau& v);

// Checks the counts and the nine inputs in their fixed order and fills the
// parameters of a run; throws erreur_simu with the first failure's message.
// The convergence warning goes to avertir, and the checks go on.
parametres_simulation verification_entrees(int nlhs, int nrhs, const vue_tableau* entrees,
                                           const puits_avertissement& avertir);

}  // namespace simu_qr
