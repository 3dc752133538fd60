#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "synthese/impulsions.hpp"
#include "tests/mots_choisis.hpp"

using namespace simu_qr;

namespace {

struct cas_intervalle {
    double c, taille;
    bool garde;
    indice lo, hi;
};

}  // namespace

// dx = 0.5 and five nodes at 0, 0.5, 1, 1.5, 2.
TEST(Empreinte, WorkedExamplesAlongOneAxis) {
    const cas_intervalle cas[] = {
        {1.1, 0.6, true, 2, 2},   {0.9, 0.2, true, 2, 2},  {0.7, 0.2, false, 0, 0},
        {0.1, 0.6, true, 0, 0},   {2.3, 0.8, true, 4, 4},  {-0.5, 0.3, false, 0, 0},
        {1.0, 10.0, true, 0, 4},
    };
    for (const auto& k : cas) {
        indice lo = -7, hi = -7;
        const bool garde = intervalle_influence(k.c, k.taille, 0.5, 5, lo, hi);
        EXPECT_EQ(garde, k.garde) << "centre " << k.c << " size " << k.taille;
        if (k.garde) {
            EXPECT_EQ(lo, k.lo) << "centre " << k.c;
            EXPECT_EQ(hi, k.hi) << "centre " << k.c;
        }
    }
}

// Around a torus of five nodes, dx = 0.5, period 2.5: nodes numbered without
// wrapping (-1 stands for node 4, 5 for node 0), one period at most, from
// ceil((c - 1.25) / 0.5).
TEST(Empreinte, WorkedExamplesAroundATorus) {
    const cas_intervalle cas[] = {
        {1.1, 0.6, true, 2, 2},
        {0.7, 0.2, false, 0, 0},  // between two nodes, as on a plane
        {0.1, 0.6, true, 0, 0},
        {0.1, 1.4, true, -1, 1},  // wraps below 0: nodes 4, 0, 1
        {2.4, 0.6, true, 5, 5},   // beyond the last node: node 0, at 2.5 - 2.4
        {2.25, 0.5, true, 4, 5},  // ends on node 5 = 0, which belongs to it
        {1.0, 10.0, true, 0, 4},  // larger than the period: each node once
        {0.1, 10.0, true, -2, 2},
    };
    for (const auto& k : cas) {
        indice lo = -7, hi = -7;
        const bool garde = intervalle_influence_tore(k.c, k.taille, 0.5, 5, lo, hi);
        EXPECT_EQ(garde, k.garde) << "centre " << k.c << " size " << k.taille;
        if (k.garde) {
            EXPECT_EQ(lo, k.lo) << "centre " << k.c << " size " << k.taille;
            EXPECT_EQ(hi, k.hi) << "centre " << k.c << " size " << k.taille;
        }
    }
}

// Quotients far beyond the integer range are cut to the grid, not converted.
TEST(Empreinte, HugeQuotientsAreCutNotConverted) {
    indice lo, hi;
    EXPECT_FALSE(intervalle_influence(1.5, 0.8, 1e-300, 10, lo, hi));
    EXPECT_FALSE(intervalle_influence(-1.5, 0.8, 1e-300, 10, lo, hi));
    ASSERT_TRUE(intervalle_influence(0.2, 0.8, 1e-300, 10, lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 9);
    // x_max = 1 with dx = 1e-9: centres up to 1.5 reach 1.5e9 nodes.
    EXPECT_FALSE(intervalle_influence(1.4, 0.5, 1e-9, 1000000001, lo, hi));
    ASSERT_TRUE(intervalle_influence(1.2, 0.5, 1e-9, 1000000001, lo, hi));
    EXPECT_EQ(hi, 1000000000);
}

TEST(Empreinte, ZoneInfluenceAppendsOnlyWhenBothAxesHoldANode) {
    std::vector<impulsion> stock(4);
    liste_impulsions liste{stock.data(), 0};
    EXPECT_EQ(zone_influence(1.1, 0.9, 0.6, 5, 5, 0.5, liste), 1);
    EXPECT_EQ(zone_influence(1.1, 0.7, 0.2, 5, 5, 0.5, liste), 0);  // y axis empty
    EXPECT_EQ(zone_influence(0.7, 1.1, 0.2, 5, 5, 0.5, liste), 0);  // x axis empty
    ASSERT_EQ(liste.nombre, 1);
    const impulsion& p = stock[0];
    EXPECT_EQ(p.x, 1.1);
    EXPECT_EQ(p.y, 0.9);
    EXPECT_EQ(p.taille, 0.6);
    EXPECT_EQ(p.i_min, 2);
    EXPECT_EQ(p.i_max, 2);
    EXPECT_EQ(p.j_min, 2);
    EXPECT_EQ(p.j_max, 2);
}

// Draw k uses deviates 3k, 3k+1, 3k+2 for abscissa, ordinate and size,
// whether kept or not; checked against the standard library's generator.
TEST(Tirage, ThreeDeviatesPerDrawKeptOrNot) {
    const double x_max = 0.7, y_max = 0.4, r_min = 0.05, dx = 0.1;
    const double K = 1.0 / (r_min * r_min) - 1.0;
    const indice nx = 8, ny = 5, n = 3000;
    std::vector<impulsion> stock(n);
    liste_impulsions liste{stock.data(), 0};
    generateur g;
    rand_init(g, 2024);
    tirer_positions(g, n, 0.0, x_max, 0.0, y_max, K, r_min, 1.0, dx, liste, nx, ny);

    std::mt19937 reference(2024);
    const auto u = [&] { return std::ldexp(static_cast<double>(reference()), -32); };
    indice gardees = 0;
    for (indice k = 0; k < n; ++k) {
        const double u1 = u(), u2 = u(), u3 = u();
        const double taille = 1.0 / std::sqrt(1.0 / (r_min * r_min) - u3 * K);
        const double x = u1 * (x_max + 1.0) - 0.5, y = u2 * (y_max + 1.0) - 0.5;
        ASSERT_GE(taille, r_min);
        ASSERT_LT(taille, 1.0);
        // Kept exactly when a node lies within half the size along both axes.
        const auto touche = [&](double c, indice m) {
            for (indice i = 0; i < m; ++i)
                if (std::fabs(static_cast<double>(i) * dx - c) <= taille / 2) return true;
            return false;
        };
        if (touche(x, nx) && touche(y, ny)) {
            ASSERT_LT(gardees, liste.nombre);
            const impulsion& p = stock[static_cast<std::size_t>(gardees++)];
            ASSERT_EQ(p.x, x);
            ASSERT_EQ(p.y, y);
            ASSERT_EQ(p.taille, taille);
            ASSERT_TRUE(0 <= p.i_min && p.i_min <= p.i_max && p.i_max < nx);
            ASSERT_TRUE(0 <= p.j_min && p.j_min <= p.j_max && p.j_max < ny);
        }
    }
    EXPECT_EQ(gardees, liste.nombre);
    EXPECT_GT(liste.nombre, 0);
    EXPECT_LT(liste.nombre, n);
    EXPECT_EQ(randu(g), u());  // the stream went on exactly 3n deviates

    // Slices of draws continue the same sequence.
    std::vector<impulsion> stock2(n);
    liste_impulsions liste2{stock2.data(), 0};
    rand_init(g, 2024);
    tirer_positions(g, 1000, 0.0, x_max, 0.0, y_max, K, r_min, 1.0, dx, liste2, nx, ny);
    tirer_positions(g, n - 1000, 0.0, x_max, 0.0, y_max, K, r_min, 1.0, dx, liste2, nx, ny);
    ASSERT_EQ(liste2.nombre, liste.nombre);
    for (indice k = 0; k < liste.nombre; ++k) ASSERT_EQ(stock2[k].x, stock[k].x);
}

TEST(Tirage, NoDrawConsumesNothing) {
    generateur g;
    rand_init(g, 9);
    liste_impulsions liste{nullptr, 0};
    tirer_positions(g, 0, 0.0, 1.0, 0.0, 1.0, 3.0, 0.5, 1.0, 0.1, liste, 11, 11);
    tirer_positions(g, -4, 0.0, 1.0, 0.0, 1.0, 3.0, 0.5, 1.0, 0.1, liste, 11, 11);
    EXPECT_EQ(liste.nombre, 0);
    EXPECT_EQ(g.mti, 624);
}

// The packets of draws, worked out in vector registers or one draw at a
// time, give the records of tirer_positions, the plain steps, on streams
// chosen to hit every edge: centres and ends of footprints on nodes and on
// the pre-test's limits, sizes from 0 to infinity, subnormal steps
// and centres. 205 draws: whole vector groups and a tail.
TEST(Tirage, VectorAndOneAtATimeDrawsGiveTheRecordsOfThePlainSteps) {
    const struct {
        double x_bas, x_haut, y_bas, y_haut, K, r_min, marge, dx;
        indice nx, ny;
    } plans[] = {
        {0.0, 1.0, 0.0, 1.0, 15.0, 0.25, 0.0, 0.125, 9, 9},    // x = u1, taille 0.25 on nodes
        {-1.0, 2.0, 0.0, 0.5, 15.0, 0.25, 1.0, 0.125, 9, 5},   // centres on the pre-test's limits
        {0.0, 1.0, 0.0, 1.0, 1.0, 1.0, 0.0, 0.125, 9, 9},      // taille up to 65536, and 1/0
        {0.0, 1.0, 0.0, 1.0, 0.0, 1e-160, 0.0, 1.0 / 64, 65, 65},  // inv = inf: taille 0
        {0.0, 1e-310, 0.0, 1.0, 15.0, 0.25, 0.0, 1e-311, 9, 9},    // subnormal centres and step
        {0.0, 1.0, 0.0, 1.0, 15.0, 0.25, 0.0, 5e-324, 3, 3},       // quotients beyond any integer
    };
    // Deviates on multiples of 1/64 (nodes and ends of footprints), the ends
    // of [0, 1), and words of a standard generator.
    std::mt19937 hasard(8);
    std::vector<std::uint32_t> mots;
    for (int k = 0; mots.size() < 3 * 205; ++k) {
        const std::uint32_t choisis[] = {0u, 1u, 0x80000000u, 0x7fffffffu, 0xffffffffu,
                                         static_cast<std::uint32_t>(k % 64) << 26};
        mots.push_back(hasard() % 4 == 0 ? hasard() : choisis[hasard() % 6]);
    }
    for (const auto& c : plans) {
        const plan_tirages plan(c.x_bas, c.x_haut, c.y_bas, c.y_haut, c.K, c.r_min, c.marge,
                                grille{c.nx, c.ny, c.dx});
        std::vector<impulsion> attendues(205);
        liste_impulsions liste{attendues.data(), 0};
        generateur g;
        placer_mots(g, mots);
        tirer_positions(g, 205, c.x_bas, c.x_haut, c.y_bas, c.y_haut, c.K, c.r_min, c.marge, c.dx, liste,
                        c.nx, c.ny);
        EXPECT_GT(liste.nombre, 0) << "plan of step " << c.dx;
        for (const voie_tirages voie : {voie_tirages::un_a_un, voie_tirages::avx2, voie_tirages::avx512}) {
            SCOPED_TRACE("plan of step " + std::to_string(c.dx) + ", path " +
                         std::to_string(static_cast<int>(voie)));
            plan_tirages p = plan;
            p.voie = voie;
            std::vector<impulsion> gardees(205);
            generateur h;
            placer_mots(h, mots);
            ASSERT_EQ(p.tirer(h, 205, gardees.data()), liste.nombre);
            EXPECT_EQ(std::memcmp(gardees.data(), attendues.data(),
                                  static_cast<std::size_t>(liste.nombre) * sizeof(impulsion)), 0);
            EXPECT_EQ(h.mti, g.mti);
        }
    }
}
