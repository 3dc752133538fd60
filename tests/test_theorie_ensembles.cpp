#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "synthese/lois.hpp"
#include "synthese/simulation.hpp"
#include "theorie/theorie.hpp"

using namespace simu_qr;

namespace {

struct moyennes {
    double moyenne[2];
    double erreur_type[2];
};

// Mean over realisations of the field's node average of Q and of Q², with
// the standard error of each from the spread of the per-realisation averages.
moyennes ensemble(parametres_simulation p, int realisations) {
    double somme[2] = {0, 0}, somme_carres[2] = {0, 0};
    for (int k = 0; k < realisations; ++k) {
        p.graine = 1000 + static_cast<graine_t>(k);
        sorties_memoire s;
        simulation_Qr(p, s);
        const indice n = s.nx * s.ny;
        double a[2] = {0, 0};
        for (indice i = 0; i < n; ++i) {
            a[0] += s.champ[i];
            a[1] += s.champ[i] * s.champ[i];
        }
        for (int m = 0; m < 2; ++m) {
            a[m] /= static_cast<double>(n);
            somme[m] += a[m];
            somme_carres[m] += a[m] * a[m];
        }
    }
    moyennes r{};
    for (int m = 0; m < 2; ++m) {
        r.moyenne[m] = somme[m] / realisations;
        const double variance = (somme_carres[m] - realisations * r.moyenne[m] * r.moyenne[m]) / (realisations - 1);
        r.erreur_type[m] = std::sqrt(variance / realisations);
    }
    return r;
}

}  // namespace

// For every kernel under every law, the ensemble means of Q and Q² agree
// with the binomial formula for the fixed number of draws within 4 standard
// errors; the standard errors themselves are small enough for that to bite.
TEST(TheorieEnsembles, MomentsUnEtDeuxDuChamp) {
    const parametres_loi lois[] = {{1, -0.1, 0.2, 2.0}, {2, 0.5, 0.0, 2.0}, {3, 0.6, 0.0, 2.0}};
    const std::uint32_t formes[][2] = {{2, 0}, {1, 0}, {1, 1}, {3, 0}, {4, 0}};
    for (const auto& forme : formes)
        for (const parametres_loi& loi : lois) {
            const double puissance = preparation_loi(loi, nullptr).puissance;
            const parametres_simulation p{1.0, 1.0, 0.1, 0.0625, loi, puissance, forme[0], forme[1], 0};
            const moyennes e = ensemble(p, 1500);
            for (int m = 0; m < 2; ++m) {
                const double attendu = moment_Q(p, m + 1.0);
                const std::string cas = "motif " + std::to_string(forme[0]) + " angle " +
                                        std::to_string(forme[1]) + " loi " + std::to_string(loi.type_loi) +
                                        " E[Q^" + std::to_string(m + 1) + "] = " + std::to_string(attendu);
                EXPECT_NEAR(e.moyenne[m], attendu, 4 * e.erreur_type[m]) << cas;
                EXPECT_LT(e.erreur_type[m], 0.1 * attendu) << cas;
            }
        }
}
