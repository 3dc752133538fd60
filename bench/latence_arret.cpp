// How long a run takes to stop once a stop is asked, at one thread and at
// every core, the stop coming at several moments so that it falls in each
// step. Prints the latencies and their ratio to 0.2 s; nothing here passes
// or fails.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/lois.hpp"
#include "synthese/simulation.hpp"

using namespace simu_qr;
using horloge = std::chrono::steady_clock;

namespace {

// Says stop once another thread has raised the flag, as a signal handler would.
class observateur_drapeau : public observateur {
public:
    // Only a reference is kept: the flag must outlive the observer.
    explicit observateur_drapeau(const std::atomic<bool>& drapeau) : drapeau_(drapeau) {}
    // Remembers the last step reported, which is the step printed beside the latency.
    void progression(etape_simulation e, double) override { etape = e; }
    bool arret_demande() override { return drapeau_.load(); }
    // A stop before any report is therefore shown under "positions".
    etape_simulation etape = etape_simulation::tirage_positions;

private:
    const std::atomic<bool>& drapeau_;
};

struct scenario {
    const char* nom;
    double r_min, dx, densite;
    parametres_loi loi;
    std::uint32_t motif;
};

const char* nom_etape(etape_simulation e) {
    switch (e) {
        case etape_simulation::tirage_positions: return "positions";
        // Any step other than the two above is shown as accumulation.
        case etape_simulation::tirage_multiplieurs: return "multipliers";
        default: return "accumulation";
    }
}

}  // namespace

int main() {
    const scenario scenarios[] = {
        {"4096², small discs, law 1", 1.0 / 4095, 1.0 / 4095, 1.0, {1, -0.05, 0.1, 1.0}, 2},
        {"4001², large discs, law 3", 0.05, 0.00025, 40.0, {3, 0.9, 0.0, 40.0}, 2},
        {"4001², large exp shapers, law 2", 0.05, 0.00025, 40.0, {2, 0.6, 0.0, 40.0}, 4},
    };
    // Seconds from the start of the timer thread to the stop.
    const double delais[] = {0.05, 0.3, 1.0, 2.5};
    const indice coeurs = threads_effectifs(0);
    double pire = 0.0;
    std::printf("%-34s %8s %8s %-13s %12s\n", "scenario", "threads", "stop at", "step", "latency ms");
    for (const scenario& s : scenarios)
        for (indice threads : {indice{1}, coeurs})
            for (double delai : delais) {
                parametres_loi loi = s.loi;
                // The scenario's density must be in place before preparation_loi works out the
                // power from the law.
                loi.densite = s.densite;
                const parametres_simulation p{1.0, 1.0, s.r_min, s.dx, loi,
                                              preparation_loi(loi, nullptr).puissance, s.motif, 0, 7};
                std::atomic<bool> drapeau{false};
                observateur_drapeau obs(drapeau);
                // A plain variable shared by two threads: the timer writes it once, and it is read
                // here only after join, which makes the write visible.
                horloge::time_point demande{};
                std::thread minuteur([&] {
                    std::this_thread::sleep_for(std::chrono::duration<double>(delai));
                    // The time is taken before the flag is raised, so the latency includes the
                    // whole delay before the run notices.
                    demande = horloge::now();
                    drapeau = true;
                });
                sorties_memoire sortie;
                bool arretee = false;
                try {
                    simulation_Qr(p, sortie, {&obs, threads});
                } catch (const erreur_simu&) {
                    // A stopped run leaves through this exception; one that returns normally
                    // leaves arretee false.
                    arretee = true;
                }
                // Taken before join, which waits out the rest of the delay when the run ends
                // early.
                const horloge::time_point fin = horloge::now();
                minuteur.join();
                // The run finished without being stopped: there is no latency to print, and pire
                // is left alone.
                if (!arretee) {
                    std::printf("%-34s %8ld %7.2fs %-13s %12s\n", s.nom, static_cast<long>(threads),
                                delai, "-", "ended first");
                    continue;
                }
                const double ms = std::chrono::duration<double, std::milli>(fin - demande).count();
                pire = std::max(pire, ms);
                std::printf("%-34s %8ld %7.2fs %-13s %12.1f\n", s.nom, static_cast<long>(threads), delai,
                            nom_etape(obs.etape), ms);
            }
    // 0.2 s is 200 ms: a longest latency of 50 ms prints 0.25.
    std::printf("\nlongest latency: %.1f ms, %.2f of 0.2 s\n", pire, pire / 200.0);
    return 0;
}
