#pragma once
#include <vector>

#include "base/types.hpp"
#include "synthese/impulsions.hpp"

namespace simu_qr {

// The float64 fields of a catalogue's records, in their order; the
// orientation only where the pulses are turned squares.
inline std::vector<const char*> champs_catalogue(bool orientation) {
    if (orientation) return {"x", "y", "taille", "orientation", "W"};
    return {"x", "y", "taille", "W"};
}

// A batch's m pulses appended to r as records, one after the other; theta
// (the turned squares' orientations) null when the records have none.
inline void ajouter_enregistrements(std::vector<double>& r, const impulsion* p, const double* W,
                                    const double* theta, indice m) {
    for (indice k = 0; k < m; ++k) {
        r.insert(r.end(), {p[k].x, p[k].y, p[k].taille});
        if (theta) r.push_back(theta[k]);
        r.push_back(W[k]);
    }
}

}  // namespace simu_qr
