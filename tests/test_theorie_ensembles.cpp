#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "synthese/lois.hpp"
#include "synthese/simulation.hpp"
#include "theorie/theorie.hpp"

using namespace simu_qr;

namespace {

// One measure of a realisation (a mean over its nodes, pairs or boxes), and
// the model's expectation of it.
struct mesure {
    std::string nom;
    std::function<double(const sorties_memoire&)> valeur;
    double attendu;
};

// Means over the nodes (i, j) for which garder holds of f(i, j).
double moyenne_noeuds(const sorties_memoire& s, const std::function<bool(indice, indice)>& garder,
                      const std::function<double(indice, indice)>& f) {
    double somme = 0, n = 0;
    for (indice i = 0; i < s.nx; ++i)
        for (indice j = 0; j < s.ny; ++j)
            if (garder(i, j)) {
                somme += f(i, j);
                n += 1;
            }
    return somme / n;
}

bool tous(indice, indice) { return true; }

// The mean of the squared means of the b x b boxes that tile the grid from (0, 0).
double boites(const sorties_memoire& s, indice b) {
    double somme = 0, n = 0;
    for (indice I = 0; I + b <= s.nx; I += b)
        for (indice J = 0; J + b <= s.ny; J += b) {
            double M = 0;
            for (indice i = 0; i < b; ++i)
                for (indice j = 0; j < b; ++j) M += s.Qr(I + i, J + j) / static_cast<double>(b * b);
            somme += M * M;
            n += 1;
        }
    return somme / n;
}

// Runs of seeds 1000, 1001, ...: for each measure the mean over the
// realisations and its standard error from their spread, against the
// expectation within 4 standard errors, which must be below a tenth of it
// for the test to bite (a measure expected to be 0 is held within 4
// standard errors of 0).
void comparer(parametres_simulation p, const options_simulation& options, int realisations,
              const std::vector<mesure>& mesures, const std::string& cas) {
    std::vector<double> somme(mesures.size()), carres(mesures.size());
    for (int k = 0; k < realisations; ++k) {
        p.graine = 1000 + static_cast<graine_t>(k);
        sorties_memoire s;
        simulation_Qr(p, s, options);
        for (std::size_t m = 0; m < mesures.size(); ++m) {
            const double a = mesures[m].valeur(s);
            somme[m] += a;
            carres[m] += a * a;
        }
    }
    for (std::size_t m = 0; m < mesures.size(); ++m) {
        const double moyenne = somme[m] / realisations;
        const double erreur =
            std::sqrt((carres[m] - realisations * moyenne * moyenne) / (realisations - 1) / realisations);
        const std::string nom = cas + " " + mesures[m].nom + " = " + std::to_string(mesures[m].attendu);
        EXPECT_NEAR(moyenne, mesures[m].attendu, 4 * erreur) << nom << ", runs " << moyenne << " ± " << erreur;
        if (mesures[m].attendu != 0) {
            EXPECT_LT(erreur, 0.1 * mesures[m].attendu) << nom;
        }
    }
}

const parametres_loi lois[] = {{1, -0.1, 0.2, 2.0}, {2, 0.5, 0.0, 2.0}, {3, 0.6, 0.0, 2.0}};
const std::uint32_t formes[][2] = {{2, 0}, {1, 0}, {1, 1}, {3, 0}, {4, 0}};

parametres_simulation parametres(double x_max, double y_max, double r_min, double dx, const parametres_loi& loi,
                                 const std::uint32_t forme[2]) {
    return {x_max, y_max, r_min, dx, loi, preparation_loi(loi, nullptr).puissance, forme[0], forme[1], 0};
}

std::string nom_cas(const std::uint32_t forme[2], const parametres_loi& loi) {
    return "motif " + std::to_string(forme[0]) + " angle " + std::to_string(forme[1]) + " loi " +
           std::to_string(loi.type_loi);
}

}  // namespace

// For every kernel under every law, on a domain of 1 x 1/2 (17 x 9 nodes),
// the ensemble means agree with the exact expectations for the fixed number
// of draws: E[Q] and E[Q²] from the binomial count, the pairs and the boxes
// from the chance that a draw covers both nodes (lens areas, turned squares
// over their angle, the shapers' double integrals).
TEST(TheorieEnsembles, UnEtDeuxPointsDuChamp) {
    for (const auto& forme : formes)
        for (const parametres_loi& loi : lois) {
            const parametres_simulation p = parametres(1.0, 0.5, 0.1, 0.0625, loi, forme);
            const auto paire = [](indice hx, indice hy) {
                return [hx, hy](const sorties_memoire& s) {
                    return moyenne_noeuds(s, [&](indice i, indice j) { return i + hx < s.nx && j + hy < s.ny; },
                                          [&](indice i, indice j) { return s.Qr(i, j) * s.Qr(i + hx, j + hy); });
                };
            };
            const std::vector<double> QQ = deux_points_Q(p, {{p.dx, 0}, {2 * p.dx, p.dx}});
            comparer(p, {}, 1500,
                     {{"E[Q]", [](const sorties_memoire& s) {
                           return moyenne_noeuds(s, tous, [&](indice i, indice j) { return s.Qr(i, j); });
                       }, moment_Q(p, 1.0)},
                      {"E[Q²]", [](const sorties_memoire& s) {
                           return moyenne_noeuds(s, tous, [&](indice i, indice j) { return s.Qr(i, j) * s.Qr(i, j); });
                       }, moment_Q(p, 2.0)},
                      {"E[Q(u) Q(u + (1, 0))]", paire(1, 0), QQ[0]},
                      {"E[Q(u) Q(u + (2, 1))]", paire(2, 1), QQ[1]},
                      {"E[M4²]", [](const sorties_memoire& s) { return boites(s, 4); },
                       moments_boites_attendus(p, 2, {4})[0]}},
                     nom_cas(forme, loi));
        }
}

// Periodic runs of every kernel under every law. On a torus of 1 x 1 (16 x
// 16 nodes), where pulses up to the period reach a node through two images
// of its lag, the pairs taken around the torus at (1, 0) and at half the
// period (8, 3) and the 4 x 4 boxes agree with the model; the field is
// stationary across its seams: pairs across the seam x = 1 ≡ 0 (and y) have
// the same mean as those inside, and nodes on the grid's edges the same
// mean as those of its centre (and as the model's E[Q]), each
// realisation's difference within 4 standard errors of 0. On a torus of 1/2 x 1/4 (8 x 4 nodes), which cuts
// every pulse above 1/4, E[Q] and E[Q²] of every kernel, and the pairs of
// axis squares, agree with the model of the cut shapes.
TEST(TheorieEnsembles, ChampsPeriodiques) {
    options_simulation tore;
    tore.periodique = true;
    const auto paire = [](indice hx, indice hy, int ou) {
        // ou: 0 every pair around the torus, 1 those across the seam, -1 those inside.
        return [hx, hy, ou](const sorties_memoire& s) {
            return moyenne_noeuds(
                s,
                [&](indice i, indice j) {
                    const bool couture = i + hx >= s.nx || j + hy >= s.ny;
                    return ou == 0 || (ou > 0) == couture;
                },
                [&](indice i, indice j) { return s.Qr(i, j) * s.Qr((i + hx) % s.nx, (j + hy) % s.ny); });
        };
    };
    const auto bord = [](const sorties_memoire& s, indice i, indice j) {
        return i == 0 || j == 0 || i == s.nx - 1 || j == s.ny - 1;
    };
    const auto centre = [](const sorties_memoire& s, indice i, indice j) {
        return 2 * i + 2 >= s.nx && 2 * i <= s.nx && 2 * j + 2 >= s.ny && 2 * j <= s.ny;
    };
    const auto Q = [](const sorties_memoire& s) {
        return [&s](indice i, indice j) { return s.Qr(i, j); };
    };
    const auto Q2 = [](const sorties_memoire& s) {
        return [&s](indice i, indice j) { return s.Qr(i, j) * s.Qr(i, j); };
    };
    for (const auto& forme : formes)
        for (const parametres_loi& loi : lois) {
            const parametres_simulation p = parametres(1.0, 1.0, 0.1, 0.0625, loi, forme);
            const std::vector<double> QQ = deux_points_Q(p, {{p.dx, 0}, {8 * p.dx, 3 * p.dx}}, true);
            const auto ecart = [](auto a, auto b) { return [a, b](const sorties_memoire& s) { return a(s) - b(s); }; };
            comparer(p, tore, 1500,
                     {{"E[Q]", [&](const sorties_memoire& s) { return moyenne_noeuds(s, tous, Q(s)); },
                       moment_Q(p, 1.0, true)},
                      {"E[Q²]", [&](const sorties_memoire& s) { return moyenne_noeuds(s, tous, Q2(s)); },
                       moment_Q(p, 2.0, true)},
                      {"E[Q(u) Q(u + (1, 0))]", paire(1, 0, 0), QQ[0]},
                      {"E[Q(u) Q(u + (8, 3))]", paire(8, 3, 0), QQ[1]},
                      {"E[M4²]", [](const sorties_memoire& s) { return boites(s, 4); },
                       moments_boites_attendus(p, 2, {4}, true)[0]},
                      {"across the seam less inside, (1, 0)", ecart(paire(1, 0, 1), paire(1, 0, -1)), 0.0},
                      {"across the seam less inside, (0, 1)", ecart(paire(0, 1, 1), paire(0, 1, -1)), 0.0},
                      {"E[Q] on the edges", [&](const sorties_memoire& s) {
                           return moyenne_noeuds(s, [&](indice i, indice j) { return bord(s, i, j); }, Q(s));
                       }, moment_Q(p, 1.0, true)},
                      {"edges less centre", [&](const sorties_memoire& s) {
                           return moyenne_noeuds(s, [&](indice i, indice j) { return bord(s, i, j); }, Q(s)) -
                                  moyenne_noeuds(s, [&](indice i, indice j) { return centre(s, i, j); }, Q(s));
                       }, 0.0}},
                     "torus 1 x 1, " + nom_cas(forme, loi));

            const parametres_simulation c = parametres(0.5, 0.25, 0.1, 0.0625, loi, forme);
            std::vector<mesure> coupees{
                {"E[Q]", [&](const sorties_memoire& s) { return moyenne_noeuds(s, tous, Q(s)); },
                 moment_Q(c, 1.0, true)},
                {"E[Q²]", [&](const sorties_memoire& s) { return moyenne_noeuds(s, tous, Q2(s)); },
                 moment_Q(c, 2.0, true)}};
            if (forme[0] == 1 && forme[1] == 0) {
                const std::vector<double> QC = deux_points_Q(c, {{c.dx, 0}, {4 * c.dx, c.dx}}, true);
                coupees.push_back({"E[Q(u) Q(u + (1, 0))]", paire(1, 0, 0), QC[0]});
                coupees.push_back({"E[Q(u) Q(u + (4, 1))]", paire(4, 1, 0), QC[1]});
            }
            comparer(c, tore, 4000, coupees, "torus 1/2 x 1/4, " + nom_cas(forme, loi));
        }
}

// Divided by its exact E[Q], the field has mean 1 for every kernel and law,
// on the plane and on tori that hold or cut the pulses.
TEST(TheorieEnsembles, MoyenneUn) {
    const struct {
        double x_max, y_max;
        bool periodique;
    } domaines[] = {{1.0, 0.5, false}, {1.0, 1.0, true}, {0.5, 0.25, true}};
    for (const auto& d : domaines)
        for (const auto& forme : formes)
            for (const parametres_loi& loi : lois) {
                const parametres_simulation p = parametres(d.x_max, d.y_max, 0.1, 0.0625, loi, forme);
                options_simulation o;
                o.periodique = d.periodique;
                o.diviseur = moment_Q(p, 1.0, d.periodique);
                comparer(p, o, 1500,
                         {{"E[Q / E[Q]]", [](const sorties_memoire& s) {
                               return moyenne_noeuds(s, tous, [&](indice i, indice j) { return s.Qr(i, j); });
                           }, 1.0}},
                         std::string(d.periodique ? "torus " : "plane ") + std::to_string(d.x_max) + " x " +
                             std::to_string(d.y_max) + ", " + nom_cas(forme, loi));
            }
}
