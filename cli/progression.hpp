#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "synthese/simulation.hpp"

namespace simu_qr {

// One line on standard error, redrawn in place, shown only on a terminal and
// only once a run has lasted long enough for it to matter.
class ligne_progression {
public:
    explicit ligne_progression(bool active);
    void afficher(const std::string& texte);
    void effacer();

private:
    using horloge = std::chrono::steady_clock;
    std::mutex verrou_;
    bool active_;
    bool visible_ = false;
    horloge::time_point debut_ = horloge::now();
    horloge::time_point derniere_{};
};

// Passes a run's progress on and asks it to stop on Ctrl-C or when another
// realisation has failed.
class observateur_cli : public observateur {
public:
    explicit observateur_cli(std::function<void(etape_simulation, double)> suivre)
        : suivre_(std::move(suivre)) {}
    void progression(etape_simulation etape, double fraction) override { suivre_(etape, fraction); }
    bool arret_demande() override;

private:
    std::function<void(etape_simulation, double)> suivre_;
};

const char* nom_etape(etape_simulation etape);

}  // namespace simu_qr
