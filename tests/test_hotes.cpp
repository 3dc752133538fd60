// What the three front ends share, without a host: the options' table and
// its defaults, counts and seeds as every front end reads them, the thread
// ceiling, and the ensembles' plan and runner with their first-error and
// stop rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "hotes/ensemble.hpp"
#include "hotes/options.hpp"
#include "hotes/plafond_threads.hpp"
#include "synthese/messages.hpp"
#include "synthese/ressources.hpp"

using namespace simu_qr;

namespace {

double defaut(const char* nom) {
    for (const option_hote& o : options_entrees)
        if (std::string(o.nom) == nom) return std::stod(o.defaut);
    throw std::logic_error(nom);
}

std::string refus(const std::function<void()>& f) {
    try {
        f();
    } catch (const erreur_simu& e) {
        return e.identifiant() + " " + e.what();
    }
    return "accepted";
}

}  // namespace

// The defaults make the field the README and the help describe: 513 x 513
// nodes under law 1 with the exponential bump, seed 1.
TEST(Options, DefaultsMakeTheDocumentedField) {
    double v[n_options_entrees];
    for (std::size_t k = 0; k < n_options_entrees; ++k) v[k] = std::stod(options_entrees[k].defaut);
    const parametres_simulation p = parametres_des_options(v, nullptr);
    const dimensions_simulation d = dimensions(p);
    EXPECT_EQ(d.nx, 513);
    EXPECT_EQ(d.ny, 513);
    EXPECT_EQ(p.parametres_loi.type_loi, 1u);
    EXPECT_EQ(p.motif, 4u);
    EXPECT_EQ(p.graine, 1u);
    EXPECT_EQ(defaut("densite"), 4.0);
    // Every option has its command-line spelling: --x-max for x_max.
    std::set<std::string> noms;
    for (const option_hote& o : options_entrees) {
        std::string cli = std::string("--") + o.nom;
        for (char& c : cli) c = c == '_' ? '-' : c;
        EXPECT_EQ(cli, o.nom_cli);
        noms.insert(o.nom);
    }
    EXPECT_EQ(noms.size(), n_options_entrees);
}

// The law's three numbers are one row, and the checks keep the extension's
// order: of two wrong options, the earlier input's message.
TEST(Options, ChecksInTheExtensionsOrder) {
    const auto avec = [](std::initializer_list<std::pair<const char*, double>> changes) {
        double v[n_options_entrees];
        for (std::size_t k = 0; k < n_options_entrees; ++k) v[k] = std::stod(options_entrees[k].defaut);
        for (const auto& c : changes)
            for (std::size_t k = 0; k < n_options_entrees; ++k)
                if (std::string(options_entrees[k].nom) == c.first) v[k] = c.second;
        return [v] { parametres_des_options(v, nullptr); };
    };
    EXPECT_EQ(refus(avec({{"dx", 0}, {"motif", 9}})), std::string("simu_Qr:dx ") + messages::dx.texte);
    EXPECT_EQ(refus(avec({{"densite", 0}, {"angle", 3}})), std::string("simu_Qr:densite ") + messages::densite.texte);
    EXPECT_EQ(refus(avec({{"loi", 3}, {"p1", 1}})), std::string("simu_Qr:W0 ") + messages::w0.texte);
    EXPECT_EQ(refus(avec({{"motif", 1}, {"angle", 2}})), std::string("simu_Qr:angle ") + messages::angle_valeur.texte);
}

TEST(Options, CountsAsEveryFrontEndReadsThem) {
    const std::string a = std::string(identifiant_argument) + " ";
    const struct {
        const char* texte;
        indice bas, haut;
        std::string attendu;
    } table[] = {
        {"7", 1, 10, "accepted"},
        {"+7", 1, 10, "accepted"},
        {"0", 1, 10, a + "n: 0 is not 1 or more"},
        {"11", 1, 10, a + "n: 11 is more than 10"},
        {"99999999999999999999", 1, 10, a + "n: 99999999999999999999 is more than 10"},
        {"-99999999999999999999", 1, 10, a + "n: -99999999999999999999 is not 1 or more"},
        {"1.5", 1, 10, a + "n: '1.5' is not a count"},
        {"1e3", 1, 10, a + "n: '1e3' is not a count"},
        {" 3", 1, 10, a + "n: ' 3' is not a count"},
        {"", 1, 10, a + "n: '' is not a count"},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(k.texte);
        EXPECT_EQ(refus([&] { compte_du_texte("n", k.texte, k.bas, k.haut); }), k.attendu);
    }
    EXPECT_EQ(compte_du_texte("n", "+7", 1, 10), 7);
}

// Four threads a core at most, of the cores the job was given.
TEST(Options, ThreadCeiling) {
    const indice plafond = plafond_threads();
    EXPECT_EQ(plafond, threads_par_coeur_max * coeurs_disponibles());
    EXPECT_EQ(threads_du_texte("--threads", std::to_string(plafond)), plafond);
    EXPECT_EQ(threads_du_texte("--threads", "0"), 0);
    EXPECT_EQ(refus([&] { threads_du_texte("threads", std::to_string(plafond + 1)); }),
              std::string(identifiant_argument) + " threads: " + std::to_string(plafond + 1) + " is more than " +
                  std::to_string(plafond) + " (4 threads per core)");
}

// A seed is a whole number from 0 to the largest the build's seed holds.
TEST(Options, SeedsAreWholeNumbersInRange) {
    constexpr double deux_64 = 18446744073709551616.0;
    const bool b64 = sizeof(graine_t) == 8;
    const struct {
        double v;
        bool entiere;
        graine_t g;
    } table[] = {
        {0.0, true, 0},
        {-0.0, true, 0},
        {12.0, true, 12},
        {4294967296.0, b64, b64 ? graine_t(4294967296.0) : 0},
        {b64 ? 18446744073709549568.0 : 4294967295.0, true,
         b64 ? graine_t(18446744073709549568.0) : graine_t(4294967295u)},  // the largest double below 2^64
        {deux_64, false, 0},
        {12.5, false, 0},
        {-1.0, false, 0},
        {std::nan(""), false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(k.v);
        graine_t g = 99;
        EXPECT_EQ(graine_entiere(k.v, g), k.entiere);
        if (k.entiere) {
            EXPECT_EQ(g, k.g);
        }
    }
    EXPECT_EQ(std::string(refus_graine("graine", "0.5").what()),
              "graine: 0.5 is not a seed: a whole number from 0 to " +
                  std::to_string(std::numeric_limits<graine_t>::max()) + " (0 takes the clock)");
}

// As many realisations in flight as threads, fewer when the bytes or the
// address space left hold fewer, never fewer than one; the threads shared.
TEST(Ensembles, PlanKeepsEveryThreadBusyWithinMemory) {
    constexpr double mo = 1024.0 * 1024.0, inf = std::numeric_limits<double>::infinity();
    const besoin_realisation b{100 * mo, 200 * mo};
    const struct {
        indice n, threads;
        double octets, adresses;
        indice en_vol;
        std::vector<indice> places;
    } table[] = {
        {3, 15, inf, inf, 3, {5, 5, 5}},
        {4, 6, inf, inf, 4, {2, 2, 1, 1}},
        {100, 15, inf, inf, 15, std::vector<indice>(15, 1)},
        {100, 15, 250 * mo, inf, 2, {8, 7}},        // room for two by the bytes
        {100, 15, inf, 615 * mo + 15 * mo, 3, {5, 5, 5}},  // three by the address space, stacks apart
        {100, 15, 50 * mo, inf, 1, {15}},           // never fewer than one
        {0, 15, inf, inf, 1, {15}},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(k.n);
        const plan_ensemble p = planifier(k.n, k.threads, b, k.octets, k.adresses);
        EXPECT_EQ(p.en_vol, k.en_vol);
        EXPECT_EQ(p.threads_place, k.places);
    }
    EXPECT_TRUE(realisation_tenable(15, b, 100 * mo, 215 * mo));
    EXPECT_FALSE(realisation_tenable(15, b, 100 * mo, 214 * mo));
    EXPECT_FALSE(realisation_tenable(1, b, 99 * mo, inf));
}

namespace {

class arret_apres : public observateur {
public:
    explicit arret_apres(const std::atomic<indice>& faites, indice n) : faites_(faites), n_(n) {}
    bool arret_demande() override { return faites_ >= n_; }

private:
    const std::atomic<indice>& faites_;
    indice n_;
};

}  // namespace

// Every realisation once, on the plan's places; the first error stops the
// others and is the one passed on; a stop without error is the interruption.
TEST(Ensembles, RunnerTakesEachRealisationOnceAndKeepsTheFirstError) {
    const plan_ensemble plan = planifier(50, 4, {1, 1}, 1e9, 1e9);
    std::mutex verrou;
    std::multiset<indice> faites;
    std::set<indice> threads;
    executer_ensemble(50, plan, [&](indice k, indice t, observateur&) {
        std::lock_guard<std::mutex> l(verrou);
        faites.insert(k);
        threads.insert(t);
    }, nullptr);
    EXPECT_EQ(faites.size(), 50u);
    EXPECT_EQ(std::set<indice>(faites.begin(), faites.end()).size(), 50u);
    EXPECT_EQ(threads, std::set<indice>{1});

    // Realisation 3 fails; later ones see the stop and give up with the
    // interruption, which must not hide the first error.
    std::atomic<indice> apres{0};
    EXPECT_EQ(refus([&] {
                  executer_ensemble(1000, plan, [&](indice k, indice, observateur& obs) {
                      if (k == 3) throw erreur_simu(messages::memoire);
                      while (k > 3 && !obs.arret_demande()) {}
                      if (k > 3) {
                          ++apres;
                          throw erreur_simu(messages::interruption);
                      }
                  }, nullptr);
              }),
              std::string("simu_Qr:memoire ") + messages::memoire.texte);
    EXPECT_LE(apres.load(), 3);

    // Asked to stop by the caller: the realisations in flight end, no new one starts.
    std::atomic<indice> commencees{0};
    arret_apres arret(commencees, 3);
    EXPECT_EQ(refus([&] {
                  executer_ensemble(1000, plan, [&](indice, indice, observateur& obs) {
                      ++commencees;
                      while (!obs.arret_demande()) {}
                  }, &arret);
              }),
              std::string("simu_Qr:interruption ") + messages::interruption.texte);
    EXPECT_LE(commencees.load(), 4);
}
