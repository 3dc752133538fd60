#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "synthese/accumulation.hpp"
#include "synthese/equipe.hpp"
#include "tests/etapes_equipe.hpp"

using namespace simu_qr;

namespace {

// A grid of nx × ny nodes with step dx, for one or a few pulses.
struct grille_test {
    indice nx, ny;
    double dx;
    std::vector<double> Qr;
    std::vector<impulsion> impulsions;
    std::vector<multiplieur> multiplieurs;
    bool tore = false;

    grille_test(indice nx_, indice ny_, double dx_, bool tore_ = false)
        : nx(nx_), ny(ny_), dx(dx_), Qr(static_cast<std::size_t>(nx_ * ny_), -42.0), tore(tore_) {}

    // The footprint as drawing computes it.
    void ajouter(double x, double y, double taille, double W, int noyau, double theta = 0.0) {
        impulsion p{x, y, taille, 0, 0, 0, 0};
        const auto axe = tore ? intervalle_influence_tore : intervalle_influence;
        const bool garde = axe(x, taille, dx, nx, p.i_min, p.i_max) && axe(y, taille, dx, ny, p.j_min, p.j_max);
        ASSERT_TRUE(garde);
        impulsions.push_back(p);
        multiplieurs.push_back({x, y, taille, W, theta, 0, 0, static_cast<std::int16_t>(noyau)});
    }

    void calculer() {
        const indice n = static_cast<indice>(impulsions.size());
        const bool shaper = n > 0 && multiplieurs[0].noyau >= 3;
        (tore ? calcul_Qr_tore : calcul_Qr)(dx, nx, ny, Qr.data(), shaper ? n : 0, impulsions.data(), n,
                                           multiplieurs.data());
    }

    double operator()(indice i, indice j) const { return Qr[static_cast<std::size_t>(i * ny + j)]; }
};

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(Accumulation, NoPulseLeavesEveryNodeAtOne) {
    grille_test g(4, 3, 0.5);
    g.calculer();
    for (double v : g.Qr) EXPECT_EQ(v, 1.0);
}

TEST(Accumulation, EstShaper) {
    const struct {
        std::uint32_t motif;
        bool shaper;
    } cas[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {5, false}};
    for (const auto& k : cas) EXPECT_EQ(est_shaper(k.motif), k.shaper) << k.motif;
}

TEST(Noyaux, FixedSquareMultipliesTheWholeFootprint) {
    grille_test g(5, 5, 0.5);
    g.ajouter(1.0, 1.0, 1.0, 3.0, 0);  // footprint 1..3 on both axes, corners included
    g.calculer();
    for (indice i = 0; i < 5; ++i)
        for (indice j = 0; j < 5; ++j)
            EXPECT_EQ(g(i, j), (i >= 1 && i <= 3 && j >= 1 && j <= 3) ? 3.0 : 1.0) << i << "," << j;
}

TEST(Noyaux, TurnedSquareAtZeroIsTheSmallerSquareEdgesIncluded) {
    // Half side h = 0.5 exactly; the footprint reaches 0.625 from the centre.
    const double taille = 0.5 / 0.35355339059327;
    grille_test g(17, 17, 0.125);
    const double h = 0.35355339059327 * taille;
    g.ajouter(1.0, 1.0, taille, 2.0, 1, 0.0);
    g.calculer();
    for (indice i = 0; i < 17; ++i)
        for (indice j = 0; j < 17; ++j) {
            const double ddx = static_cast<double>(i) * 0.125 - 1.0;
            const double ddy = static_cast<double>(j) * 0.125 - 1.0;
            const bool dedans = std::fabs(ddx) <= h && std::fabs(ddy) <= h;
            EXPECT_EQ(g(i, j), dedans ? 2.0 : 1.0) << i << "," << j;
        }
    EXPECT_EQ(g(3, 8), 1.0);  // in the footprint, outside the turned square
    ASSERT_EQ(h, 0.5);
    EXPECT_EQ(g(4, 8), 2.0);  // exactly on the edge
}

TEST(Noyaux, RimNodesAreOutsideDiscsAndShapers) {
    // Centre (1, 1), taille 1: the nodes (0.5, 1), (1, 0.5) … lie on the rim.
    for (int noyau : {2, 3, 4}) {
        grille_test g(5, 5, 0.5);
        g.ajouter(1.0, 1.0, 1.0, 0.5, noyau);
        g.calculer();
        EXPECT_EQ(g(1, 2), 1.0) << noyau;
        EXPECT_EQ(g(3, 2), 1.0) << noyau;
        EXPECT_EQ(g(2, 1), 1.0) << noyau;
        EXPECT_EQ(g(0, 0), 1.0) << noyau;
        EXPECT_NE(g(2, 2), 1.0) << noyau;  // the centre is inside
    }
}

TEST(Noyaux, ShaperCentresAndZeroOrNanMultipliers) {
    const struct {
        int noyau;
        double W;
        double centre;  // the node at the pulse's centre
        double disque;  // the same pulse under f_cercle
    } cas[] = {
        {3, 0.5, std::exp(std::log(0.5)), 0.5},
        {3, 0.0, std::exp(std::log(1e-12)), 0.0},
        {3, -0.0, std::exp(std::log(1e-12)), -0.0},
        {4, 0.0, std::exp(std::log(1e-12) * std::exp(1.0 - 1.0 / 1.000000000001)), 0.0},
        {4, 2.0, std::exp(0.0 + std::log(2.0) * std::exp(1.0 - 1.0 / 1.000000000001)), 2.0},
    };
    for (const auto& k : cas) {
        grille_test g(5, 5, 0.5), disque(5, 5, 0.5);
        g.ajouter(1.0, 1.0, 1.0, k.W, k.noyau);
        disque.ajouter(1.0, 1.0, 1.0, k.W, 2);
        g.calculer();
        disque.calculer();
        EXPECT_EQ(g(2, 2), k.centre) << k.noyau << " W " << k.W;
        EXPECT_EQ(disque(2, 2), k.disque) << "W " << k.W;
        EXPECT_EQ(g(0, 0), 1.0);
    }
    for (int noyau : {3, 4}) {
        grille_test g(5, 5, 0.5);
        g.ajouter(1.0, 1.0, 1.0, nan_, noyau);
        g.calculer();
        EXPECT_TRUE(std::isnan(g(2, 2)));
        EXPECT_EQ(g(0, 0), 1.0);
    }
}

TEST(Noyaux, CosSquaredWeightOffCentre) {
    grille_test g(5, 5, 0.5);
    g.ajouter(1.0, 1.0, 2.0, 0.25, 3);
    g.calculer();
    const double a = std::cos((std::sqrt(0.25) * 3.14159265358979) / 2.0);
    EXPECT_EQ(g(1, 2), std::exp(std::log(0.25) * (a * a) + 0.0));
}

// Around a torus of 5 × 5 nodes, dx = 0.5: a disc of radius 0.6 centred at
// (2.4, 2.4) reaches the four corners, (0, 0) through both seams at a
// distance of 0.1·√2, and no other node; a square near one edge wraps to the
// other as a whole column.
TEST(Noyaux, PulsesWrapAroundATorus) {
    grille_test disque(5, 5, 0.5, true);
    disque.ajouter(2.4, 2.4, 1.2, 0.5, 2);
    disque.calculer();
    for (indice i = 0; i < 5; ++i)
        for (indice j = 0; j < 5; ++j)
            EXPECT_EQ(disque(i, j), (i == 0 || i == 4) && (j == 0 || j == 4) ? 0.5 : 1.0) << i << " " << j;
    grille_test carre(5, 5, 0.5, true);
    carre.ajouter(0.1, 1.0, 1.4, 3.0, 0);  // columns 4, 0, 1; rows 1 to 3
    carre.calculer();
    for (indice i = 0; i < 5; ++i)
        for (indice j = 0; j < 5; ++j)
            EXPECT_EQ(carre(i, j), (i != 2 && i != 3) && j >= 1 && j <= 3 ? 3.0 : 1.0) << i << " " << j;
}

TEST(Noyaux, TwoDiscsMultiplyInPulseOrder) {
    grille_test g(5, 5, 0.5);
    g.ajouter(1.0, 1.0, 1.0, 2.0, 2);
    g.ajouter(1.1, 0.9, 1.0, 0.5, 2);
    g.calculer();
    EXPECT_EQ(g(2, 2), 1.0);
}

// Columns filled in separate tiles give the same bits as the whole grid.
TEST(Accumulation, TilesOfColumnsGiveTheSameBits) {
    for (int noyau : {0, 1, 2, 3, 4}) {
        grille_test entiere(23, 17, 0.1);
        const double centres[][3] = {{0.3, 0.4, 0.9},  {1.2, 0.8, 0.35}, {2.1, 1.5, 0.6},
                                     {0.05, 1.6, 0.2}, {1.7, 0.1, 0.95}, {1.15, 0.85, 0.45}};
        double W = 0.7;
        for (const auto& c : centres) {
            entiere.ajouter(c[0], c[1], c[2], W, noyau, W * 5.0);
            W += 0.25;
        }
        grille_test tuiles = entiere;
        entiere.calculer();
        const indice n = static_cast<indice>(tuiles.impulsions.size());
        const indice n_shaper = noyau >= 3 ? n : 0;
        const indice bornes[] = {0, 1, 2, 5, 8, 13, 20, 23};
        for (std::size_t t = 0; t + 1 < std::size(bornes); ++t)
            calcul_Qr_tuile({tuiles.dx, tuiles.ny, tuiles.Qr.data(), bornes[t], bornes[t + 1], 0}, n_shaper,
                            tuiles.impulsions.data(), n, tuiles.multiplieurs.data());
        for (std::size_t k = 0; k < entiere.Qr.size(); ++k)
            ASSERT_EQ(std::memcmp(&entiere.Qr[k], &tuiles.Qr[k], sizeof(double)), 0)
                << "kernel " << noyau << " node " << k;
    }
}

// Batches find the nodes of a column inside a disc or a turned square as
// one run, from its ends, or take each column of a footprint of at most four
// columns and rows as one register: rims and edges through nodes, footprints
// with no node inside, small ones against the grid's edges and corners, cut
// by tiles of one to three columns or on a grid too short for four rows, and
// turned squares in every quadrant keep the bits of the node-by-node kernels.
// So do the shapers' nodes, gathered before they are weighted, with a disc
// of more nodes than one slice holds (taille 3.1: 487) in a tile of the
// whole grid.
TEST(Accumulation, BatchesFindTheNodesOfTheNodeByNodeKernels) {
    const struct {
        double x, y, taille, theta;
    } cas[] = {
        {2.5, 2.5, 2.0, 0.0},  {2.5, 2.5, 0.5 / 0.35355339059327, 0.0}, {1.05, 1.05, 0.12, 0.0},
        {2.0, 2.3, 1.7, 0.785398163397448}, {2.6, 1.9, 3.1, 1.0}, {1.9, 2.2, 2.4, 2.0},
        {2.2, 2.1, 1.3, 3.0},  {2.4, 2.4, 2.9, 4.5}, {2.0, 2.0, 2.2, 1.5707963267949},
        {0.1, 4.4, 1.9, 5.5},
        // footprints of one or two columns and rows: on both sides of a
        // node, at the grid's corners, and with both rows on the rim
        {1.06, 2.94, 0.2, 0.3}, {3.0, 1.56, 0.22, 1.1}, {0.06, 4.44, 0.18, 2.5}, {4.97, 0.02, 0.1, 0.0},
        {2.5, 1.0625, 0.125, 0.9}, {1.6, 3.3, 0.24, 4.0}, {1.06, 2.94, 0.21, 5.9},
        // three or four: inside, on the top and right rims, at two corners
        {2.3, 1.7, 0.4, 0.7}, {1.81, 2.19, 0.45, 3.3}, {3.3, 4.45, 0.4, 1.9}, {4.95, 2.6, 0.44, 2.2},
        {0.04, 0.06, 0.42, 0.0}, {4.93, 4.46, 0.37, 5.0}, {3.75, 3.0, 0.3, 0.4},
    };
    for (int noyau : {0, 1, 2, 3, 4})
        for (indice ny : {37, 3}) {
            grille_test g(41, ny, 0.125);
            double W = 0.55;
            for (const auto& p : cas) {
                g.ajouter(p.x, ny > 3 ? p.y : 0.125, p.taille, W, noyau, p.theta);
                W += 0.3;
            }
            g.calculer();
            for (indice largeur : {1, 2, 3, 41, 0})
                for (indice threads : {1, 3}) {
                    equipe e(threads);
                    std::vector<double> lots(g.Qr.size(), -1.0);
                    const indice n = static_cast<indice>(g.impulsions.size());
                    calcul_Qr_equipe(e, g.dx, g.nx, g.ny, lots.data(), noyau >= 3 ? n : 0, g.impulsions.data(),
                                     n, g.multiplieurs.data(), {largeur, 0});
                    ASSERT_EQ(std::memcmp(lots.data(), g.Qr.data(), lots.size() * sizeof(double)), 0)
                        << "kernel " << noyau << ", " << ny << " rows, tiles " << largeur << ", " << threads
                        << " threads";
                }
        }
}

// Whatever the guess, the run of rows that pass: every run within rows -3
// to 8 (a torus numbers rows below 0), and none, from every pair of guessed
// ends, those beyond the rows included; four tests when the guess is right.
TEST(Accumulation, ExactRunFromAnyGuess) {
    constexpr indice j_min = -3, j_max = 8;
    struct plage {
        indice a, b;
    };
    std::vector<plage> plages{{j_max + 1, j_max}};
    for (indice a = j_min; a <= j_max; ++a)
        for (indice b = a; b <= j_max; ++b) plages.push_back({a, b});
    for (const plage& r : plages)
        for (indice a0 = j_min - 2; a0 <= j_max + 2; ++a0)
            for (indice b0 = j_min - 2; b0 <= j_max + 2; ++b0) {
                int tests = 0;
                const auto dedans = [&](indice j) {
                    ++tests;
                    if (j < j_min || j > j_max) throw std::out_of_range("row " + std::to_string(j) + " tested");
                    return j >= r.a && j <= r.b;
                };
                const auto [a, b] = plage_exacte(dedans, j_min, j_max, a0, b0);
                const bool vide = r.b < r.a;
                ASSERT_EQ(b < a, vide) << r.a << ".." << r.b << " from " << a0 << ", " << b0;
                if (!vide) {
                    ASSERT_EQ(a, r.a) << "from " << a0 << ", " << b0;
                    ASSERT_EQ(b, r.b) << "from " << a0 << ", " << b0;
                    if (a0 == r.a && b0 == r.b) {
                        EXPECT_LE(tests, 4) << r.a << ".." << r.b;
                    }
                }
            }
}

// Whatever the guess, the first row from which a predicate holds: every
// such row within rows -3 to 8, and none, from every guess, those beyond the
// rows included; two tests when the guess is right.
TEST(Accumulation, FirstTrueRowFromAnyGuess) {
    constexpr indice j_min = -3, j_max = 8;
    for (indice premier = j_min; premier <= j_max + 1; ++premier)
        for (indice g = j_min - 2; g <= j_max + 2; ++g) {
            int tests = 0;
            const auto vrai = [&](indice j) {
                ++tests;
                if (j < j_min || j > j_max) throw std::out_of_range("row " + std::to_string(j) + " tested");
                return j >= premier;
            };
            ASSERT_EQ(premier_vrai(vrai, j_min, j_max, g), premier) << "from " << g;
            if (g == premier) {
                EXPECT_LE(tests, 2) << premier;
            }
        }
}

// Three pulses over one node whose products (or, for the shapers, weighted
// sums) come out with other last bits in another order: the node must have
// the bits of pulse order.
TEST(Accumulation, EachNodeFollowsPulseOrder) {
    const double W[] = {0.1, 0.7, 0.3};
    const double ordre = ((1.0 * W[0]) * W[1]) * W[2];
    ASSERT_NE(ordre, ((1.0 * W[2]) * W[1]) * W[0]);  // the case can tell the orders apart
    for (int noyau : {0, 1, 2}) {
        grille_test g(5, 5, 0.5);
        for (double w : W) g.ajouter(1.0, 1.0, 1.0, w, noyau);
        g.calculer();
        EXPECT_EQ(g(2, 2), ordre) << "kernel " << noyau;
    }
    // Off-centre weights make the shapers' sums depend on the order too.
    const double centres[][2] = {{0.95, 1.15}, {1.1, 0.85}, {1.15, 1.05}};
    for (int noyau : {3, 4}) {
        grille_test g(5, 5, 0.5), inverse(5, 5, 0.5);
        for (int k = 0; k < 3; ++k) g.ajouter(centres[k][0], centres[k][1], 1.3, W[k], noyau);
        for (int k = 2; k >= 0; --k) inverse.ajouter(centres[k][0], centres[k][1], 1.3, W[k], noyau);
        g.calculer();
        inverse.calculer();
        double somme = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double ddx = 1.0 - centres[k][0], ddy = 1.0 - centres[k][1];
            const double d2 = ddx * ddx + ddy * ddy, r2 = (1.3 * 1.3) * 0.25;
            const double a = std::cos((std::sqrt(d2) * 3.14159265358979) / 1.3);
            const double u = d2 / r2, v = 1.000000000001 - u * u;
            somme = noyau == 3 ? std::log(W[k]) * (a * a) + somme
                               : somme + std::log(W[k]) * std::exp(1.0 - 1.0 / v);
        }
        EXPECT_EQ(g(2, 2), std::exp(somme)) << "kernel " << noyau;
        EXPECT_NE(g(2, 2), inverse(2, 2)) << "kernel " << noyau << ": the case cannot tell the orders apart";
    }
}
