#pragma once
#include "base/types.hpp"

namespace simu_qr {

// Smallest, mean and largest value of a field; NaN nodes are left out of
// the smallest and the largest, and make the mean NaN.
struct statistiques_champ {
    double min, moyenne, max;
};

// Over the n values of champ, worked out by a team of that many threads (0:
// every core). The mean is the sum formed from the first value to the last,
// one addition after the other, divided by n: a sum in parts would round
// otherwise. The extremes, which do not depend on the order, are found in
// parts beside it.
statistiques_champ statistiques_de(const double* champ, indice n, indice threads);

}  // namespace simu_qr
