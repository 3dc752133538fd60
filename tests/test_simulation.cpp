/*
 * Checks whole runs of simulation_Qr and the sizes that dimensions works out beforehand.
 * Parameters go through preparation_loi first, since the run needs the exponent it computes.
 * Results are then compared with figures worked by hand, or bit for bit with a second run on the
 * same seed, including the generator word returned beside the field. Further tests cover refusals
 * that must come before outputs are created, an observer that stops the run, and the different
 * sizing rules of a torus.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "synthese/erreur.hpp"
#include "synthese/simulation.hpp"
#include "tests/observateur_test.hpp"

using namespace simu_qr;

namespace {

// Builds a full parameter set from a law, taking the exponent from preparation_loi so that it
// cannot disagree with the law. No warning callback is passed, and a law that preparation_loi
// refuses throws here, before the run under test.
parametres_simulation parametres(double x_max, double y_max, double r_min, double dx,
                                 parametres_loi loi, std::uint32_t motif = 2,
                                 std::uint32_t angle = 0, graine_t graine = 1) {
    const loi_preparee prep = preparation_loi(loi, nullptr);
    return {x_max, y_max, r_min, dx, loi, prep.puissance, motif, angle, graine};
}

// Stricter than ==: it tells 0.0 from -0.0 and accepts identical NaNs. The sizes are compared
// first, so the memcmp that follows uses a length valid for both fields.
bool memes_bits(const sorties_memoire& a, const sorties_memoire& b) {
    return a.nx == b.nx && a.ny == b.ny &&
           std::memcmp(a.champ.get(), b.champ.get(),
                       static_cast<std::size_t>(a.nx * a.ny) * sizeof(double)) == 0 &&
           std::memcmp(&a.mot, &b.mot, sizeof(double)) == 0;
}

// Records whether the run got as far as creating its outputs.
class sorties_espionnees : public sorties_memoire {
public:
    zones_sorties allocation_sorties(indice nx_, indice ny_) override {
        // Set before forwarding, so the call is recorded even if the allocation itself throws.
        appelee = true;
        return sorties_memoire::allocation_sorties(nx_, ny_);
    }
    bool appelee = false;
};

}  // namespace

// K is 1/r_min² - 1, a side has floor(x_max/dx) + 1 nodes, and the draw count is 2 · density/pi ·
// K · (x_max + 1)(y_max + 1), rounded. First row: 2/pi · 99 · 4 = 252.1, so 252 draws. Third row:
// 0.3/0.1 falls just under 3 in double, so the side has 3 nodes and not 4.
TEST(Dimensions, WorkedExamples) {
    const struct {
        double x_max, y_max, r_min, dx, densite;
        double K;
        indice nx, ny, n_tirages;
    } cas[] = {
        {1, 1, 0.1, 0.01, 1.0, 98.99999999999999, 101, 101, 252},
        {2, 1, 0.05, 0.01, 0.5, 398.99999999999994, 201, 101, 762},
        {0.3, 0.3, 0.5, 0.1, 1.0, 3.0, 3, 3, 3},
        {1, 1, 0.5, 0.5, 0.001, 3.0, 3, 3, 0},
    };
    for (const auto& k : cas) {
        const dimensions_simulation d =
            dimensions(parametres(k.x_max, k.y_max, k.r_min, k.dx, {3, 0.5, 0.0, k.densite}));
        EXPECT_EQ(d.K, k.K) << k.x_max << " " << k.r_min;
        EXPECT_EQ(d.nx, k.nx) << k.x_max << " " << k.dx;
        EXPECT_EQ(d.ny, k.ny) << k.y_max << " " << k.dx;
        EXPECT_EQ(d.n_tirages, k.n_tirages) << k.x_max << " " << k.r_min;
    }
    // The angle flag changes the kernel for motif 1, giving 0 or 1, but not for motif 2.
    const struct {
        std::uint32_t motif, angle;
        int noyau;
    } noyaux_attendus[] = {{1, 0, 0}, {1, 1, 1}, {2, 0, 2}, {2, 1, 2}, {3, 1, 3}, {4, 0, 4}};
    for (const auto& k : noyaux_attendus)
        EXPECT_EQ(dimensions(parametres(1, 1, 0.5, 0.1, {2, 1, 0, 1}, k.motif, k.angle)).noyau,
                  k.noyau);
}

// The density 0.001 gives about 0.008 draws, which rounds to none. The field is then 1/f
// throughout, where f is r_min raised to the exponent 0.001 · (1 - 0.5). The generator has not
// been regenerated, so its word 0 is still the seed.
TEST(Simulation, NoDrawGivesOneOverFAndTheSeedAsWord) {
    for (std::uint32_t motif : {1u, 3u, 4u}) {
        const auto p = parametres(1, 1, 0.5, 0.1, {3, 0.5, 0.0, 0.001}, motif, 0, 123456789);
        sorties_memoire s;
        EXPECT_EQ(simulation_Qr(p, s).nombre, 0);
        ASSERT_EQ(s.nx, 11);
        const double f = std::pow(0.5, 0.001 * 0.5);
        for (indice k = 0; k < 121; ++k) ASSERT_EQ(s.champ[k], 1.0 / f);
        EXPECT_EQ(s.mot, 123456789.0);
    }
}

// Seed 5489, one draw: the first three words of its stream place a disc that
// covers a few nodes; law 3 gives it W0 = 0.5.
TEST(Simulation, OnePulseWorkedByHand) {
    const auto p = parametres(1, 1, 0.5, 0.1, {3, 0.5, 0.0, 0.1}, 2, 0, 5489);
    sorties_memoire s;
    const bilan_simulation b = simulation_Qr(p, s);
    ASSERT_EQ(b.dimensions.n_tirages, 1);
    ASSERT_EQ(b.nombre, 1);
    const double u1 = 3499211612.0 / 4294967296.0, u2 = 581869302.0 / 4294967296.0,
                 u3 = 3890346734.0 / 4294967296.0;
    // 1/r_min² is 4 and K is 3, so u3 of about 0.906 gives a size near 0.883. The centre falls
    // near (1.13, -0.23), outside the domain, and the disc still reaches the nodes around the
    // corner (1, 0).
    const double taille = 1.0 / std::sqrt(4.0 - u3 * 3.0);
    const double x = u1 * 2.0 - 0.5, y = u2 * 2.0 - 0.5;
    const double f = std::pow(0.5, 0.1 * 0.5);
    indice dedans = 0;
    for (indice i = 0; i < 11; ++i)
        for (indice j = 0; j < 11; ++j) {
            const double ddx = static_cast<double>(i) * 0.1 - x, ddy = static_cast<double>(j) * 0.1 - y;
            // The size is a diameter, hence the quarter of its square; the comparison is strict,
            // so a node exactly on the rim stays outside.
            const bool d = ddx * ddx + ddy * ddy < taille * taille * 0.25;
            dedans += d;
            ASSERT_EQ(s.Qr(i, j), (d ? 0.5 : 1.0) / f) << i << "," << j;
        }
    // Guards against a disc that misses the grid, which would let the loop pass without testing
    // the multiplier.
    EXPECT_GT(dedans, 3);
    EXPECT_EQ(s.mot, 2601187879.0);  // word 0 after the first regeneration
}

TEST(Simulation, SameSeedSameBitsForEveryShapeAndLaw) {
    const parametres_loi lois[] = {{1, -0.05, 0.1, 1.0}, {2, 0.6, 0.0, 1.0}, {3, 0.8, 0.0, 1.0}};
    const std::uint32_t formes[][2] = {{1, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 1}};
    for (const auto& loi : lois)
        for (const auto& forme : formes) {
            const auto p = parametres(1.2, 0.8, 0.08, 0.02, loi, forme[0], forme[1], 31337);
            sorties_memoire a, b;
            const bilan_simulation ba = simulation_Qr(p, a);
            simulation_Qr(p, b);
            ASSERT_GT(ba.nombre, 0);
            EXPECT_TRUE(memes_bits(a, b)) << "law " << loi.type_loi << " motif " << forme[0];
            // Once something is drawn the state is regenerated, so word 0 is no longer the seed.
            EXPECT_NE(a.mot, 31337.0);
        }
}

// A law-1 run drawing an odd number of Gaussian deviates leaves one kept; the
// next run with the same seed must not see it.
TEST(Simulation, LawOneWithAnOddPulseCountIsReproducible) {
    const parametres_loi loi{1, -0.05, 0.1, 1.0};
    graine_t graine = 1;
    bilan_simulation premier{};
    sorties_memoire a;
    for (;; ++graine) {
        premier = simulation_Qr(parametres(1, 1, 0.2, 0.05, loi, 2, 0, graine), a);
        // Leaving the loop here keeps both the seed and the field of the odd run, which the run
        // below must reproduce.
        if (premier.nombre % 2 == 1) break;
    }
    sorties_memoire b;
    simulation_Qr(parametres(1, 1, 0.2, 0.05, loi, 2, 0, graine), b);
    EXPECT_TRUE(memes_bits(a, b));
}

// The 1e5 by 1e5 grid has about 1e10 nodes: too many for a 32-bit index, and with a wider one it
// is refused for memory, at some 80 GB of doubles. With r_min 1e-300, 1/r_min² overflows to
// infinity, and so does the draw count. The last row asks for about 8.6e17 draws, which fits a
// 64-bit integer, but not once multiplied by the size of a record.
TEST(Simulation, LimitsFailBeforeAnythingIsAllocated) {
    const double inf = std::numeric_limits<double>::infinity();
    const bool trente_deux = sizeof(indice) == 4;
    const struct {
        double x_max, y_max, r_min, dx, densite;
        std::string message;
    } cas[] = {
        {inf, 1, 0.5, 0.1, 1, messages::taille_grille.texte},
        {1, inf, 0.5, 0.1, 1, messages::taille_grille.texte},
        {1, 1, 0.5, 1e-300, 1, messages::taille_grille.texte},
        {3e9, 1, 0.5, 1, 1, messages::taille_grille.texte},
        {1e5, 1e5, 0.5, 1, 1,
         trente_deux ? messages::taille_grille.texte : messages::memoire.texte},
        {1, 1, 1e-300, 0.1, 1, messages::nombre_tirages.texte},
        {1, 1, 0.5, 0.1, 1e300, messages::nombre_tirages.texte},
        // Beyond the room a whole pulse list could ever have, though within a long.
        {1, 1, 0.1, 0.1, 3.4e15, messages::nombre_tirages.texte},
    };
    for (const auto& k : cas) {
        const auto p = parametres(k.x_max, k.y_max, k.r_min, k.dx, {3, 0.5, 0.0, k.densite});
        sorties_espionnees s;
        try {
            simulation_Qr(p, s);
            ADD_FAILURE() << "no error for x_max " << k.x_max << " dx " << k.dx;
        } catch (const erreur_simu& e) {
            EXPECT_EQ(e.what(), k.message) << "x_max " << k.x_max << " dx " << k.dx;
        }
        // The refusal must come before the outputs are created, so a failed run leaves the caller
        // nothing half filled.
        EXPECT_FALSE(s.appelee);
    }
}

TEST(Simulation, ObserverSeesEveryStepAndCanStopTheRun) {
    const auto p = parametres(1, 1, 0.02, 0.01, {2, 0.5, 0.0, 1.0}, 3, 0, 8);
    observateur_test suivi(1000);
    sorties_memoire a, b;
    simulation_Qr(p, a, {&suivi, 1});
    EXPECT_TRUE(suivi.vues[0] && suivi.vues[1] && suivi.vues[2]);
    simulation_Qr(p, b);
    // Watching a run must not change its result: the observed and unobserved fields have to match
    // to the bit.
    EXPECT_TRUE(memes_bits(a, b));

    for (int arret : {0, 1, 3}) {
        observateur_test stop(arret);
        sorties_memoire s;
        try {
            simulation_Qr(p, s, {&stop, 1});
            ADD_FAILURE() << "the run did not stop";
        } catch (const erreur_simu& e) {
            EXPECT_STREQ(e.what(), messages::interruption.texte);
            EXPECT_EQ(e.identifiant(), "simu_Qr:interruption");
        }
    }
}

// The divisor of the draw count is the decimal 3.14159265358979 as written:
// here the double nearest to pi would give one draw fewer. Worked out apart,
// in Python's doubles.
// On a torus the grid is round(x_max/dx) nodes a side, the domain must be a
// whole number of steps, and the centres cover the domain alone: the count
// follows x_max · y_max instead of (x_max + 1)(y_max + 1).
TEST(Dimensions, TorusHasWholeStepsAndTheDomainsArea) {
    // First row: 2/pi · 99 · 1 = 63.03, so 63 draws where the plane has 252. A side has no extra
    // node, because the one at x_max would be node 0 again.
    const struct {
        double x_max, y_max, r_min, dx, densite;
        indice nx, ny, n_tirages;
    } cas[] = {
        {1, 1, 0.1, 0.01, 1.0, 100, 100, 63},
        {2, 1, 0.05, 0.01, 0.5, 200, 100, 254},
        {0.3, 0.3, 0.5, 0.1, 1.0, 3, 3, 0},  // 0.3 / 0.1 is 2.9999999999999996: three steps
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.x_max);
        const dimensions_simulation d =
            dimensions(parametres(k.x_max, k.y_max, k.r_min, k.dx, {3, 0.5, 0.0, k.densite}), true);
        EXPECT_EQ(d.nx, k.nx);
        EXPECT_EQ(d.ny, k.ny);
        EXPECT_EQ(d.n_tirages, k.n_tirages);
    }
    // 1/dx is about 3.33, 1.43 and 0.33, none of them near a whole number, so the period cannot be
    // cut into equal steps.
    for (const double dx : {0.3, 0.7, 3.0}) {
        SCOPED_TRACE(dx);
        try {
            dimensions(parametres(1, 1, 0.1, dx, {3, 0.5, 0.0, 1.0}), true);
            ADD_FAILURE() << "accepted";
        } catch (const erreur_simu& e) {
            EXPECT_STREQ(e.what(), messages::periodique.texte);
        }
    }
}

// The shortened decimal is smaller than pi by about 1e-15 in relative terms. On 7.6e14 draws that
// shifts the count by about 0.8, enough to cross a rounding boundary, which is why r_min is as
// small as 1e-7. Only dimensions is called, so no pulse list of that length is built.
TEST(Dimensions, DrawCountDividesByThePiAsWritten) {
    if (sizeof(indice) < 8) GTEST_SKIP() << "the count exceeds a 32-bit build's limit";
    const auto p = parametres(1, 1, 1e-7, 0.5, {3, 0.5, 0.0, 3.0});
    EXPECT_EQ(static_cast<std::int64_t>(dimensions(p).n_tirages), std::int64_t{763943726841091});
    double t = 2.0 * 3.0;
    t = t / 3.141592653589793;
    t = t * dimensions(p).K * 2.0 * 2.0 + 0.5;
    EXPECT_EQ(static_cast<std::int64_t>(t), std::int64_t{763943726841090});  // the true pi's count
}
