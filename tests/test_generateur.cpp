/*
 * Checks the random generator's uniform words, its Gaussian deviates and its skipping ahead,
 * mostly by exact equality. Expected words come from std::mt19937 or from fixed values, so a
 * change in the sequence fails even if its statistics stay good. Tests that need a particular draw
 * write the state directly: an untempered word goes into mt, and mti is set to 0 so that the next
 * draw reads it instead of regenerating.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "aleatoire/generateur.hpp"
#include "tests/mots_choisis.hpp"

using namespace simu_qr;

namespace {

generateur seme(graine_t graine) {
    generateur g;
    rand_init(g, graine);
    return g;
}

}  // namespace

TEST(Uniforme, SameWordsAsTheStandardLibrary) {
    for (std::uint32_t graine : {0u, 1u, 5489u, 4294967295u}) {
        generateur g = seme(graine);
        std::mt19937 reference(graine);
        for (int k = 0; k < 200000; ++k) {
            const std::uint32_t attendu = reference();
            ASSERT_EQ(mot_suivant(g), attendu) << "seed " << graine << ", word " << k;
        }
    }
}

TEST(Uniforme, RanduIsTheWordTimesTwoToTheMinus32) {
    generateur g = seme(1);
    std::mt19937 reference(1);
    for (int k = 0; k < 100000; ++k) {
        const double u = randu(g);
        // Exact equality holds because a double represents every 32-bit word and scaling by a
        // power of two does not round; the largest result is 1 - 2^-32, still below 1.
        ASSERT_EQ(u, std::ldexp(static_cast<double>(reference()), -32));
        ASSERT_LT(u, 1.0);
    }
}

TEST(Uniforme, KnownValuesOfSeed5489) {
    generateur g = seme(5489);
    EXPECT_EQ(get_mt(g), 5489.0);  // before any draw: the seed
    EXPECT_EQ(randu(g), 0.8147236919030547);
    EXPECT_EQ(get_mt(g), 2601187879.0);
    EXPECT_EQ(mot_suivant(g), 581869302u);
    EXPECT_EQ(mot_suivant(g), 3890346734u);
    // Three words are already drawn, so the loop takes words 4 to 9999 and the check below reads
    // the 10000th.
    for (int k = 4; k < 10000; ++k) mot_suivant(g);
    EXPECT_EQ(mot_suivant(g), 4123659995u);
}

TEST(Uniforme, RegeneratesAtDraw625AndReseedingRestarts) {
    generateur g = seme(42);
    randu(g);
    const double apres_premier = get_mt(g);
    for (int k = 1; k < 624; ++k) randu(g);
    EXPECT_EQ(get_mt(g), apres_premier);
    randu(g);
    EXPECT_NE(get_mt(g), apres_premier);

    // The assignment yields g itself, so this draw advances g. With the 5000 that follow, 5001 = 8
    // * 624 + 9 words are gone, and reseeding must reset the position within the block as well as
    // the words.
    const double premier = randu(g = seme(42));
    for (int k = 0; k < 5000; ++k) randu(g);
    rand_init(g, 42);
    EXPECT_EQ(randu(g), premier);
}

TEST(Uniforme, OnlyTheLow32BitsOfTheSeedCount) {
    if (sizeof(graine_t) < 8) GTEST_SKIP() << "seeds have 32 bits in this build";
    const graine_t haut = static_cast<graine_t>(0x5a5a5a5a00000000ull);
    generateur a = seme(7), b = seme(haut + 7);
    for (int k = 0; k < 2000; ++k) ASSERT_EQ(mot_suivant(a), mot_suivant(b));
    EXPECT_EQ(get_mt(seme(haut)), 0.0);
}

TEST(Uniforme, ZeroWordGivesZero) {
    generateur g = seme(1);
    g.mt[0] = detemperer(0);
    g.mti = 0;
    EXPECT_EQ(randu(g), 0.0);
}

TEST(Gauss, PolarMethodValuesOfSeed5489) {
    generateur g = seme(5489);
    std::mt19937 reference(5489);
    const double u1 = std::ldexp(static_cast<double>(reference()), -32);
    const double u2 = std::ldexp(static_cast<double>(reference()), -32);
    EXPECT_EQ(u2, 0.13547700410708785);
    const double x1 = 2.0 * u1 - 1.0, x2 = 2.0 * u2 - 1.0;
    EXPECT_EQ(x1, 0.6294473838061094);
    EXPECT_EQ(x2, -0.7290459917858243);
    EXPECT_EQ(x1 * x1 + x2 * x2, 0.9277120671193317);

    // The factor sqrt(-2 ln(s) / s) is about 0.4022 for s = 0.92771. The deviate from x2 comes out
    // first, -0.72905 * 0.4022 = -0.2932, and the one from x1 is kept for the next call.
    EXPECT_NEAR(randn(g), -0.29321891723896, 1e-14);
    EXPECT_TRUE(g.valeur_disponible);
    // The kept deviate comes back without drawing: the next uniform is word 3.
    EXPECT_NEAR(randn(g), 0.25316081895797, 1e-14);
    EXPECT_FALSE(g.valeur_disponible);
    EXPECT_EQ(randu(g), std::ldexp(3890346734.0, -32));
}

TEST(Gauss, SeedingEmptiesTheKeptDeviate) {
    generateur g = seme(1);
    randn(g);
    ASSERT_TRUE(g.valeur_disponible);
    rand_init(g, 5489);
    EXPECT_FALSE(g.valeur_disponible);
    EXPECT_NEAR(randn(g), -0.29321891723896, 1e-14);
}

TEST(Gauss, RejectsPairsOnAndOutsideTheCircleAndAtTheCentre) {
    // Words giving x1 = -1, x2 = 0 (s = 1), then x1 = x2 = 0 (s = 0), then the
    // first accepted pair of seed 5489.
    const std::uint32_t mots[] = {0u, 0x80000000u, 0x80000000u, 0x80000000u, 3499211612u,
                                  581869302u};
    generateur g = seme(1);
    for (int k = 0; k < 6; ++k) g.mt[static_cast<std::size_t>(k)] = detemperer(mots[k]);
    g.mti = 0;
    const double premier = randn(g);
    // Accepting s = 0 would multiply an infinite factor by zero and give NaN.
    EXPECT_FALSE(std::isnan(premier));
    EXPECT_NEAR(premier, -0.29321891723896, 1e-14);
    // Three pairs of two words: both rejected pairs are consumed whole.
    EXPECT_EQ(g.mti, 6);
}

// Passing over words leaves the generator as drawing them would, across
// regenerations and from a fresh seed alike.
TEST(Generateur, AvancerIsDrawingWithoutTheDeviates) {
    // The counts straddle the 624-word block: at 624 and 1248 the next regeneration must still be
    // pending in both generators, and the final draw then triggers it.
    for (indice n : {0, 1, 623, 624, 625, 1248, 5000}) {
        generateur a, b;
        rand_init(a, 99);
        rand_init(b, 99);
        for (indice k = 0; k < n; ++k) randu(a);
        avancer(b, n);
        EXPECT_EQ(a.mt, b.mt) << n;
        EXPECT_EQ(a.mti, b.mti) << n;
        EXPECT_EQ(get_mt(a), get_mt(b)) << n;
        EXPECT_EQ(randu(a), randu(b)) << n;
    }
}
