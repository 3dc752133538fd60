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

struct extremes {
    double min = std::nan(""), max = std::nan("");

    void ajouter(double v) {
        min = plus_petit(min, v);
        max = plus_grand(max, v);
    }
};

}  // namespace

statistiques_champ statistiques_de(const double* champ, indice n, indice threads) {
    equipe e(threads_effectifs(threads));
    const indice parts = e.parts();
    std::vector<extremes> par_part(static_cast<std::size_t>(parts));
    double somme = 0.0;
    // Task 0, the sum, is taken first and takes longest: it finds the
    // extremes of the first part on the way, in the one pass over memory a
    // team of one then makes.
    e.executer(parts, [&](indice q) {
        extremes& x = par_part[static_cast<std::size_t>(q)];
        const indice debut = n * q / parts, fin = n * (q + 1) / parts;
        if (q > 0) {
            for (indice k = debut; k < fin; ++k) x.ajouter(champ[k]);
            return;
        }
        for (indice k = 0; k < fin; ++k) {
            somme += champ[k];
            x.ajouter(champ[k]);
        }
        for (indice k = fin; k < n; ++k) somme += champ[k];
    });
    extremes tout;
    for (const extremes& x : par_part) {
        tout.min = plus_petit(tout.min, x.min);
        tout.max = plus_grand(tout.max, x.max);
    }
    return {tout.min, somme / static_cast<double>(n), tout.max};
}

}  // namespace simu_qr
