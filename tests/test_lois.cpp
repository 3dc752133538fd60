/*
 * Checks how a law's parameters become an exponent, a convergence indicator and perhaps a warning,
 * and how pulses then receive their orientations and multipliers. The first half feeds
 * preparation_loi worked figures, refused values and NaN, through helpers that count warnings or
 * return the text of a refusal. The second half seeds the generator under test and a std::mt19937
 * alike and steps both through the same deviates, which pins the order in which the stream is
 * consumed as well as the values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "synthese/erreur.hpp"
#include "synthese/lois.hpp"

using namespace simu_qr;

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// The law's fields are type, p1, p2 and density. In the law 3 rows, p1 = 0.5 and density 4 give
// exponent 4 · 0.5 = 2 and indicator -4 · 0.5² = -1.
struct cas_loi {
    parametres_loi loi;
    double puissance;
    double indicateur;
    bool avertissement;
};

// Runs preparation_loi and counts the warnings it gives.
loi_preparee preparer(const parametres_loi& loi, int& avertissements) {
    avertissements = 0;
    // The callback checks the text too, so a different warning fails the test instead of merely
    // being counted.
    return preparation_loi(loi, [&](const message& m) {
        EXPECT_STREQ(m.texte, "La convergence n'est pas guarantie !");
        ++avertissements;
    });
}

// Gives the message of the refusal, or an empty string when the law is accepted. Another type of
// exception is not caught and fails the calling test.
std::string refus(const parametres_loi& loi) {
    try {
        int n;
        preparer(loi, n);
    } catch (const erreur_simu& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// The warning starts strictly below -1: density 4 under law 3 lands on -1 and stays silent, while
// 4.1 gives -1.025 and warns. Law 1 with mu 0 and sigma2 1 has exponent 1 - exp(0 + 1/2).
TEST(PreparationLoi, ExponentIndicatorAndWarning) {
    const cas_loi cas[] = {
        {{3, 0.5, 0.0, 4.0}, 2.0, -1.0, false},
        {{3, 0.5, 0.0, 4.1}, 4.1 * 0.5, -1.025, true},
        {{3, 0.0, 0.0, 2.5}, 2.5, -2.5, true},
        {{2, 1.0, 0.0, 6.0}, 0.0, -1.9999999999999996, true},
        {{2, 1.0, 0.0, 3.0}, 0.0, -0.9999999999999998, false},
        {{1, 0.0, 0.0, 1.0}, 0.0, -0.0, false},
        {{1, 0.0, 1.0, 1.0}, 1.0 - std::exp(0.5), -(std::exp(2.0) - 1.0), true},
        {{1, -0.5, 1.0, 1.0}, 0.0, -(std::exp(1.0) - 1.0), true},
    };
    for (const auto& k : cas) {
        int avertissements;
        const loi_preparee r = preparer(k.loi, avertissements);
        EXPECT_EQ(r.puissance, k.puissance) << "law " << k.loi.type_loi << " p1 " << k.loi.p1;
        // The tolerance is relative, so it shrinks to zero for the row whose indicator is -0.0.
        EXPECT_NEAR(r.indicateur_convergence, k.indicateur, 1e-15 * std::fabs(k.indicateur))
            << "law " << k.loi.type_loi << " p1 " << k.loi.p1;
        EXPECT_EQ(avertissements, k.avertissement ? 1 : 0) << "law " << k.loi.type_loi;
    }
    // Exact where the worked figures are exact in double.
    int n;
    EXPECT_EQ(preparer({3, 0.5, 0.0, 4.0}, n).indicateur_convergence, -1.0);
    EXPECT_EQ(preparer({2, 1.0, 0.0, 6.0}, n).indicateur_convergence, -1.9999999999999996);
    EXPECT_EQ(preparer({2, 1.0, 0.0, 3.0}, n).indicateur_convergence, -0.9999999999999998);
    // A comparison cannot tell -0.0 from 0.0, hence the look at the sign bit.
    EXPECT_TRUE(std::signbit(preparer({1, 0.0, 0.0, 1.0}, n).indicateur_convergence));
}

// A row with both sigma2 and the density wrong expects the density's message, which fixes the
// order of the checks. NaN must be refused like an out-of-range value, except in a parameter the
// law does not use, such as p2 under law 3. Negative zero passes where zero is allowed (sigma2,
// W0) and fails where it is not (Temp).
TEST(PreparationLoi, EachRefusalWithItsMessageDensityFirst) {
    const std::string densite = "La parametre de densite de la loi doit etre strictement positif !";
    const std::string sigma2 = "Le parametre sigma2 doit etre positif !";
    const std::string temp = "Le parametre Temp doit etre strictement positif !";
    const std::string w0 = "Le parametre W0 doit etre positif et strictement inferieur a 1 !";
    const struct {
        parametres_loi loi;
        std::string message;
    } cas[] = {
        {{1, 0.0, 1.0, 0.0}, densite},  {{2, 1.0, 0.0, -1.0}, densite},
        {{3, 0.5, 0.0, nan_}, densite}, {{1, 0.0, -0.1, 0.0}, densite},
        {{1, 0.0, -0.1, 1.0}, sigma2},  {{1, 0.0, nan_, 1.0}, sigma2},
        {{2, 0.0, 0.0, 1.0}, temp},     {{2, -0.0, 0.0, 1.0}, temp},
        {{2, nan_, 0.0, 1.0}, temp},    {{3, -0.1, 0.0, 1.0}, w0},
        {{3, 1.0, 0.0, 1.0}, w0},       {{3, nan_, 0.0, 1.0}, w0},
        {{1, 0.0, 0.0, 1.0}, ""},       {{1, 0.0, -0.0, 1.0}, ""},
        {{3, 0.0, nan_, 1.0}, ""},      {{3, -0.0, 0.0, 1.0}, ""},
    };
    for (const auto& k : cas)
        EXPECT_EQ(refus(k.loi), k.message)
            << "law " << k.loi.type_loi << " p1 " << k.loi.p1 << " p2 " << k.loi.p2 << " d "
            << k.loi.densite;
}

// Mu has no range check, so NaN flows through to both results; a comparison with NaN is false,
// hence no warning.
TEST(PreparationLoi, NanMuGivesNanWithoutWarning) {
    int avertissements;
    const loi_preparee r = preparer({1, nan_, 1.0, 1.0}, avertissements);
    EXPECT_TRUE(std::isnan(r.puissance));
    EXPECT_TRUE(std::isnan(r.indicateur_convergence));
    EXPECT_EQ(avertissements, 0);
}

namespace {

std::vector<impulsion> quelques_impulsions(indice n) {
    std::vector<impulsion> p(static_cast<std::size_t>(n));
    for (indice k = 0; k < n; ++k)
        p[static_cast<std::size_t>(k)] = {0.1 * static_cast<double>(k), 0.2, 0.3, 0, 1, 0, 1};
    return p;
}

// A 32-bit word divided by 2^32, so 0x80000000 gives 0.5 and the result stays below 1. The
// division is exact in double, which permits equality tests against randu.
double u_de(std::mt19937& r) { return std::ldexp(static_cast<double>(r()), -32); }

}  // namespace

// Orientations for every record first, then the multipliers.
TEST(TirerMultiplieurs, OrientationsThenMultipliersFromTheStream) {
    const indice n = 5;
    const auto impulsions = quelques_impulsions(n);
    for (std::uint32_t type_loi : {1u, 2u, 3u}) {
        const parametres_loi loi{type_loi, type_loi == 1 ? 0.25 : (type_loi == 2 ? 0.7 : 0.4),
                                 0.3, 1.0};
        std::vector<multiplieur> m(n);
        generateur g;
        rand_init(g, 77);
        tirer_multiplieurs(g, impulsions.data(), n, m.data(), loi, 2, 1, 2);

        std::mt19937 reference(77);
        for (indice k = 0; k < n; ++k) {
            const multiplieur& r = m[static_cast<std::size_t>(k)];
            // The factor is this decimal, cut short of 2 pi; a closer value could change the last
            // bits and break the equality.
            EXPECT_EQ(r.theta, u_de(reference) * 6.28318530717958);
            EXPECT_EQ(r.x, impulsions[static_cast<std::size_t>(k)].x);
            EXPECT_EQ(r.taille, 0.3);
            EXPECT_EQ(r.motif, 2);
            EXPECT_EQ(r.angle, 1);
            EXPECT_EQ(r.noyau, 2);
        }
        // A second generator, moved past the n orientations, supplies the Gaussian deviates
        // expected under law 1.
        generateur gauss;
        rand_init(gauss, 77);
        for (indice k = 0; k < n; ++k) randu(gauss);
        // With Temp = 0.7, W is 1.7 · u^0.7. The mean of u^0.7 over [0, 1) is 1/1.7, so W averages
        // 1.
        const double c = std::pow(1.0 + 0.7, 1.0 / 0.7);
        for (indice k = 0; k < n; ++k) {
            const double W = m[static_cast<std::size_t>(k)].W;
            const double attendu = type_loi == 1   ? std::exp(randn(gauss) * std::sqrt(0.3) + 0.25)
                                   : type_loi == 2 ? std::pow(u_de(reference) * c, 0.7)
                                                   : 0.4;
            EXPECT_EQ(W, attendu) << "law " << type_loi << " pulse " << k;
        }
        // Law 3 draws nothing beyond the orientations.
        if (type_loi == 3) {
            EXPECT_EQ(randu(g), u_de(reference));
        }
    }
}

// A freshly seeded generator has mti at 624, and it must still be there after a call with no
// pulse. With mu and sigma2 at zero, W is exp(0) = 1 whatever the deviate, yet the deviates are
// still drawn.
TEST(TirerMultiplieurs, NoPulseDrawsNothingAndLawOneWithoutSpreadIsOne) {
    generateur g;
    rand_init(g, 3);
    tirer_multiplieurs(g, nullptr, 0, nullptr, {1, 0.0, 0.0, 1.0}, 1, 0, 0);
    EXPECT_EQ(g.mti, 624);

    const auto impulsions = quelques_impulsions(3);
    std::vector<multiplieur> m(3);
    tirer_multiplieurs(g, impulsions.data(), 3, m.data(), {1, 0.0, 0.0, 1.0}, 1, 0, 0);
    for (const auto& r : m) EXPECT_EQ(r.W, 1.0);
    EXPECT_TRUE(g.valeur_disponible);  // three deviates drawn: one kept
}
