// The model on a torus: hand-worked values where the shapes lie within one
// period or cover all of it, closed forms and an independent quadrature
// where one period cuts them, and a Monte Carlo of the geometry itself
// (std::mt19937) for the turned squares and the shapers. Ensembles of
// periodic runs against them are in tests/test_theorie_ensembles.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <algorithm>
#include <tuple>
#include <stdexcept>
#include <string>
#include <vector>

#include "synthese/erreur.hpp"
#include "synthese/lois.hpp"
#include "theorie/theorie.hpp"

using namespace simu_qr;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double pi_code = 3.14159265358979;
constexpr double demi_cote = 0.35355339059327;

parametres_simulation parametres(double x_max, double y_max, double r_min, double dx, parametres_loi loi,
                                 std::uint32_t motif, std::uint32_t angle = 0) {
    return {x_max, y_max, r_min, dx, loi, preparation_loi(loi, nullptr).puissance, motif, angle, 1};
}

// The run's count of draws on a torus: the domain alone.
double tirages(const parametres_simulation& p) {
    const double K = 1 / (p.r_min * p.r_min) - 1;
    return std::trunc(2 * p.parametres_loi.densite / pi_code * K * p.x_max * p.y_max + 0.5);
}

// E[W] of the three laws.
double moyenne(const parametres_loi& loi) {
    if (loi.type_loi == 1) return std::exp(loi.p1 + loi.p2 / 2);
    if (loi.type_loi == 2) return 1.0;
    return loi.p1;
}

// Simpson's rule with n intervals.
double simpson(const std::function<double(double)>& f, double a, double b, int n = 1 << 14) {
    const double h = (b - a) / n;
    double s = f(a) + f(b);
    for (int k = 1; k < n; ++k) s += (k % 2 ? 4 : 2) * f(a + k * h);
    return s * h / 3;
}

// The disc of radius R within [-a, a] x [-b, b]: the disc less the
// circular segments beyond each side, the whole rectangle once R reaches
// its corner.
double disque_dans_rectangle(double R, double a, double b) {
    if (R * R >= a * a + b * b) return 4 * a * b;
    double A = pi * R * R;
    for (double e : {a, b})
        if (R > e) A -= 2 * (R * R * std::acos(e / R) - e * std::sqrt(R * R - e * e));
    return A;
}

const parametres_loi lois[] = {{1, -0.1, 0.2, 2.0}, {2, 0.5, 0.0, 2.0}, {3, 0.6, 0.0, 2.0}};

}  // namespace

// A torus of 2 x 1 holds every pulse whole: a node is covered with
// P1 = 2 |S| ln(1/r) / (K x_max y_max), so E[Q] = r^-p (1 + P1 (m - 1))^n
// with the torus's own n, and the exponents are the plane's. Nodes half a
// period apart along both axes, h = (1, 1/2), are beyond every pulse's
// reach through each image: each draw covers one or the other, and
// E[Q(u) Q(v)] = r^-2p (1 + 2 P1 (m - 1))^n.
TEST(TheorieTore, UnToreQuiTientChaqueImpulsion) {
    const struct {
        std::uint32_t motif, angle;
        double aire;
    } formes[] = {{1, 0, 1.0}, {1, 1, 4 * demi_cote * demi_cote}, {2, 0, pi / 4}};
    for (const auto& f : formes)
        for (const parametres_loi& loi : lois) {
            const parametres_simulation p = parametres(2, 1, 0.1, 0.05, loi, f.motif, f.angle);
            const std::string cas = "motif " + std::to_string(f.motif) + " angle " + std::to_string(f.angle) +
                                    " loi " + std::to_string(loi.type_loi);
            const double n = tirages(p), P1 = 2 * f.aire * std::log(10.0) / (99 * 2);
            const theorie_champ t = theorie(p, {2.0, 3.0}, true), plan = theorie(p, {2.0, 3.0});
            EXPECT_EQ(t.n_tirages, n) << cas;
            EXPECT_NEAR(t.lambda, n * P1, 1e-13 * n * P1) << cas;
            const double E = std::pow(0.1, -p.puissance) * std::pow(1 + P1 * (moyenne(loi) - 1), n);
            EXPECT_NEAR(t.esperance_Q, E, 1e-12 * E) << cas;
            EXPECT_NEAR(moment_Q(p, 1.0, true), E, 1e-12 * E) << cas;
            const double loin =
                std::pow(0.1, -2 * p.puissance) * std::pow(1 + 2 * P1 * (moyenne(loi) - 1), n);
            EXPECT_NEAR(deux_points_Q(p, {{1.0, 0.5}}, true)[0], loin, 1e-12 * loin) << cas;
            for (std::size_t k = 0; k < 2; ++k) {
                EXPECT_EQ(t.ordres[k].K, plan.ordres[k].K) << cas;
                EXPECT_EQ(t.ordres[k].moment_fini, plan.ordres[k].moment_fini) << cas;
            }
            EXPECT_EQ(t.q_D, plan.q_D) << cas;
        }
}

// A torus far smaller than the smallest pulse: every draw covers every node
// whole, for squares turned or not and discs, so Q = r^-p times the
// product of all n multipliers, and a pair of nodes, or the mean of all of
// them, is Q itself: E[Q] = r^-p m^n, E[Q(u) Q(v)] = E[M²] = r^-2p E[W²]^n.
// For the shapers each weight is that at a displacement below 0.056 from a
// centre with t >= 1/2: E[Q] lies between the moments at the weights there.
TEST(TheorieTore, UnTorePlusPetitQueLesImpulsions) {
    for (const parametres_loi& l : lois) {
        parametres_loi loi = l;
        loi.densite = 300;  // 3 draws on 0.05 x 0.1 with r_min = 1/2
        for (const std::uint32_t forme : {0u, 1u, 2u, 3u, 4u}) {
            const std::uint32_t motif = forme <= 1 ? 1 : forme, angle = forme == 1 ? 1 : 0;
            const parametres_simulation p = parametres(0.05, 0.1, 0.5, 0.05, loi, motif, angle);
            const std::string cas = "noyau " + std::to_string(forme) + " loi " + std::to_string(loi.type_loi);
            const double n = tirages(p);
            ASSERT_EQ(n, 3);
            const theorie_champ t = theorie(p, {}, true);
            const double norme = std::pow(0.5, -p.puissance);
            if (forme <= 2) {
                EXPECT_NEAR(t.lambda, n, 1e-12) << cas;
                EXPECT_NEAR(t.esperance_Q, norme * std::pow(moyenne(loi), n), 1e-12 * t.esperance_Q) << cas;
            } else if (loi.type_loi == 3) {
                const auto w = [&](double s) {
                    if (forme == 3) return std::pow(std::cos(pi_code * s), 2);
                    return std::exp(1 - 1 / (1.000000000001 - 16 * std::pow(s, 4)));
                };
                const double s_max = std::hypot(0.025, 0.05) / 0.5;
                EXPECT_GT(t.esperance_Q, norme * std::pow(std::pow(0.6, w(0)), n)) << cas;
                EXPECT_LT(t.esperance_Q, norme * std::pow(std::pow(0.6, w(s_max)), n)) << cas;
            }
            if (forme == 0) {
                const double m2 = loi.type_loi == 1 ? std::exp(2 * loi.p1 + 2 * loi.p2)
                                  : loi.type_loi == 2 ? 1.5 * 1.5 / 2 : 0.36;
                const double E2 = norme * norme * std::pow(m2, n);
                EXPECT_NEAR(deux_points_Q(p, {{0.007, 0.013}}, true)[0], E2, 1e-12 * E2) << cas;
                EXPECT_NEAR(moments_boites_attendus(p, 2, {1}, true)[0], E2, 1e-12 * E2) << cas;
            }
        }
    }
}

// One period cuts the larger pulses. Axis squares on 1/2 x 1/4 with
// r_min = 1/10: ∫ 2 t^-3 min(t, 1/2) min(t, 1/4) dt = 2 ln(2.5) + 1 + 3/8
// by hand; discs on 1/2 x 0.3 and 0.3 x 0.7 against Simpson's rule over
// the disc less its segments beyond the period's sides. lambda is n / (K A)
// times the integral, and E[Q] the binomial mean with that chance.
TEST(TheorieTore, ImpulsionsCoupeesParLaPeriode) {
    const parametres_loi loi{3, 0.6, 0.0, 2.0};
    const auto verifier = [&](const parametres_simulation& p, double integrale, const std::string& cas) {
        const double K = 1 / (p.r_min * p.r_min) - 1, n = tirages(p);
        const double P1 = integrale / (K * p.x_max * p.y_max);
        const theorie_champ t = theorie(p, {}, true);
        EXPECT_NEAR(t.lambda, n * P1, 1e-9 * n * P1) << cas;
        const double E = std::pow(p.r_min, -p.puissance) * std::pow(1 + P1 * (0.6 - 1), n);
        EXPECT_NEAR(t.esperance_Q, E, 1e-9 * E) << cas;
    };
    verifier(parametres(0.5, 0.25, 0.1, 0.05, loi, 1), 2 * std::log(2.5) + 1 + 0.375, "squares");
    for (const auto& [x, y, r] : {std::tuple{0.5, 0.3, 0.1}, std::tuple{0.3, 0.7, 0.05}}) {
        // The integrand has kinks at t = 2a, 2b and 2|(a, b)|: Simpson on each piece.
        const double a = x / 2, b = y / 2;
        std::vector<double> bornes{r, 1.0};
        for (double t : {2 * a, 2 * b, 2 * std::hypot(a, b)})
            if (t > r && t < 1) bornes.push_back(t);
        std::sort(bornes.begin(), bornes.end());
        double integrale = 0;
        for (std::size_t k = 1; k < bornes.size(); ++k)
            integrale += simpson([&](double t) { return 2 / (t * t * t) * disque_dans_rectangle(t / 2, a, b); },
                                 bornes[k - 1], bornes[k]);
        verifier(parametres(x, y, r, 0.05, loi, 2), integrale, "discs " + std::to_string(x) + " x " + std::to_string(y));
    }
}

// Turned squares and the shapers cut by a period of 1/2 x 1/4, against a
// Monte Carlo of the draws' geometry: sizes with 1/t² uniform, angles
// uniform, displacements uniform over one period; 4 10^6 draws of
// std::mt19937, within 4 standard errors of the mean weight of
// E[W^w] - 1 (law 3: W0^w - 1), which gives E[Q] through
// r^-p (1 + that mean)^n.
TEST(TheorieTore, CoupeesSelonLaGeometrieDesTirages) {
    const parametres_loi loi{3, 0.5, 0.0, 2.0};
    for (const std::uint32_t forme : {1u, 3u, 4u}) {
        const parametres_simulation p = parametres(0.5, 0.25, 0.1, 0.05, loi, forme == 1 ? 1 : forme, forme == 1);
        const double K = 1 / (p.r_min * p.r_min) - 1;
        std::mt19937 mt(12345);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        double somme = 0, carres = 0;
        const int N = 4000000;
        for (int k = 0; k < N; ++k) {
            const double t = 1 / std::sqrt(1 + u(mt) * K), theta = 2 * pi * u(mt);
            const double zx = (u(mt) - 0.5) * 0.5, zy = (u(mt) - 0.5) * 0.25;
            double w = 0;
            if (forme == 1) {
                const double e = demi_cote * t, c = std::cos(theta), s = std::sin(theta);
                w = std::fabs(c * zx + s * zy) <= e && std::fabs(-s * zx + c * zy) <= e;
            } else if (const double s = std::hypot(zx, zy) / t; s < 0.5) {
                w = forme == 3 ? std::pow(std::cos(pi_code * s), 2)
                               : std::exp(1 - 1 / (1.000000000001 - 16 * std::pow(s, 4)));
            }
            const double g = std::pow(0.5, w) - 1;
            somme += g;
            carres += g * g;
        }
        const double moyenne_g = somme / N, erreur = std::sqrt((carres / N - moyenne_g * moyenne_g) / N);
        const double n = tirages(p), norme = std::pow(0.1, -p.puissance);
        const double E = theorie(p, {}, true).esperance_Q;
        const double moyenne_theorie = std::pow(E / norme, 1 / n) - 1;
        EXPECT_NEAR(moyenne_theorie, moyenne_g, 4 * erreur) << "noyau " << forme;
        EXPECT_LT(erreur, 2e-3 * std::fabs(moyenne_g)) << "noyau " << forme;
    }
}

// Two nodes on a torus: h, -h and h plus whole periods are one lag, and on
// a square torus h and its transpose. Axis squares on a 1/2 x 1/4 torus at
// h = (1/4, 0), half the period along x, by hand: both images of h lie 1/4
// away, so the centres covering both nodes span 2 (t - 1/4) along x up to
// t = 1/2 and the whole period beyond, and min(t, 1/4) along y:
// ∫ 2 t^-3 fx fy dt = 0.875, and under law 3 E[Q(u) Q(v)] =
// r^-2p (1 + (2 P1 (m - 1) KA + 0.875 (m - 1)²) / KA)^n.
TEST(TheorieTore, DeuxPointsEtImages) {
    for (const std::uint32_t forme : {0u, 1u, 2u, 3u, 4u}) {
        const parametres_simulation p =
            parametres(1.5, 1.5, 0.1, 0.05, lois[0], forme <= 1 ? 1 : forme, forme == 1 ? 1 : 0);
        const std::vector<double> v =
            deux_points_Q(p, {{0.6, 0.2}, {-0.6, -0.2}, {2.1, -2.8}, {0.2, 0.6}, {0.6, 1.3}}, true);
        const std::string cas = "noyau " + std::to_string(forme);
        EXPECT_NEAR(v[1], v[0], 1e-13 * v[0]) << cas;
        EXPECT_NEAR(v[2], v[0], 1e-12 * v[0]) << cas;
        EXPECT_NEAR(v[3], v[0], 1e-13 * v[0]) << cas;
        EXPECT_NEAR(v[4], v[0], 1e-12 * v[0]) << cas;
    }
    const parametres_loi loi{3, 0.6, 0.0, 2.0};
    const parametres_simulation p = parametres(0.5, 0.25, 0.1, 0.05, loi, 1);
    const double KA = 99 * 0.125, P1 = (2 * std::log(2.5) + 1 + 0.375) / KA;
    const double attendu =
        std::pow(0.1, -2 * p.puissance) * std::pow(1 + 2 * P1 * (0.6 - 1) + 0.875 * 0.16 / KA, tirages(p));
    EXPECT_NEAR(deux_points_Q(p, {{0.25, 0.0}}, true)[0], attendu, 1e-12 * attendu);
}

TEST(TheorieTore, Refus) {
    const parametres_loi loi{3, 0.5, 0.0, 1.0};
    // Not a whole number of steps: the run's message.
    try {
        theorie(parametres(1.0, 1.0, 0.1, 0.3, loi, 2), {}, true);
        ADD_FAILURE() << "1 / 0.3 is no whole number of steps";
    } catch (const erreur_simu& e) {
        EXPECT_EQ(e.identifiant(), "simu_Qr:periodique");
    }
    EXPECT_NO_THROW(theorie(parametres(1.0, 1.0, 0.1, 0.3, loi, 2), {}));
    // A grid beyond memory still has its model.
    EXPECT_NO_THROW(theorie(parametres(1.0, 1.0, 0.1, 1e-12, loi, 2), {}, true));
    // Two nodes of shapes cut to a period, but axis squares.
    for (const std::uint32_t forme : {1u, 2u, 3u, 4u}) {
        const parametres_simulation p = parametres(1.0, 0.5, 0.1, 0.05, loi, forme <= 1 ? 1 : forme, forme == 1);
        EXPECT_NO_THROW(theorie(p, {2.0}, true));
        EXPECT_THROW(deux_points_Q(p, {{0.1, 0}}, true), std::invalid_argument) << forme;
        EXPECT_THROW(covariance_log_Q(p, {{0.1, 0}}, true), std::invalid_argument) << forme;
        EXPECT_THROW(moments_boites_attendus(p, 2, {2}, true), std::invalid_argument) << forme;
        EXPECT_NO_THROW(moments_boites_attendus(p, 1, {2}, true)) << forme;
    }
    // The torus has round(x_max / dx) nodes a side: 10 x 5 here.
    const parametres_simulation p = parametres(1.0, 0.5, 0.1, 0.1, loi, 1);
    EXPECT_NO_THROW(moments_boites_attendus(p, 2, {5}, true));
    EXPECT_THROW(moments_boites_attendus(p, 2, {6}, true), std::invalid_argument);
}
