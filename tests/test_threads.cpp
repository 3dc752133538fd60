#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "aleatoire/generateur.hpp"
#include "synthese/accumulation.hpp"
#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/impulsions.hpp"
#include "synthese/lois.hpp"
#include "synthese/reference.hpp"
#include "synthese/simulation.hpp"
#include "synthese/statistiques.hpp"
#include "tests/mots_choisis.hpp"
#include "tests/etapes_equipe.hpp"
#include "tests/observateur_test.hpp"

// The one-thread path is the oracle: every threaded result must have its bits.

using namespace simu_qr;

namespace {

constexpr indice nombres_threads[] = {1, 2, 3, 7};

template <class T>
bool memes_octets(const T* a, const T* b, indice n) {
    return std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(T)) == 0;
}

bool meme_etat(const generateur& a, const generateur& b) {
    return a.mt == b.mt && a.mti == b.mti && a.valeur_disponible == b.valeur_disponible &&
           std::memcmp(&a.autre_valeur, &b.autre_valeur, sizeof(double)) == 0;
}

const auto sans_suivi = [](double) {};

// Pulses of a run, drawn on one thread: the inputs of the later steps.
struct tirages {
    indice nx, ny;
    double dx;
    std::vector<impulsion> impulsions;
    std::vector<multiplieur> multiplieurs;
    indice nombre = 0;
    generateur g;

    tirages(double etendue, double dx_, double r_min, double densite, indice n_tirages_max,
            graine_t graine)
        : nx(static_cast<indice>(etendue / dx_) + 1), ny(nx), dx(dx_) {
        const double K = 1.0 / (r_min * r_min) - 1.0;
        const indice n = std::min<indice>(
            n_tirages_max,
            static_cast<indice>(2.0 * densite / 3.14159265358979 * K * (etendue + 1) * (etendue + 1)));
        impulsions.resize(static_cast<std::size_t>(std::max<indice>(n, 1)));
        liste_impulsions liste{impulsions.data(), 0};
        rand_init(g, graine);
        tirer_positions(g, n, 0.0, etendue, 0.0, etendue, K, r_min, 1.0, dx, liste, nx, ny);
        nombre = liste.nombre;
        multiplieurs.resize(impulsions.size());
    }
};

parametres_loi loi_numero(std::uint32_t type_loi) {
    const parametres_loi lois[] = {{1, -0.05, 0.3, 1.0}, {2, 0.6, 0.0, 1.0}, {3, 0.8, 0.0, 1.0}};
    return lois[type_loi - 1];
}

}  // namespace

TEST(Threads, ZeroMeansEveryCore) {
    EXPECT_GE(threads_effectifs(0), 1);
    EXPECT_EQ(threads_effectifs(1), 1);
    EXPECT_EQ(threads_effectifs(5), 5);
}

TEST(Threads, TeamRunsEveryTaskOnceAndPassesOnAnError) {
    for (indice n : nombres_threads) {
        equipe e(n);
        std::vector<int> vus(1000, 0);
        e.executer(1000, [&](indice k) { ++vus[static_cast<std::size_t>(k)]; });
        for (int v : vus) ASSERT_EQ(v, 1);
        EXPECT_THROW(e.executer(50, [](indice k) {
            if (k == 17) throw erreur_simu(messages::interruption);
        }),
                     erreur_simu);
        e.executer(3, [&](indice k) { ++vus[static_cast<std::size_t>(k)]; });  // still usable
        EXPECT_EQ(vus[2], 2);
    }
}

#if defined(__linux__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// kB of address space the process holds, from the kernel's own account.
double espace_adresses_ko() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char ligne[256];
    double ko = -1.0;
    while (f && std::fgets(ligne, sizeof ligne, f))
        if (std::strncmp(ligne, "VmSize:", 7) == 0) ko = std::atof(ligne + 7);
    if (f) std::fclose(f);
    return ko;
}

// Workers with the default 8 MiB stacks, or whose end frees a block of the
// heap (the C library then gives each its own 64 MiB arena), would make a
// team's address space many times its field.
TEST(Threads, TeamTakesLittleAddressSpaceWhileAliveAndAfter) {
    constexpr indice ouvriers = 8;
    const double avant = espace_adresses_ko();
    double pendant;
    {
        equipe e(ouvriers + 1);
        ASSERT_EQ(e.taille(), ouvriers + 1);
        e.executer(100, [](indice) {});
        pendant = espace_adresses_ko();
    }
    const double apres = espace_adresses_ko();
    EXPECT_LT(pendant - avant, ouvriers * 2048.0);
    EXPECT_LT(apres - avant, ouvriers * 2048.0);
}
#endif

// Bits of the kept draws spare a second pass the dropped ones: counts
// around a packet and a word of bits; the team's parts set the very bits of
// one pass, here for the first block only.
TEST(Threads, KnownKeptDrawsGiveTheSamePulses) {
    const indice nx = 31, ny = 23;
    const double dx = 0.5 / 30, K = 1.0 / (0.02 * 0.02) - 1.0;
    const plan_tirages plan(0.0, 0.5, 0.0, 0.4, K, 0.02, 1.0, grille{nx, ny, dx});
    for (indice n : {1, 63, 64, 65, 255, 256, 257, 3001}) {
        generateur a;
        rand_init(a, 5);
        generateur b = a;
        std::vector<std::uint64_t> bits(static_cast<std::size_t>((n + 63) / 64), 0);
        std::vector<impulsion> attendues(static_cast<std::size_t>(n)), connues = attendues;
        const indice m = plan.tirer(a, n, attendues.data(), bits.data());
        ASSERT_EQ(plan.tirer_connues(b, n, bits.data(), connues.data()), m) << n;
        EXPECT_TRUE(memes_octets(attendues.data(), connues.data(), m)) << n;
        EXPECT_TRUE(meme_etat(a, b)) << n;
    }
    const indice n_tirages = 30001, bloc = bloc_tirages(n_tirages);
    ASSERT_EQ(bloc % 64, 0);
    ASSERT_LT(bloc, n_tirages);
    std::vector<std::uint64_t> attendus(static_cast<std::size_t>(bloc / 64), 0);
    generateur g;
    rand_init(g, 77);
    plan.tirer(g, bloc, nullptr, attendus.data());
    for (indice threads : nombres_threads) {
        equipe e(threads);
        reperes_tirages r;
        r.bits_max = bloc + 100;
        rand_init(g, 77);
        tirer_positions_equipe(e, g, plan, n_tirages, nullptr, sans_suivi, &r);
        ASSERT_EQ(r.blocs_connus, 1) << threads << " threads";
        EXPECT_EQ(r.bits, attendus) << threads << " threads";
        EXPECT_EQ(r.bits_bloc(1), nullptr);
    }
}

// A large team takes several blocks a step, the last step fewer: every
// block's mark, count and bits are still those of one plain pass.
TEST(Threads, MarksOfEveryBlockAreThoseOfOnePlainPass) {
    const indice nx = 31, ny = 23, n_tirages = 600001;
    const double dx = 0.5 / 30, K = 1.0 / (0.02 * 0.02) - 1.0;
    const plan_tirages plan(0.0, 0.5, 0.0, 0.4, K, 0.02, 1.0, grille{nx, ny, dx});
    const indice bloc = bloc_tirages(n_tirages), n_blocs = (n_tirages + bloc - 1) / bloc;
    ASSERT_GE(n_blocs, 8);
    generateur g;
    rand_init(g, 31);
    std::vector<generateur> departs;
    std::vector<indice> gardees;
    std::vector<std::uint64_t> bits(static_cast<std::size_t>((n_tirages + 63) / 64), 0);
    for (indice b = 0; b < n_blocs; ++b) {
        departs.push_back(g);
        const indice debut = b * bloc;
        gardees.push_back(plan.tirer(g, std::min(bloc, n_tirages - debut), nullptr, bits.data() + debut / 64));
    }
    for (indice threads : {1, 4, 7, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        equipe e(threads);
        reperes_tirages r;
        r.bits_max = n_tirages + bloc;
        generateur h;
        rand_init(h, 31);
        tirer_positions_equipe(e, h, plan, n_tirages, nullptr, sans_suivi, &r);
        EXPECT_TRUE(meme_etat(h, g));
        ASSERT_EQ(r.n_blocs(), n_blocs);
        EXPECT_EQ(r.gardees, gardees);
        for (indice b = 0; b < n_blocs; ++b)
            EXPECT_TRUE(meme_etat(r.departs[static_cast<std::size_t>(b)], departs[static_cast<std::size_t>(b)]))
                << "block " << b;
        EXPECT_EQ(r.bits, bits);
    }
}

// Counts around the block sizes, so that blocks are empty, partial and many.
TEST(Threads, DrawsKeepTheSamePulsesAndLeaveTheSameGenerator) {
    const indice comptes[] = {0, 1, 2, 4095, 4096, 4097, 30001};
    for (indice n_tirages : comptes)
        for (indice threads : nombres_threads) {
            equipe e(threads);
            const indice nx = 31, ny = 23;
            const double dx = 0.5 / 30, K = 1.0 / (0.02 * 0.02) - 1.0;
            std::vector<impulsion> un(static_cast<std::size_t>(n_tirages + 1)), plusieurs = un;
            liste_impulsions lu{un.data(), 0}, lp{plusieurs.data(), 0};
            generateur gu, gp;
            rand_init(gu, 77);
            rand_init(gp, 77);
            tirer_positions(gu, n_tirages, 0.0, 0.5, 0.0, 0.4, K, 0.02, 1.0, dx, lu, nx, ny);
            int appels = 0;
            const plan_tirages plan(0.0, 0.5, 0.0, 0.4, K, 0.02, 1.0, grille{nx, ny, dx});
            lp.nombre = tirer_positions_equipe(e, gp, plan, n_tirages, lp.impulsions,
                                               [&](double) { ++appels; });
            generateur gc;
            rand_init(gc, 77);
            EXPECT_EQ(tirer_positions_equipe(e, gc, plan, n_tirages, nullptr, sans_suivi), lu.nombre);
            EXPECT_TRUE(meme_etat(gu, gc)) << n_tirages;
            ASSERT_EQ(lu.nombre, lp.nombre) << n_tirages << " draws, " << threads << " threads";
            EXPECT_TRUE(memes_octets(un.data(), plusieurs.data(), lu.nombre)) << n_tirages;
            EXPECT_TRUE(meme_etat(gu, gp)) << n_tirages;
            EXPECT_EQ(appels > 0, n_tirages > 0) << n_tirages;
        }
}

// A Gaussian deviate kept from before, or not, and odd and even counts; the
// turned square's orientations worked out, the others' passed over.
TEST(Threads, MultipliersAreTheSameForEveryLaw) {
    const tirages t(1.0, 0.01, 0.01, 3.0, 60000, 5);
    ASSERT_GT(t.nombre, 2 * 4096);
    const indice comptes[] = {0, 1, 4096, 4097, t.nombre - 1, t.nombre};
    for (int noyau : {1, 2})
        for (std::uint32_t type_loi : {1u, 2u, 3u})
            for (indice n : comptes)
                for (bool garde : {false, true})
                    for (indice threads : nombres_threads) {
                        equipe e(threads);
                        generateur gu = t.g, gp = t.g;
                        if (garde) {
                            randn(gu);
                            randn(gp);
                        }
                        std::vector<multiplieur> un(t.multiplieurs.size());
                        tirer_multiplieurs(gu, t.impulsions.data(), n, un.data(), loi_numero(type_loi),
                                           noyau == 1 ? 1 : 2, noyau == 1 ? 1 : 0, noyau);
                        const multiplieurs_equipe attendus = multiplieurs_de(un.data(), n, noyau);
                        const multiplieurs_equipe m =
                            tirer_multiplieurs_equipe(e, gp, n, loi_numero(type_loi), noyau);
                        const auto cas = [&] {
                            return "kernel " + std::to_string(noyau) + ", law " + std::to_string(type_loi) +
                                   ", " + std::to_string(n) + " records, " + std::to_string(threads) +
                                   " threads";
                        };
                        EXPECT_TRUE(memes_octets(attendus.W.data(), m.W.data(), n)) << cas();
                        ASSERT_EQ(attendus.orientations.size(), m.orientations.size()) << cas();
                        EXPECT_TRUE(memes_octets(attendus.orientations.data(), m.orientations.data(),
                                                 static_cast<indice>(m.orientations.size())))
                            << cas();
                        EXPECT_TRUE(meme_etat(gu, gp)) << cas();
                    }
}

// 300 rejected attempts in a row (words 0 give x1 = x2 = -1): the team's
// rounds of attempts fall short of a few pairs, or of many, several times
// over, and must still give randn's deviates and leave its generator. Then
// attempts on the test's edges, in every place of a vector of eight: s = 0
// (words 2^31, x = 0) and s = 1 (x1 = -1, x2 = 0), both rejected, s just
// below 1 (word 1, x1 = -1 + 2^-31) and s = 1/2, accepted.
TEST(Threads, DeviatesAfterALongRunOfRejectedAttempts) {
    const tirages t(1.0, 0.01, 0.01, 3.0, 60000, 5);
    std::vector<std::uint32_t> bords;
    const std::uint32_t paires[][2] = {{0x80000000u, 0x80000000u}, {0u, 0x80000000u}, {1u, 0x80000000u},
                                       {0x40000000u, 0x40000000u}, {0x12345678u, 0x9abcdef0u}};
    for (int k = 0; bords.size() < 600; ++k) {
        bords.push_back(paires[k % 5][0]);
        bords.push_back(paires[k % 5][1]);
    }
    for (const auto& mots : {std::vector<std::uint32_t>(600, 0u), bords})
        for (indice n : {indice{1}, indice{2}, indice{7}, indice{300}})
            for (indice threads : nombres_threads) {
                equipe e(threads);
                generateur gu = t.g;
                placer_mots(gu, mots);
                generateur gp = gu;
                std::vector<multiplieur> un(static_cast<std::size_t>(n));
                tirer_multiplieurs(gu, t.impulsions.data(), n, un.data(), loi_numero(1), 2, 0, 2);
                const multiplieurs_equipe attendus = multiplieurs_de(un.data(), n, 2);
                const multiplieurs_equipe m = tirer_multiplieurs_equipe(e, gp, n, loi_numero(1), 2);
                EXPECT_TRUE(memes_octets(attendus.W.data(), m.W.data(), n)) << n << " records, " << threads;
                EXPECT_TRUE(meme_etat(gu, gp)) << n << " records, " << threads << " threads";
            }
}

// Tiles of one column under pulses many columns wide, tiles wider than the
// grid, batches smaller than the pulse count (cut within the team's parts,
// or of whole parts), grids narrower than the team.
TEST(Threads, AccumulationHasTheBitsOfOneThreadForEveryKernel) {
    const struct {
        double etendue, dx, r_min;
        decoupage coupe;
    } cas[] = {
        {1.0, 0.02, 0.05, {1, 0}},   {1.0, 0.02, 0.05, {3, 17}}, {1.0, 0.02, 0.05, {0, 0}},
        {1.0, 0.02, 0.3, {2, 5}},    {1.0, 0.02, 0.05, {1000, 64}}, {1.0, 0.02, 0.05, {0, 300}},
        {0.02, 0.01, 0.3, {1, 1}},   {0.02, 0.01, 0.3, {0, 0}},
    };
    for (const auto& k : cas) {
        tirages t(k.etendue, k.dx, k.r_min, 2.0, 20000, 11);
        ASSERT_GT(t.nombre, 0);
        for (int noyau : {0, 1, 2, 3, 4}) {
            generateur g = t.g;
            tirer_multiplieurs(g, t.impulsions.data(), t.nombre, t.multiplieurs.data(),
                               loi_numero(1), 1, 1, noyau);
            const indice n_shaper = noyau >= 3 ? t.nombre : 0;
            const std::size_t noeuds = static_cast<std::size_t>(t.nx * t.ny);
            std::vector<double> un(noeuds, -1.0);
            calcul_Qr(t.dx, t.nx, t.ny, un.data(), n_shaper, t.impulsions.data(), t.nombre,
                      t.multiplieurs.data());
            for (indice threads : nombres_threads) {
                equipe e(threads);
                std::vector<double> plusieurs(noeuds, -2.0);
                calcul_Qr_equipe(e, t.dx, t.nx, t.ny, plusieurs.data(), n_shaper, t.impulsions.data(),
                                 t.nombre, t.multiplieurs.data(), k.coupe);
                ASSERT_TRUE(memes_octets(un.data(), plusieurs.data(), t.nx * t.ny))
                    << "kernel " << noyau << ", grid " << t.nx << ", tiles " << k.coupe.largeur_tuile
                    << ", batch " << k.coupe.lot << ", " << threads << " threads";
            }
        }
    }
}

namespace {

parametres_simulation parametres(double x_max, double y_max, double r_min, double dx,
                                 std::uint32_t type_loi, std::uint32_t motif, std::uint32_t angle) {
    const parametres_loi loi = loi_numero(type_loi);
    return {x_max, y_max, r_min, dx, loi, preparation_loi(loi, nullptr).puissance,
            motif, angle, 4242};
}

void simuler(const parametres_simulation& p, indice threads, sorties_memoire& s,
             observateur* obs = nullptr, indice par_lot = 0) {
    simulation_Qr(p, s, {obs, threads, {}, par_lot});
}

bool memes_sorties(const sorties_memoire& a, const sorties_memoire& b) {
    return a.nx == b.nx && a.ny == b.ny && memes_octets(a.champ.get(), b.champ.get(), a.nx * a.ny) &&
           memes_octets(&a.mot, &b.mot, 1);
}

}  // namespace

// The streamed run against the whole-array steps, in one batch and in many;
// a grid of three rows has too few for the kernels' four-row registers.
TEST(Threads, StreamedRunHasTheBitsOfTheReferenceForEveryKernelAndLaw) {
    const std::uint32_t formes[][2] = {{1, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 1}};
    const struct {
        double x_max, y_max, r_min, dx;
    } grilles[] = {{0.6, 0.4, 0.01, 0.01}, {0.02, 0.03, 0.2, 0.01}, {0.6, 0.02, 0.01, 0.01}};
    const struct {
        indice threads, par_lot;
    } equipes[] = {{1, 0}, {2, 0}, {3, 0}, {7, 0}, {0, 0}, {1, 37}, {3, 1000}, {7, 4096}};
    for (const auto& grille : grilles)
        for (std::uint32_t type_loi : {1u, 2u, 3u})
            for (const auto& forme : formes) {
                const auto p = parametres(grille.x_max, grille.y_max, grille.r_min, grille.dx,
                                          type_loi, forme[0], forme[1]);
                sorties_memoire reference;
                simulation_reference(p, reference);
                for (const auto& k : equipes) {
                    sorties_memoire flux;
                    simuler(p, k.threads, flux, nullptr, k.par_lot);
                    EXPECT_TRUE(memes_sorties(reference, flux))
                        << "grid " << reference.nx << "x" << reference.ny << ", law " << type_loi
                        << ", motif " << forme[0] << " angle " << forme[1] << ", " << k.threads
                        << " threads, batches of " << k.par_lot;
                }
            }
}

namespace {

// The counting pass's marks of the run's draws, and its plan.
struct marques_run {
    dimensions_simulation d;
    plan_tirages plan;
    reperes_tirages r;

    marques_run(const parametres_simulation& p, indice bits_max)
        : d(dimensions(p)), plan(0.0, p.x_max, 0.0, p.y_max, d.K, p.r_min, 1.0, grille{d.nx, d.ny, p.dx}) {
        equipe e(2);
        generateur g;
        rand_init(g, p.graine);
        r.bits_max = bits_max;
        tirer_positions_equipe(e, g, plan, d.n_tirages, nullptr, sans_suivi, &r);
    }
};

}  // namespace

// Batches as large as one block's pulses and smaller than a later block's:
// that block is drawn whole, the later one in pieces, which must start at
// its own mark and not where the generator of the pieces was left.
TEST(Threads, BlockDrawnInPiecesAfterOneDrawnWholeStartsAtItsMark) {
    const auto p = parametres(0.6, 0.4, 0.01, 0.01, 2, 2, 0);
    const marques_run m(p, 0);
    indice lot = 0;
    for (indice a = 0; a < m.r.n_blocs() && lot == 0; ++a)
        for (indice b = a + 1; b < m.r.n_blocs(); ++b)
            if (m.r.gardees[static_cast<std::size_t>(b)] > m.r.gardees[static_cast<std::size_t>(a)])
                lot = m.r.gardees[static_cast<std::size_t>(a)];
    ASSERT_GT(lot, 0);
    sorties_memoire reference;
    simulation_reference(p, reference);
    for (indice threads : {1, 3}) {
        sorties_memoire flux;
        simuler(p, threads, flux, nullptr, lot);
        EXPECT_TRUE(memes_sorties(reference, flux)) << threads << " threads, batches of " << lot;
    }
}

// Blocks drawn again must keep what the counting pass counted: a dropped
// kept draw, or a count that is off, is the internal error, never a batch
// with records left unwritten.
TEST(Threads, BlocksDrawnAgainCheckTheirCounts) {
    const auto p = parametres(0.6, 0.4, 0.01, 0.01, 2, 2, 0);
    const marques_run m(p, indice{1} << 20);
    ASSERT_GE(m.r.n_blocs(), 3);
    ASSERT_EQ(m.r.blocs_connus, m.r.n_blocs());
    std::vector<impulsion> attendues(static_cast<std::size_t>(m.d.n_tirages)), lues = attendues;
    liste_impulsions liste{attendues.data(), 0};
    generateur g;
    rand_init(g, p.graine);
    tirer_positions(g, m.d.n_tirages, 0.0, p.x_max, 0.0, p.y_max, m.d.K, p.r_min, 1.0, p.dx, liste, m.d.nx,
                    m.d.ny);
    equipe e(3);
    ASSERT_EQ(tirer_blocs(e, m.plan, m.r, 0, m.r.n_blocs(), lues.data()), liste.nombre);
    EXPECT_TRUE(memes_octets(attendues.data(), lues.data(), liste.nombre));
    const indice premier_bit_bloc_1 = [&] {
        for (indice k = m.r.bloc;; ++k)
            if (m.r.bits[static_cast<std::size_t>(k / 64)] >> (k % 64) & 1) return k;
    }();
    for (bool bit_perdu : {false, true}) {
        reperes_tirages r = m.r;
        if (bit_perdu)
            r.bits[static_cast<std::size_t>(premier_bit_bloc_1 / 64)] ^= std::uint64_t{1} << (premier_bit_bloc_1 % 64);
        else
            r.gardees[1] += 1;
        try {
            tirer_blocs(e, m.plan, r, 0, r.n_blocs(), lues.data());
            ADD_FAILURE() << (bit_perdu ? "a dropped kept draw" : "a count off by one") << " not seen";
        } catch (const erreur_simu& x) {
            EXPECT_EQ(x.identifiant(), "simu_Qr:interne");
        }
    }
}

// Any band of columns alone has the bits of those columns of the whole field.
TEST(Threads, BandsHaveTheBitsOfTheWholeField) {
    for (const std::uint32_t forme : {1u, 2u, 4u}) {
        const auto p = parametres(0.7, 0.3, 0.02, 0.01, forme == 4 ? 1 : 2, forme, 1);
        sorties_memoire entier;
        simulation_reference(p, entier);
        const indice nx = entier.nx;
        const bande_colonnes bandes[] = {{0, 1}, {0, 0}, {5, 17}, {nx - 1, nx}, {13, 0}, {1, nx - 1}};
        for (const bande_colonnes& b : bandes)
            for (indice threads : {indice{1}, indice{3}}) {
                sorties_memoire s;
                simulation_Qr(p, s, {nullptr, threads, b, 500});
                const indice fin = b.fin == 0 ? nx : b.fin;
                ASSERT_EQ(s.nx, fin - b.debut);
                ASSERT_EQ(s.ny, entier.ny);
                EXPECT_TRUE(memes_octets(s.champ.get(), entier.champ.get() + b.debut * entier.ny,
                                         s.nx * s.ny))
                    << "motif " << forme << ", columns " << b.debut << ":" << fin << ", " << threads;
                EXPECT_TRUE(memes_octets(&s.mot, &entier.mot, 1));
            }
        for (const bande_colonnes& b : {bande_colonnes{-1, 3}, bande_colonnes{4, 4},
                                        bande_colonnes{5, 2}, bande_colonnes{0, nx + 1},
                                        bande_colonnes{nx, 0}}) {
            sorties_memoire s;
            try {
                simulation_Qr(p, s, {nullptr, 2, b});
                ADD_FAILURE() << "columns " << b.debut << ":" << b.fin << " accepted";
            } catch (const erreur_simu& e) {
                EXPECT_EQ(e.identifiant(), "simu_Qr:colonnes");
            }
            EXPECT_EQ(s.champ, nullptr);
        }
    }
}

// Around a torus, smaller and larger than the pulses: every kernel and law
// against the whole-array steps, in batches and bands (across the seam too),
// and the divisor of a mean-one field after r_min^puissance.
TEST(Threads, TorusRunsHaveTheBitsOfTheReference) {
    const std::uint32_t formes[][2] = {{1, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 1}};
    const struct {
        double x_max, y_max, r_min, dx;
    } grilles[] = {{0.64, 0.32, 0.02, 0.01}, {0.1, 0.15, 0.3, 0.025}};
    const struct {
        indice threads, par_lot;
        bande_colonnes b;
    } equipes[] = {{1, 0, {}}, {3, 0, {}}, {7, 37, {}}, {2, 1000, {}}, {3, 0, {0, 1}}, {2, 50, {3, 0}}};
    for (const auto& grille : grilles)
        for (std::uint32_t type_loi : {1u, 2u, 3u})
            for (const auto& forme : formes) {
                const auto p = parametres(grille.x_max, grille.y_max, grille.r_min, grille.dx, type_loi, forme[0],
                                          forme[1]);
                sorties_memoire reference;
                simulation_reference(p, reference, true, 1.75);
                for (const auto& k : equipes) {
                    sorties_memoire flux;
                    options_simulation o{nullptr, k.threads, k.b, k.par_lot};
                    o.periodique = true;
                    o.diviseur = 1.75;
                    simulation_Qr(p, flux, o);
                    EXPECT_TRUE(memes_octets(flux.champ.get(), reference.champ.get() + k.b.debut * reference.ny,
                                             flux.nx * flux.ny) &&
                                memes_octets(&flux.mot, &reference.mot, 1))
                        << "grid " << reference.nx << "x" << reference.ny << ", law " << type_loi << ", motif "
                        << forme[0] << " angle " << forme[1] << ", " << k.threads << " threads, batches of "
                        << k.par_lot << ", columns from " << k.b.debut;
                }
            }
}

namespace {

// Keeps every pulse a run hands its catalogue.
class catalogue_test : public catalogue_impulsions {
public:
    void debut(indice n) override { annonces = n; }
    void lot(const impulsion* p, const double* W, const double* theta, indice m) override {
        for (indice k = 0; k < m; ++k) {
            impulsions.push_back(p[k]);
            this->W.push_back(W[k]);
            thetas.push_back(theta ? theta[k] : -1.0);
        }
    }
    indice annonces = -1;
    std::vector<impulsion> impulsions;
    std::vector<double> W, thetas;
};

}  // namespace

// A run's catalogue: the kept pulses in draw order with their multipliers,
// those of the whole-array steps, on a plane and around a torus, in batches
// and in bands (a band draws every pulse of the field).
TEST(Threads, CatalogueHoldsTheKeptPulsesInDrawOrder) {
    for (const bool tore : {false, true})
        for (const std::uint32_t angle : {0u, 1u}) {
            const auto p = parametres(0.64, 0.32, 0.02, 0.01, 1, 1, angle);
            const dimensions_simulation d = dimensions(p, tore);
            std::vector<impulsion> stock(static_cast<std::size_t>(d.n_tirages));
            liste_impulsions liste{stock.data(), 0};
            generateur g;
            rand_init(g, p.graine);
            tirer_positions(g, d.n_tirages, 0.0, p.x_max, 0.0, p.y_max, d.K, p.r_min, tore ? 0.0 : 1.0,
                            grille{d.nx, d.ny, p.dx, tore}, liste);
            std::vector<multiplieur> m(static_cast<std::size_t>(liste.nombre));
            tirer_multiplieurs(g, liste.impulsions, liste.nombre, m.data(), p.parametres_loi, 1,
                               static_cast<int>(angle), d.noyau);
            for (const auto& [threads, par_lot, bande] :
                 {std::tuple<indice, indice, bande_colonnes>{1, 0, {}}, {3, 37, {}}, {2, 100, {20, 30}}}) {
                catalogue_test c;
                sorties_memoire s;
                options_simulation o{nullptr, threads, bande, par_lot};
                o.periodique = tore;
                o.catalogue = &c;
                simulation_Qr(p, s, o);
                SCOPED_TRACE(std::to_string(tore) + " " + std::to_string(angle) + " " + std::to_string(threads));
                ASSERT_EQ(c.annonces, liste.nombre);
                ASSERT_EQ(static_cast<indice>(c.impulsions.size()), liste.nombre);
                for (std::size_t k = 0; k < c.impulsions.size(); ++k) {
                    const impulsion &a = c.impulsions[k], &b = stock[k];
                    ASSERT_TRUE(memes_octets(&a.x, &b.x, 3) && a.i_min == b.i_min && a.i_max == b.i_max &&
                                a.j_min == b.j_min && a.j_max == b.j_max)
                        << k;
                    ASSERT_TRUE(memes_octets(&c.W[k], &m[k].W, 1)) << k;
                    if (angle == 1) {
                        ASSERT_TRUE(memes_octets(&c.thetas[k], &m[k].theta, 1)) << k;
                    } else {
                        ASSERT_EQ(c.thetas[k], -1.0);
                    }
                }
            }
        }
}

namespace {

// Asks the run to stop once it has shown its progress more than n times:
// unlike the questions, which the calling thread also asks every few
// milliseconds while it works or waits, the same count in every run.
class stop_apres_progressions : public observateur {
public:
    explicit stop_apres_progressions(int n) : n_(n) {}
    void progression(etape_simulation, double) override { ++progressions; }
    bool arret_demande() override { return progressions > n_; }
    int progressions = 0;

private:
    int n_;
};

}  // namespace

TEST(Threads, ObserverFollowsAndStopsAThreadedRun) {
    const auto p = parametres(1, 1, 0.01, 0.01, 2, 3, 0);
    observateur_test jamais(1 << 30);
    sorties_memoire s;
    simuler(p, 3, s, &jamais);
    EXPECT_TRUE(jamais.vues[0] && jamais.vues[1] && jamais.vues[2]);
    stop_apres_progressions compte(1 << 30);
    simuler(p, 3, s, &compte);
    ASSERT_GT(compte.progressions, 3);
    // A stop at the first progress shown, at the second, halfway, and at
    // the question that comes before the last.
    for (int arret : {0, 1, compte.progressions / 2, compte.progressions - 2}) {
        stop_apres_progressions stop(arret);
        sorties_memoire t;
        try {
            simuler(p, 3, t, &stop);
            ADD_FAILURE() << "the run did not stop after " << arret << " of " << compte.progressions << " steps";
        } catch (const erreur_simu& e) {
            EXPECT_EQ(e.identifiant(), "simu_Qr:interruption");
        }
    }
}

// The extremes found in parts and the sum formed in order have the bits of
// one pass over the nodes; NaN nodes are left out of the extremes, and
// infinite ones are extremes like any other.
TEST(Threads, StatisticsHaveTheBitsOfOnePass) {
    std::mt19937 hasard(3);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (indice n : {1, 2, 5, 17, 1000, 100003}) {
        std::vector<double> champ(static_cast<std::size_t>(n));
        for (double& v : champ) v = hasard() % 5 == 0 ? std::nan("") : u(hasard);
        if (n == 17) std::fill(champ.begin(), champ.end(), std::nan(""));
        if (n == 5) champ = {std::nan(""), HUGE_VAL, std::nan(""), HUGE_VAL, HUGE_VAL};  // the largest value only
        if (n == 1000) for (double& v : champ) v = hasard() % 2 ? 0.0 : -0.0;  // one value, two signs
        std::vector<double> nombres;
        double somme = 0.0;
        for (double v : champ) {
            if (!std::isnan(v)) nombres.push_back(v);
            somme += v;
        }
        const double moyenne = somme / static_cast<double>(n);
        const statistiques_champ un = statistiques_de(champ.data(), n, 1);
        EXPECT_TRUE(memes_octets(&un.moyenne, &moyenne, 1)) << n;
        if (nombres.empty()) {
            EXPECT_TRUE(std::isnan(un.min) && std::isnan(un.max)) << n;
        } else {
            EXPECT_EQ(un.min, *std::min_element(nombres.begin(), nombres.end())) << n;
            EXPECT_EQ(un.max, *std::max_element(nombres.begin(), nombres.end())) << n;
        }
        for (indice threads : nombres_threads) {
            const statistiques_champ s = statistiques_de(champ.data(), n, threads);
            const double attendues[] = {un.min, un.moyenne, un.max}, trouvees[] = {s.min, s.moyenne, s.max};
            EXPECT_TRUE(memes_octets(attendues, trouvees, 3)) << n << " nodes, " << threads << " threads";
        }
    }
}
