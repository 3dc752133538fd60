/*
 * Runs n realisations on several places at once, each place a thread with its own share of the
 * worker threads. besoin_de estimates what one realisation costs, planifier turns that cost and
 * the limits into places, and executer_ensemble starts them. The places draw indices from a shared
 * counter, while the calling thread only watches for a stop, joins them and rethrows the first
 * error.
 */
#include "hotes/ensemble.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <memory>

#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"
#include "synthese/plateforme.hpp"

namespace simu_qr {

namespace {

// A place's thread: its stack, set whatever the stack limit, and the heap
// arena the C library reserves for a thread that allocates (64 MiB of
// address space on 64-bit Linux, 1 MiB on 32-bit); a team's worker only the
// small stack of its fil.
constexpr std::size_t pile_place = std::size_t{8} << 20;
constexpr double arene_place = sizeof(void*) == 8 ? 64.0 * 1024 * 1024 : 1.0 * 1024 * 1024;
constexpr double pile_ouvrier = 1.0 * 1024 * 1024;

}  // namespace

besoin_realisation besoin_de(const dimensions_simulation& d, indice colonnes, bool champ_par_realisation,
                             bool arene) {
    // The product is taken in double, so large dimensions cannot overflow an integer: 1000 columns
    // of 1000 rows give 8,000,000 bytes.
    const double champ =
        champ_par_realisation ? static_cast<double>(colonnes) * static_cast<double>(d.ny) * sizeof(double) : 0.0;
    const double octets = champ + octets_hors_champ(d);
    return {octets, octets + static_cast<double>(pile_place) + (arene ? arene_place : 0.0)};
}

namespace {

// How many of n fit in octets and adresses once the threads' stacks are set aside.
double tenables(indice threads, const besoin_realisation& besoin, double octets, double adresses) {
    // The workers' stacks count once for the whole ensemble, not per realisation. With 8 threads
    // and 1000 MiB of addresses, 992 MiB remain, room for 9 realisations of 100 MiB. The result
    // can be negative.
    const double reste_adresses = adresses - static_cast<double>(threads) * pile_ouvrier;
    return std::min(std::floor(octets / besoin.octets), std::floor(reste_adresses / besoin.adresses));
}

}  // namespace

// planifier grants one place even when nothing fits, so only this test tells that case apart.
bool realisation_tenable(indice threads, const besoin_realisation& besoin, double octets, double adresses) {
    return tenables(threads, besoin, octets, adresses) >= 1.0;
}

plan_ensemble planifier(indice n, indice threads, const besoin_realisation& besoin, double octets,
                        double adresses) {
    const double t = tenables(threads, besoin, octets, adresses);
    indice en_vol = std::min(n, threads);
    // The comparison is made in double and the cast only below en_vol, so a huge quotient is never
    // converted to an integer.
    if (t < static_cast<double>(en_vol)) en_vol = static_cast<indice>(std::max(t, 0.0));
    plan_ensemble plan{std::max<indice>(en_vol, 1), {}};
    const indice places = plan.en_vol;
    // The first places take the remainder: 10 threads over 4 places give 3, 3, 2 and 2.
    for (indice s = 0; s < places; ++s)
        plan.threads_place.push_back(std::max<indice>(1, threads / places + (s < threads % places ? 1 : 0)));
    return plan;
}

namespace {

class observateur_drapeau : public observateur {
public:
    explicit observateur_drapeau(const std::atomic<bool>& arret) : arret_(arret) {}
    bool arret_demande() override { return arret_; }

private:
    const std::atomic<bool>& arret_;
};

class places_ensemble;
struct depart_place {
    places_ensemble* places;
    indice threads;
};

// What the places share: the next realisation, the stop, the first error.
class places_ensemble {
public:
    places_ensemble(indice n, const realisation_ensemble& realiser) : n_(n), realiser_(realiser) {}

    void place(indice threads) {
        observateur_drapeau drapeau(arret_);
        try {
            // The atomic increment hands each index out once, and the stop is tested first so that
            // none is drawn after it.
            for (indice k; !arret_ && (k = suivante_++) < n_;) realiser_(k, threads, drapeau);
        } catch (...) {
            // An exception leaving the thread would end the process. The error is stored before
            // the stop is raised, so errors from realisations this stop cuts short cannot replace
            // it.
            std::lock_guard<std::mutex> l(verrou_);
            if (!erreur_) erreur_ = std::current_exception();
            arret_ = true;
        }
        std::lock_guard<std::mutex> l(verrou_);
        --actives_;
        fin_.notify_all();
    }

    void executer(const plan_ensemble& plan, observateur* appelant) {
        // Filled completely before any thread starts, since each thread keeps a pointer to its
        // element.
        std::vector<depart_place> departs;
        for (indice s = 0; s < plan.en_vol; ++s) departs.push_back({this, plan.threads_place[static_cast<std::size_t>(s)]});
        std::vector<std::unique_ptr<fil>> equipe;
        {
            // Held during the whole launch, so a place that finishes at once cannot lower actives_
            // before it has been counted.
            std::unique_lock<std::mutex> l(verrou_);
            try {
                for (depart_place& d : departs) {
                    equipe.push_back(std::make_unique<fil>(
                        [](void* x) {
                            const depart_place& d = *static_cast<depart_place*>(x);
                            d.places->place(d.threads);
                        },
                        &d, pile_place));
                    ++actives_;
                }
            } catch (const std::system_error&) {
                // A partial launch is enough, as the places already started draw all the indices.
                // With none started, the wait below is skipped and this error is thrown.
                if (equipe.empty()) erreur_ = std::make_exception_ptr(erreur_simu(messages::memoire));
            }
            while (actives_ > 0) {
                if (fin_.wait_for(l, std::chrono::milliseconds(20), [&] { return actives_ == 0; })) break;
                // Released while the caller's observer is asked, so that finishing places are not
                // held up. The observer is called from this thread alone; the realisations see
                // only the flag.
                l.unlock();
                if (appelant && appelant->arret_demande()) arret_ = true;
                l.lock();
            }
        }
        equipe.clear();  // joined
        // The places have ended, so no lock is needed. A stored error takes precedence over the
        // interruption, which is reported even if the last realisations completed after the stop.
        if (erreur_) std::rethrow_exception(erreur_);
        if (arret_) throw erreur_simu(messages::interruption);
    }

private:
    const indice n_;
    // Called by several places at once with different indices, and owned by the caller, who waits
    // in executer.
    const realisation_ensemble& realiser_;
    std::atomic<indice> suivante_{0};
    std::atomic<bool> arret_{false};
    std::mutex verrou_;
    std::condition_variable fin_;
    indice actives_ = 0;
    std::exception_ptr erreur_;
};

}  // namespace

void executer_ensemble(indice n, const plan_ensemble& plan, const realisation_ensemble& realiser,
                       observateur* appelant) {
    if (n <= 0) return;
    places_ensemble places(n, realiser);
    places.executer(plan, appelant);
}

}  // namespace simu_qr
