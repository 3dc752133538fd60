#pragma once
#include <cerrno>
#include <cstdlib>

#include "base/types.hpp"
#include "synthese/ressources.hpp"

namespace simu_qr {

// More threads than this only cost memory and start-up time, and a count in
// the thousands can keep a machine from forking for seconds.
inline constexpr indice threads_par_coeur_max = 4;

inline indice plafond_threads() { return threads_par_coeur_max * coeurs_disponibles(); }

// SIMU_QR_THREADS for the extension, whose nine inputs leave no room for a
// thread count: unset or not a count gives 0, every core; a count above the
// ceiling is brought down to it (the field does not depend on it).
inline indice threads_environnement(const char* texte, indice plafond) {
    if (!texte || !*texte) return 0;
    char* fin = nullptr;
    errno = 0;
    const long long n = std::strtoll(texte, &fin, 10);
    if (*fin != '\0' || n < 0) return 0;
    if (errno == ERANGE || n > plafond) return plafond;
    return static_cast<indice>(n);
}

}  // namespace simu_qr
