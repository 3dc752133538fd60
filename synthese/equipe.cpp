#include "synthese/equipe.hpp"

#include <system_error>

#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"
#include "synthese/plateforme.hpp"
#include "synthese/ressources.hpp"

namespace simu_qr {

indice threads_effectifs(indice demande) {
    return demande > 0 ? demande : coeurs_disponibles();
}

namespace {
// How often the calling thread asks whether to stop, while it works or waits.
constexpr std::chrono::milliseconds intervalle_sonde{10};
}  // namespace

equipe::equipe(indice nombre_threads, std::function<bool()> sonde) : sonde_(std::move(sonde)) {
    ouvriers_.reserve(static_cast<std::size_t>(nombre_threads > 1 ? nombre_threads - 1 : 0));
    for (indice k = 1; k < nombre_threads; ++k) {
        try {
            ouvriers_.push_back(std::make_unique<fil>(
                [](void* e) { static_cast<equipe*>(e)->boucle_ouvrier(); }, this));
        } catch (const std::system_error&) {
            break;  // the work is the same with fewer threads
        }
    }
}

equipe::~equipe() {
    {
        std::lock_guard<std::mutex> l(verrou_);
        arret_ = true;
    }
    debut_.notify_all();
    ouvriers_.clear();  // joined while what they wait on is still here
}

void equipe::interrompre() { throw erreur_simu(messages::interruption); }

void equipe::sonder() {
    if (!sonde_ || abandon_.load(std::memory_order_relaxed)) return;
    const auto maintenant = std::chrono::steady_clock::now();
    if (maintenant - derniere_sonde_ < intervalle_sonde) return;
    derniere_sonde_ = maintenant;
    if (sonde_()) abandon_.store(true, std::memory_order_relaxed);
}

void equipe::travailler() {
    for (indice k; (k = suivante_.fetch_add(1)) < n_taches_;) {
        try {
            if (std::this_thread::get_id() == appelant_) sonder();
            if (abandon_.load(std::memory_order_relaxed)) interrompre();
            (*tache_)(k);
        } catch (...) {
            std::lock_guard<std::mutex> l(verrou_);
            if (!erreur_) erreur_ = std::current_exception();
            suivante_ = n_taches_;  // the remaining tasks are not started
        }
    }
}

namespace {

// Calls follow one another closely within a run, and a call's tasks end
// about together: a thread that waits looks this long, spinning without
// asking the system anything, before it sleeps. Longer spins only take the
// time of the machine's other jobs (4096², 15 threads, user CPU-seconds,
// spins of 3, 10, 40 and 150 us: disc 2.4, 2.6, 3.0, 4.4 s, the wall time
// no better past 10 us).
constexpr std::chrono::microseconds attente_active{10};

template <class Pret>
bool attendre_un_peu(Pret pret) {
    const auto debut = std::chrono::steady_clock::now();
    for (unsigned k = 1;; ++k) {
        if (pret()) return true;
        patienter();
        if ((k & 63) == 0 && std::chrono::steady_clock::now() - debut > attente_active) return pret();
    }
}

}  // namespace

void equipe::boucle_ouvrier() {
    unsigned long vu = 0;
    for (;;) {
        const auto nouvel_appel = [&] {
            return arret_.load(std::memory_order_acquire) || appel_.load(std::memory_order_acquire) != vu;
        };
        if (!attendre_un_peu(nouvel_appel)) {
            std::unique_lock<std::mutex> l(verrou_);
            ++dormeurs_;
            debut_.wait(l, nouvel_appel);
            --dormeurs_;
        }
        if (arret_) return;
        vu = appel_.load(std::memory_order_acquire);
        travailler();
        if (absents_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> l(verrou_);
            if (appelant_dort_) fin_.notify_one();
        }
    }
}

void equipe::executer(indice n, const std::function<void(indice)>& tache) {
    if (abandon_) interrompre();
    if (n <= 0) return;
    bool reveiller;
    {
        std::lock_guard<std::mutex> l(verrou_);
        tache_ = &tache;
        n_taches_ = n;
        suivante_ = 0;
        erreur_ = nullptr;
        absents_.store(static_cast<indice>(ouvriers_.size()), std::memory_order_relaxed);
        appel_.fetch_add(1, std::memory_order_release);
        reveiller = dormeurs_ > 0;
    }
    if (reveiller) debut_.notify_all();
    travailler();
    const auto finis = [&] { return absents_.load(std::memory_order_acquire) == 0; };
    std::exception_ptr erreur;
    {
        // While the others finish, the calling thread still asks whether to
        // stop, and passes a stop on to them through controle().
        const bool vite = attendre_un_peu(finis);
        std::unique_lock<std::mutex> l(verrou_);
        if (!vite) {
            appelant_dort_ = true;
            while (!fin_.wait_for(l, intervalle_sonde, finis)) {
                l.unlock();
                sonder();
                l.lock();
            }
            appelant_dort_ = false;
        }
        erreur = erreur_;
    }
    if (erreur) std::rethrow_exception(erreur);
    if (abandon_) interrompre();
}

void pipeline(equipe& e, indice n_blocs, const std::vector<indice>& parts,
              const std::function<void(indice)>& produire,
              const std::function<void(int, indice, indice)>& traiter,
              const std::function<void(indice)>& entre) {
    const int n_etapes = static_cast<int>(parts.size());
    indice n_taches = 1;
    for (indice p : parts) n_taches += p;
    for (indice t = 0; t < n_blocs + n_etapes; ++t) {
        entre(t);
        // A call with nothing to run would still wait for every thread to wake.
        bool travail = produire && t < n_blocs;
        for (int s = 0; s < n_etapes; ++s)
            travail = travail || (parts[static_cast<std::size_t>(s)] > 0 && t - 1 - s >= 0 && t - 1 - s < n_blocs);
        if (!travail) continue;
        e.executer(n_taches, [&](indice k) {
            if (k == 0) {
                if (produire && t < n_blocs) produire(t);
                return;
            }
            int s = 0;
            for (k -= 1; k >= parts[static_cast<std::size_t>(s)]; ++s) k -= parts[static_cast<std::size_t>(s)];
            const indice bloc = t - 1 - s;
            if (bloc >= 0 && bloc < n_blocs) traiter(s, bloc, k);
        });
    }
}

}  // namespace simu_qr
