#include "synthese/statistiques.hpp"

#include <cmath>
#include <vector>

#include "synthese/equipe.hpp"

namespace simu_qr {

namespace {

// NaN left out; of two equal values (0 and -0) the first kept: the pick of
// std::fmin and std::fmax depends on whether the compiler inlines them,
// which in parts would change the bits. Fields never hold -0 (every W is
// positive or zero), so the printed values are those of one plain pass.
inline double plus_petit(double a, double b) { return b < a || std::isnan(a) ? b : a; }
inline double plus_grand(double a, double b) { return b > a || std::isnan(a) ? b : a; }

// A part's extremes from infinities, so that a NaN, never smaller nor
// larger, is left out with no test of its own; a part with no value but NaN
// ends with min > max, which gives NaN, as plus_petit and plus_grand give
// from NaN on. Of equal values the first is kept, as they keep it.
struct extremes {
    double min = HUGE_VAL, max = -HUGE_VAL;

    void ajouter(double v) {
        min = v < min ? v : min;
        max = v > max ? v : max;
    }
    double plus_petite() const { return min > max ? std::nan("") : min; }
    double plus_grande() const { return min > max ? std::nan("") : max; }
};

}  // namespace

statistiques_champ statistiques_de(const double* champ, indice n, indice threads) {
    equipe e(threads_effectifs(threads));
    const indice parts = e.parts();
    std::vector<extremes> par_part(static_cast<std::size_t>(parts));
    double somme = 0.0;
    // Task 0, the sum, is taken first and takes longest: it finds the
    // extremes of the first part on the way, in the one pass over memory a
    // team of one then makes. Sum and extremes are formed in locals and
    // stored once (with the extremes from infinities, one thread, 4096²:
    // 93 ms -> 29 ms; 15 threads, the sum alone: 24 -> 20 ms).
    e.executer(parts, [&](indice q) {
        const indice debut = n * q / parts, fin = n * (q + 1) / parts;
        extremes x;
        if (q > 0) {
            for (indice k = debut; k < fin; ++k) x.ajouter(champ[k]);
        } else {
            double s = 0.0;
            for (indice k = 0; k < fin; ++k) {
                s += champ[k];
                x.ajouter(champ[k]);
            }
            for (indice k = fin; k < n; ++k) s += champ[k];
            somme = s;
        }
        par_part[static_cast<std::size_t>(q)] = x;
    });
    double min = std::nan(""), max = std::nan("");
    for (const extremes& x : par_part) {
        min = plus_petit(min, x.plus_petite());
        max = plus_grand(max, x.plus_grande());
    }
    return {min, somme / static_cast<double>(n), max};
}

}  // namespace simu_qr
