// Two nodes and boxes of nodes: the exact expectations against numbers
// worked out apart from this code, and the identities that tie them to the
// one-point theory. tests/test_theorie_ensembles.cpp holds them against runs.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "synthese/lois.hpp"
#include "theorie/theorie.hpp"

using namespace simu_qr;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double pi_code = 3.14159265358979;

parametres_simulation parametres(double x_max, double y_max, double r_min, double dx, parametres_loi loi,
                                 std::uint32_t motif, std::uint32_t angle = 0) {
    return {x_max, y_max, r_min, dx, loi, preparation_loi(loi, nullptr).puissance, motif, angle, 1};
}

// Minus the least-squares slope of log m against log(b dx).
double pente(const std::vector<indice>& b, const std::vector<double>& m, double dx) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = static_cast<double>(b.size());
    for (std::size_t k = 0; k < b.size(); ++k) {
        const double x = std::log(static_cast<double>(b[k]) * dx), y = std::log(m[k]);
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    return -(n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// Box sides b with b dx in [l_min, l_max].
std::vector<indice> cotes(double l_min, double l_max, double dx) {
    std::vector<indice> b;
    for (indice c = 1; static_cast<double>(c) * dx <= l_max * (1 + 1e-12); c *= 2)
        if (static_cast<double>(c) * dx >= l_min * (1 - 1e-12)) b.push_back(c);
    return b;
}

const parametres_loi disques_loi_3{3, 0.5, 0.0, 1.0};

}  // namespace

// Discs, law 3, W0 = 1/2, d = 1, domain 1 x 1: E[(box mean)²] and the slope
// of its log over the boxes, as computed apart from this code (5
// significant digits quoted).
TEST(TheorieDeuxPoints, MomentsDesBoitesDeDisques) {
    const struct {
        double dx;
        std::vector<indice> b;
        std::vector<double> moments;
        double pente;
    } cas[] = {
        {1.0 / 512, {4, 8, 16, 32}, {3.1147, 2.6109, 2.1985, 1.8572}, 0.2486},
        {1.0 / 256, {2, 4, 8, 16}, {3.3569, 2.6694, 2.2126, 1.8605}, 0.2825},
    };
    for (const auto& c : cas) {
        const std::vector<double> m =
            moments_boites_attendus(parametres(1, 1, 1.0 / 512, c.dx, disques_loi_3, 2), 2, c.b);
        ASSERT_EQ(m.size(), c.b.size());
        for (std::size_t k = 0; k < m.size(); ++k) EXPECT_NEAR(m[k], c.moments[k], 5e-5 * c.moments[k]) << k;
        EXPECT_NEAR(pente(c.b, m, c.dx), c.pente, 5e-4 * c.pente);
    }
}

// The same cascade with r_min = 1/1024 and dx from r_min/2 to 8 r_min: the
// expected slope over [4 r_min, 1/16] strays from K~(2) = 1/4 as dx grows
// past r_min, and over [max(4 r_min, 8 dx), 1/16] it stays within 3 %
// (the same computation, 4 digits quoted).
TEST(TheorieDeuxPoints, PenteAttendueSelonLeRapportDxRMin) {
    const double r = 1.0 / 1024;
    const struct {
        double dx, pente_4r, pente_8dx;
    } cas[] = {
        {r / 2, 0.2449, 0.2449}, {r, 0.2487, 0.2466}, {2 * r, 0.2731, 0.2493}, {4 * r, 0.3889, 0.2564},
        {8 * r, 0.5194, -1},
    };
    for (const auto& c : cas) {
        const parametres_simulation p = parametres(1, 1, r, c.dx, disques_loi_3, 2);
        for (const bool huit_dx : {false, true}) {
            const double attendue = huit_dx ? c.pente_8dx : c.pente_4r;
            if (attendue < 0) continue;  // [1/16, 1/16]: one box size
            const std::vector<indice> b = cotes(huit_dx ? std::max(4 * r, 8 * c.dx) : 4 * r, 1.0 / 16, c.dx);
            EXPECT_NEAR(pente(b, moments_boites_attendus(p, 2, b), c.dx), attendue, 2e-4 * attendue)
                << "dx " << c.dx << (huit_dx ? " from 8 dx" : " from 4 r_min");
        }
    }
}

// At h = 0 the two nodes are one: E[Q(u)²]; beyond the largest pulse (|h| >= 1,
// and for the axis squares max(|hx|, |hy|) >= 1) no draw reaches both, and
// each of the n draws multiplies by 1 + 2 P1 (m - 1):
// P1 = 2 |S| ln(1/r) / (K A), the squares' and discs' areas 1, 1/2 and pi/4.
// A box of one node has E[Q²]; the domain is 2 x 1, so that A = 3 x 2.
TEST(TheorieDeuxPoints, DeuxPointsAuxLimites) {
    const parametres_loi lois[] = {{1, -0.1, 0.2, 2.0}, {2, 0.5, 0.0, 2.0}, {3, 0.6, 0.0, 2.0}};
    const struct {
        std::uint32_t motif, angle;
        double aire;
    } formes[] = {{1, 0, 1.0}, {1, 1, 4 * 0.35355339059327 * 0.35355339059327}, {2, 0, pi / 4}, {3, 0, -1}, {4, 0, -1}};
    for (const auto& f : formes)
        for (const parametres_loi& loi : lois) {
            const parametres_simulation p = parametres(2, 1, 0.1, 0.05, loi, f.motif, f.angle);
            const std::string cas = "motif " + std::to_string(f.motif) + " angle " + std::to_string(f.angle) +
                                    " loi " + std::to_string(loi.type_loi);
            const std::vector<double> v = deux_points_Q(p, {{0, 0}, {1.0, 0.0}, {1.2, -0.3}});
            EXPECT_NEAR(v[0], moment_Q(p, 2), 1e-12 * v[0]) << cas;
            EXPECT_NEAR(moments_boites_attendus(p, 2, {1})[0], moment_Q(p, 2), 1e-12 * v[0]) << cas;
            EXPECT_EQ(v[1], v[2]) << cas;
            if (f.aire > 0) {
                const double n = std::trunc(2 * 2.0 / pi_code * 99 * 3 * 2 + 0.5);
                const double P1 = 2 * f.aire * std::log(10.0) / (99 * 6);
                const double puissance = preparation_loi(loi, nullptr).puissance;  // d (1 - E[W]), d = 2
                EXPECT_NEAR(v[1], std::pow(0.1, -2 * puissance) * std::pow(1 - 2 * P1 * puissance / 2, n),
                            1e-12 * v[1]) << cas;
            }
        }
}

// For the shapers, Var[log Q] = n (P1 I2 E[ln² W] - (P1 I1 E[ln W])²) with
// I1 = 1/2 - 2/pi², I2 = 3/8 - 2/pi² for the cos² weight; the covariance
// then falls continuously (the lens series near 0 against its value at 0)
// to -n (P1 I1 E[ln W])² from |h| = 1 on. Under law 3 with W0 = 0 the
// discs' log Q is -inf wherever a pulse falls: no covariance.
TEST(TheorieDeuxPoints, CovarianceDuLogarithme) {
    const parametres_loi loi{3, 0.6, 0.0, 2.0};
    const parametres_simulation p = parametres(1, 1, 0.01, 0.01, loi, 3);
    const double n = std::trunc(2 * 2.0 / pi_code * 9999 * 4 + 0.5);
    const double P1 = 2 * (pi / 4) * std::log(100.0) / (9999 * 4);
    const double I1 = 0.5 - 2 / (pi * pi), I2 = 0.375 - 2 / (pi * pi), l = std::log(0.6);
    const std::vector<double> c = covariance_log_Q(p, {{0, 0}, {1e-9, 0}, {0.8, 0.7}, {2, 0}});
    EXPECT_NEAR(c[0], n * (P1 * I2 * l * l - std::pow(P1 * I1 * l, 2)), 1e-9 * c[0]);
    EXPECT_NEAR(c[1], c[0], 1e-7 * c[0]);
    EXPECT_NEAR(c[2], -n * std::pow(P1 * I1 * l, 2), 1e-9 * c[0]);
    EXPECT_EQ(c[3], c[2]);
    EXPECT_TRUE(std::isnan(covariance_log_Q(parametres(1, 1, 0.01, 0.01, {3, 0.0, 0.0, 1.0}, 2), {{0, 0}})[0]));
}

TEST(TheorieDeuxPoints, Refus) {
    const parametres_simulation p = parametres(1, 0.5, 0.05, 0.1, disques_loi_3, 2);  // 11 x 6 nodes
    EXPECT_NO_THROW(moments_boites_attendus(p, 1, {6}));
    EXPECT_THROW(moments_boites_attendus(p, 3, {2}), std::invalid_argument);
    EXPECT_THROW(moments_boites_attendus(p, 2, {7}), std::invalid_argument);
    EXPECT_THROW(moments_boites_attendus(p, 2, {0}), std::invalid_argument);
}
