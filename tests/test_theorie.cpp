#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "synthese/lois.hpp"
#include "theorie/theorie.hpp"

using namespace simu_qr;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double pi_code = 3.14159265358979;
constexpr double inf = std::numeric_limits<double>::infinity();

// x_max = 1, y_max = 1/2, r_min = 1/2, densite d: K = 3, the widened domain
// has area 2 x 3/2 = 3, and 2 d K 3 / pi_code + 1/2 truncates to 6 draws for
// d = 1 (a square domain of side 1 would give 8).
parametres_simulation parametres(std::uint32_t motif, std::uint32_t angle, parametres_loi loi, double r_min = 0.5) {
    const double puissance = preparation_loi(loi, nullptr).puissance;
    return {1.0, 0.5, r_min, 0.5, loi, puissance, motif, angle, 7};
}

// E[W^q] of the three laws, as closed forms.
double moment(const parametres_loi& loi, double q) {
    if (loi.type_loi == 1) return std::exp(q * loi.p1 + q * q * loi.p2 / 2);
    if (loi.type_loi == 2) return std::pow(1 + loi.p1, q) / (1 + q * loi.p1);
    return std::pow(loi.p1, q);
}
// E[W ln W].
double moment_log(const parametres_loi& loi) {
    if (loi.type_loi == 1) return (loi.p1 + loi.p2) * std::exp(loi.p1 + loi.p2 / 2);
    if (loi.type_loi == 2) return std::log(1 + loi.p1) - loi.p1 / (1 + loi.p1);
    return loi.p1 * std::log(loi.p1);
}

const parametres_loi lois[] = {{1, -0.1, 0.2, 1.0}, {2, 1.0, 0.0, 1.0}, {3, 0.5, 0.0, 1.0}};
const std::vector<double> ordres = {0.5, 1.0, 2.0, 3.0};

void comparer(const theorie_champ& t, double lambda, double esperance, const std::vector<double>& K,
              double tolerance, const std::string& cas) {
    EXPECT_EQ(t.n_tirages, 6) << cas;
    EXPECT_NEAR(t.lambda, lambda, 1e-14 * lambda) << cas;
    EXPECT_NEAR(t.esperance_Q, esperance, tolerance * esperance) << cas;
    ASSERT_EQ(t.ordres.size(), K.size()) << cas;
    for (std::size_t k = 0; k < K.size(); ++k) {
        EXPECT_EQ(t.ordres[k].q, ordres[k]);
        EXPECT_NEAR(t.ordres[k].K, K[k], tolerance * (1 + std::fabs(K[k]))) << cas << " q " << ordres[k];
    }
}

// Simpson's rule with 2^14 intervals: the shapers' weights are smooth on [0, 1/2].
double simpson(const std::function<double(double)>& f) {
    const int n = 1 << 14;
    const double h = 0.5 / n;
    double s = f(0.0) + f(0.5);
    for (int k = 1; k < n; ++k) s += (k % 2 ? 4 : 2) * f(k * h);
    return s * h / 3;
}

double poids(std::uint32_t motif, double s) {
    if (motif == 3) return std::pow(std::cos(pi_code * s), 2);
    return std::exp(1 - 1 / (1.000000000001 - 16 * std::pow(s, 4)));
}

}  // namespace

// Squares, turned squares and discs under the three laws: lambda = n P1 with
// P1 = 2 |S| ln 2 / (K A), K A = 9, E[Q] = 2^puissance (1 + P1 (m - 1))^6 and
// K(q) = 4 |S| (E[W^q] - 1) / pi_code + q puissance.
TEST(Theorie, FormesMultiplicativesSousLesTroisLois) {
    struct forme {
        std::uint32_t motif, angle;
        double aire;
    };
    // The turned square's half-side is 0.35355339059327 taille, as the kernel writes it.
    const forme formes[] = {{1, 0, 1.0}, {1, 1, 4 * 0.35355339059327 * 0.35355339059327}, {2, 0, pi / 4}};
    for (const forme& f : formes)
        for (const parametres_loi& loi : lois) {
            const parametres_simulation p = parametres(f.motif, f.angle, loi);
            const double P1 = 2 * f.aire * std::log(2.0) / 9;
            const double m = moment(loi, 1.0);
            std::vector<double> K;
            for (double q : ordres) K.push_back(4 * f.aire * (moment(loi, q) - 1) / pi_code + q * p.puissance);
            const std::string cas = "motif " + std::to_string(f.motif) + " angle " +
                                    std::to_string(f.angle) + " loi " + std::to_string(loi.type_loi);
            const theorie_champ t = theorie(p, ordres);
            comparer(t, 6 * P1, std::pow(2.0, p.puissance) * std::pow(1 + P1 * (m - 1), 6), K, 1e-13, cas);
            for (std::size_t k = 0; k < ordres.size(); ++k)
                EXPECT_NEAR(t.ordres[k].K_tilde, K[k] - ordres[k] * K[1], 1e-13) << cas;
            const double C = 4 * f.aire / pi_code;
            EXPECT_EQ(t.non_degenere, C * (moment_log(loi) - m + 1) < 2) << cas;
            for (std::size_t k = 0; k < ordres.size(); ++k)
                EXPECT_EQ(t.ordres[k].moment_fini,
                          ordres[k] <= 1 || C * (moment(loi, ordres[k]) - 1 - ordres[k] * (m - 1)) < 2 * (ordres[k] - 1))
                    << cas;
        }
}

// The shapers: K(q) = 8 d (pi / pi_code) int_0^1/2 (E[W^(q w(s))] - 1) s ds + q puissance,
// the integral by Simpson's rule.
TEST(Theorie, ShapersSousLesTroisLois) {
    for (std::uint32_t motif : {3u, 4u})
        for (const parametres_loi& loi : lois) {
            const parametres_simulation p = parametres(motif, 0, loi);
            const auto G = [&](double q) {
                return 8 * simpson([&](double s) { return (moment(loi, q * poids(motif, s)) - 1) * s; });
            };
            const double P1 = 2 * (pi / 4) * std::log(2.0) / 9;
            std::vector<double> K;
            for (double q : ordres) K.push_back(pi / pi_code * G(q) + q * p.puissance);
            const std::string cas = "motif " + std::to_string(motif) + " loi " + std::to_string(loi.type_loi);
            comparer(theorie(p, ordres), 6 * P1, std::pow(2.0, p.puissance) * std::pow(1 + P1 * G(1), 6), K,
                     1e-11, cas);
        }
}

// cos² weight: 8 int_0^1/2 cos²(pi s) s ds = 1/2 - 2/pi², so for a law with
// E[W^x] - 1 nearly linear in x, K(q) / q tends to d (1/2 - 2/pi²) E[ln W] + puissance.
TEST(Theorie, PoidsCosCarreIntegreEnFormeClose) {
    const parametres_loi loi{1, 1e-6, 0.0, 1.0};
    const parametres_simulation p = parametres(3, 0, loi);
    const double q = 1e-3;
    const theorie_champ t = theorie(p, {q});
    EXPECT_NEAR((t.ordres[0].K - q * p.puissance) / q, (0.5 - 2 / (pi * pi)) * 1e-6, 1e-14);
    EXPECT_EQ(poids_shaper(3, 0.0), 1.0);
    EXPECT_NEAR(poids_shaper(4, 0.0), std::exp(1 - 1 / 1.000000000001), 1e-16);
    EXPECT_LT(poids_shaper(3, 0.4999999), 1e-12);
    EXPECT_LT(poids_shaper(4, 0.499), 1e-10);
}

// The two conditions on K~(q) = K(q) - q K(1) = C (G(q) - q G(1)), C = 4 |S| d / pi_code:
// non-degenerate when C (G'(1) - G(1)) < 2, moment of order 2 finite when
// C (G(2) - 2 G(1)) < 2. Each flips between 0.99 and 1.01 times the density
// where its left side reaches 2, found from closed forms and Simpson's rule.
TEST(Theorie, SeuilsDeDensite) {
    const std::uint32_t formes[][2] = {{1, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}};
    for (const auto& forme : formes)
        for (parametres_loi loi : lois) {
            const std::uint32_t motif = forme[0];
            const bool shaper = motif >= 3;
            const double aire = motif == 1 ? (forme[1] ? 4 * 0.35355339059327 * 0.35355339059327 : 1.0) : pi / 4;
            const auto G = [&](double q) {
                if (!shaper) return moment(loi, q) - 1;
                return 8 * simpson([&](double s) { return (moment(loi, q * poids(motif, s)) - 1) * s; });
            };
            // dG/dq at 1: w E[W^w ln W] under the integral.
            const double h = 1e-5;
            const auto derivee = [&](double x) { return (moment(loi, x + h) - moment(loi, x - h)) / (2 * h); };
            const double G_prime = shaper ? 8 * simpson([&](double s) {
                const double w = poids(motif, s);
                return w * derivee(w) * s;
            }) : moment_log(loi);
            const double par_densite[2] = {4 * aire / pi_code * (G_prime - G(1)),
                                           4 * aire / pi_code * (G(2) - 2 * G(1))};
            for (int condition = 0; condition < 2; ++condition)
                for (double facteur : {0.99, 1.01}) {
                    loi.densite = facteur * 2 / par_densite[condition];
                    const theorie_champ t = theorie(parametres(motif, forme[1], loi), {2.0});
                    const bool vrai = condition == 0 ? t.non_degenere : t.ordres[0].moment_fini;
                    EXPECT_EQ(vrai, facteur < 1) << "motif " << motif << " angle " << forme[1] << " loi "
                                                 << loi.type_loi << " condition " << condition;
                }
        }
}

// Infinite moments, a degenerate limit and moments beyond the finite range.
TEST(Theorie, MomentsInfinisEtLimiteDegeneree) {
    // Law 2, Temp = 1: E[W^q] = 2^q / (1 + q) is infinite for q <= -1.
    const theorie_champ t2 = theorie(parametres(2, 0, {2, 1.0, 0.0, 1.0}), {-1.5, -1.0, -0.5});
    EXPECT_EQ(t2.ordres[0].K, inf);
    EXPECT_EQ(t2.ordres[1].K, inf);
    EXPECT_NEAR(t2.ordres[2].K, pi / pi_code * (std::pow(2.0, -0.5) / 0.5 - 1), 1e-15);
    EXPECT_FALSE(t2.ordres[0].moment_fini);
    EXPECT_FALSE(t2.ordres[1].moment_fini);
    EXPECT_TRUE(t2.ordres[2].moment_fini);
    EXPECT_EQ(t2.q_min, -1.0);
    // The shapers' largest weight, at the centre, sets the bound: 1 for cos².
    const theorie_champ s2 = theorie(parametres(3, 0, {2, 1.0, 0.0, 1.0}), {-1.0, -2.0});
    EXPECT_EQ(s2.ordres[0].K, inf);
    EXPECT_EQ(s2.ordres[1].K, inf);
    EXPECT_EQ(s2.q_min, -1.0);
    EXPECT_NEAR(theorie(parametres(4, 0, {2, 0.5, 0.0, 1.0}), {}).q_min, -2 / std::exp(1 - 1 / 1.000000000001), 1e-15);
    // Law 3, W0 = 0, discs: K~(q) = d (q - 1), degenerate for d >= 2; E[Q] = 2^d (1 - P1)^n;
    // every negative moment is infinite, zeros having a positive chance.
    const theorie_champ t3 = theorie(parametres(2, 0, {3, 0.0, 0.0, 3.0}), {2.0, 0.0, -1.0});
    EXPECT_FALSE(t3.non_degenere);
    EXPECT_FALSE(t3.ordres[0].moment_fini);
    EXPECT_EQ(t3.ordres[1].K, 0.0);
    EXPECT_TRUE(t3.ordres[1].moment_fini);
    EXPECT_EQ(t3.ordres[2].K, inf);
    EXPECT_FALSE(t3.ordres[2].moment_fini);
    EXPECT_EQ(t3.q_min, 0.0);
    EXPECT_EQ(t3.q_D, 1.0);
    EXPECT_EQ(t3.n_tirages, 17);
    EXPECT_NEAR(t3.esperance_Q, 8 * std::pow(1 - pi * std::log(2.0) / 18, 17), 1e-13);
    // Shapers take W = 1e-12 for W0 = 0: every moment finite.
    const theorie_champ s3 = theorie(parametres(4, 0, {3, 0.0, 0.0, 1.0}), {-1.0});
    EXPECT_TRUE(std::isfinite(s3.ordres[0].K));
    EXPECT_GT(s3.ordres[0].K, 0.0);
    EXPECT_TRUE(s3.ordres[0].moment_fini);
    EXPECT_EQ(s3.q_min, -inf);
    // A NaN mu makes everything NaN.
    const theorie_champ tn = theorie(parametres(3, 0, {1, std::nan(""), 0.1, 1.0}), {2.0});
    EXPECT_TRUE(std::isnan(tn.esperance_Q));
    EXPECT_TRUE(std::isnan(tn.ordres[0].K));
    EXPECT_FALSE(tn.ordres[0].moment_fini);
}

// q_D where K~(q) = 2 (q - 1), from hand-solved cases of discs, with
// C = d pi / pi_code: law 3 gives C (W0^q - 1 + q (1 - W0)), which for
// W0 = 1/2 and C = 6.4 is 2 (q - 1) at q = 3; law 1 with m = 1 gives
// C (exp(sigma2 (q² - q)/2) - 1), which for sigma2 = ln 2 and C = 2 is
// 2 (q - 1) at q = 2. With C (1 - W0) < 2 the line is never reached.
TEST(Theorie, OrdreDeDivergence) {
    const double ln2 = std::log(2.0);
    const struct {
        parametres_loi loi;
        double q_D;
    } cas[] = {
        {{3, 0.5, 0.0, 6.4 * pi_code / pi}, 3.0},
        {{1, -ln2 / 2, ln2, 2 * pi_code / pi}, 2.0},
        {{3, 0.5, 0.0, 1.0}, inf},
    };
    for (const auto& c : cas) {
        const theorie_champ t = theorie(parametres(2, 0, c.loi), {c.q_D * 0.99, c.q_D * 1.01});
        EXPECT_TRUE(t.non_degenere);
        if (std::isinf(c.q_D)) {
            EXPECT_EQ(t.q_D, inf);
            continue;
        }
        EXPECT_NEAR(t.q_D, c.q_D, 1e-11) << c.loi.type_loi;
        EXPECT_TRUE(t.ordres[0].moment_fini);
        EXPECT_FALSE(t.ordres[1].moment_fini);
    }
}

// The shaper's integral for a law 2 close to W = 1 (tiny Temp), where
// E[W^x] - 1 = (1 + T)^x / (1 + T x) - 1 is T² x (x - 1)/2 + O(T³): K(q) / T²
// tends to d (pi / pi_code)(q² I2 - q I1)/2, I1 and I2 the means of w and w²
// over the disc; and for Temp near 1 the closed form's integral by Simpson's rule.
TEST(Theorie, ShapersLoi2AuxTemperaturesExtremes) {
    for (std::uint32_t motif : {3u, 4u}) {
        const double I1 = 8 * simpson([&](double s) { return poids(motif, s) * s; });
        const double I2 = 8 * simpson([&](double s) { return std::pow(poids(motif, s), 2) * s; });
        for (double T : {1e-7, 1e-10, 1 - 1e-9}) {
            const parametres_loi loi{2, T, 0.0, 1.0};
            const std::string cas = "motif " + std::to_string(motif) + " Temp " + std::to_string(T);
            theorie_champ t;
            ASSERT_NO_THROW(t = theorie(parametres(motif, 0, loi), ordres)) << cas;
            EXPECT_TRUE(t.non_degenere) << cas;
            EXPECT_GT(t.q_D, 2.0) << cas;
            for (std::size_t k = 0; k < ordres.size(); ++k) {
                const double q = ordres[k];
                if (T < 1e-3) {
                    EXPECT_NEAR(t.ordres[k].K / (T * T), pi / pi_code * (q * q * I2 - q * I1) / 2,
                                1e-6 * q * q) << cas << " q " << q;
                } else {
                    const double G = 8 * simpson([&](double s) { return (moment(loi, q * poids(motif, s)) - 1) * s; });
                    EXPECT_NEAR(t.ordres[k].K, pi / pi_code * G, 1e-11) << cas << " q " << q;
                }
            }
        }
    }
}

// The theory allocates nothing: any r_min the checks accept has an answer,
// the Poisson limit lambda = d (pi / pi_code) ln(1/r_min) for discs once the
// count of draws is beyond a double.
TEST(Theorie, RMinSansLimite) {
    for (double r : {1e-9, 1e-100, 1e-300}) {
        const theorie_champ t = theorie(parametres(2, 0, {3, 0.5, 0.0, 1.0}, r), {2.0});
        EXPECT_NEAR(t.lambda, pi / pi_code * -std::log(r), 1e-13 * t.lambda) << r;
        EXPECT_EQ(std::isinf(t.n_tirages), r < 1e-154) << r;
        EXPECT_NEAR(t.esperance_Q, 1.0, 1e-6) << r;
        EXPECT_NEAR(t.ordres[0].K, 0.25, 1e-14) << r;
    }
}

TEST(Theorie, Lignes) {
    theorie_champ t{0.5, 8, -0.25, 1.0 / 3,
                    {{0.5, 0.1, 0.2, true}, {2, inf, inf, false}, {0.1, std::nan(""), std::nan(""), false}},
                    true, -inf, 3.5};
    EXPECT_EQ(lignes_theorie(t),
              "lambda: 0.5\n"
              "n_tirages: 8\n"
              "puissance: -0.25\n"
              "E[Q]: 0.33333333333333331\n"
              "K(0.5): 0.10000000000000001\n"
              "K_tilde(0.5): 0.20000000000000001\n"
              "moment_fini(0.5): oui\n"
              "K(2): inf\n"
              "K_tilde(2): inf\n"
              "moment_fini(2): non\n"
              "K(0.1): nan\n"
              "K_tilde(0.1): nan\n"
              "moment_fini(0.1): non\n"
              "q_min: -inf\n"
              "q_D: 3.5\n"
              "non_degenere: oui\n");
    // Counts of draws beyond any integer type, as the theory takes them.
    t.ordres.clear();
    t.n_tirages = 1e20;
    EXPECT_NE(lignes_theorie(t).find("n_tirages: 100000000000000000000\n"), std::string::npos);
    t.n_tirages = inf;
    EXPECT_NE(lignes_theorie(t).find("n_tirages: inf\n"), std::string::npos);
}
