#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "synthese/lois.hpp"
#include "synthese/simulation.hpp"
#include "theorie/theorie.hpp"

using namespace simu_qr;

namespace {

// What each realisation gives: the node averages of Q and Q², of Q(u) Q(u + h)
// over the pairs of nodes h apart for two lags, and of the squared means of
// the 4 x 4 boxes.
constexpr int n_mesures = 5;
const char* const noms[n_mesures] = {"E[Q]", "E[Q²]", "E[Q(u) Q(u + (1, 0))]", "E[Q(u) Q(u + (2, 1))]",
                                     "E[M4²]"};
constexpr indice decalages[2][2] = {{1, 0}, {2, 1}};
constexpr indice boite = 4;

struct moyennes {
    double moyenne[n_mesures];
    double erreur_type[n_mesures];
};

void mesurer(const sorties_memoire& s, double a[n_mesures]) {
    double n = static_cast<double>(s.nx * s.ny);
    for (indice i = 0; i < s.nx; ++i)
        for (indice j = 0; j < s.ny; ++j) {
            a[0] += s.Qr(i, j) / n;
            a[1] += s.Qr(i, j) * s.Qr(i, j) / n;
        }
    for (int d = 0; d < 2; ++d) {
        const indice hx = decalages[d][0], hy = decalages[d][1];
        n = static_cast<double>((s.nx - hx) * (s.ny - hy));
        for (indice i = 0; i + hx < s.nx; ++i)
            for (indice j = 0; j + hy < s.ny; ++j) a[2 + d] += s.Qr(i, j) * s.Qr(i + hx, j + hy) / n;
    }
    const indice bx = s.nx / boite, by = s.ny / boite;
    for (indice I = 0; I < bx; ++I)
        for (indice J = 0; J < by; ++J) {
            double M = 0;
            for (indice i = 0; i < boite; ++i)
                for (indice j = 0; j < boite; ++j) M += s.Qr(I * boite + i, J * boite + j) / (boite * boite);
            a[4] += M * M / static_cast<double>(bx * by);
        }
}

// Means over realisations, with the standard error of each from the spread
// of the per-realisation values.
moyennes ensemble(parametres_simulation p, int realisations) {
    double somme[n_mesures] = {}, somme_carres[n_mesures] = {};
    for (int k = 0; k < realisations; ++k) {
        p.graine = 1000 + static_cast<graine_t>(k);
        sorties_memoire s;
        simulation_Qr(p, s);
        double a[n_mesures] = {};
        mesurer(s, a);
        for (int m = 0; m < n_mesures; ++m) {
            somme[m] += a[m];
            somme_carres[m] += a[m] * a[m];
        }
    }
    moyennes r{};
    for (int m = 0; m < n_mesures; ++m) {
        r.moyenne[m] = somme[m] / realisations;
        const double variance = (somme_carres[m] - realisations * r.moyenne[m] * r.moyenne[m]) / (realisations - 1);
        r.erreur_type[m] = std::sqrt(variance / realisations);
    }
    return r;
}

}  // namespace

// For every kernel under every law, on a domain of 1 x 1/2 (17 x 9 nodes),
// the ensemble means agree with the exact expectations for the fixed number
// of draws within 4 standard errors: E[Q] and E[Q²] from the binomial count,
// the pairs and the boxes from the chance that a draw covers both nodes
// (lens areas, turned squares over their angle, the shapers' double
// integrals). The standard errors are small enough for that to bite.
TEST(TheorieEnsembles, UnEtDeuxPointsDuChamp) {
    const parametres_loi lois[] = {{1, -0.1, 0.2, 2.0}, {2, 0.5, 0.0, 2.0}, {3, 0.6, 0.0, 2.0}};
    const std::uint32_t formes[][2] = {{2, 0}, {1, 0}, {1, 1}, {3, 0}, {4, 0}};
    for (const auto& forme : formes)
        for (const parametres_loi& loi : lois) {
            const double puissance = preparation_loi(loi, nullptr).puissance;
            const parametres_simulation p{1.0, 0.5, 0.1, 0.0625, loi, puissance, forme[0], forme[1], 0};
            const moyennes e = ensemble(p, 1500);
            const std::vector<double> paires =
                deux_points_Q(p, {{decalages[0][0] * p.dx, decalages[0][1] * p.dx},
                                  {decalages[1][0] * p.dx, decalages[1][1] * p.dx}});
            const double attendu[n_mesures] = {moment_Q(p, 1.0), moment_Q(p, 2.0), paires[0], paires[1],
                                               moments_boites_attendus(p, 2, {boite})[0]};
            for (int m = 0; m < n_mesures; ++m) {
                const std::string cas = "motif " + std::to_string(forme[0]) + " angle " +
                                        std::to_string(forme[1]) + " loi " + std::to_string(loi.type_loi) + " " +
                                        noms[m] + " = " + std::to_string(attendu[m]);
                EXPECT_NEAR(e.moyenne[m], attendu[m], 4 * e.erreur_type[m]) << cas;
                EXPECT_LT(e.erreur_type[m], 0.1 * attendu[m]) << cas;
            }
        }
}
