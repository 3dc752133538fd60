#include "cli/progression.hpp"

#include <cstdio>

#include "cli/arret.hpp"

namespace simu_qr {

ligne_progression::ligne_progression(bool active) : active_(active) {}

void ligne_progression::afficher(const std::string& texte) {
    if (!active_) return;
    std::lock_guard<std::mutex> l(verrou_);
    const horloge::time_point maintenant = horloge::now();
    if (maintenant - debut_ < std::chrono::milliseconds(500) ||
        maintenant - derniere_ < std::chrono::milliseconds(100))
        return;
    derniere_ = maintenant;
    std::fprintf(stderr, "\rsimu_qr: %s\033[K", texte.c_str());
    std::fflush(stderr);
    visible_ = true;
}

void ligne_progression::effacer() {
    std::lock_guard<std::mutex> l(verrou_);
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    visible_ = false;
    derniere_ = {};
}

bool observateur_cli::arret_demande() { return arret_demande_global(); }

const char* nom_etape(etape_simulation etape) {
    switch (etape) {
        case etape_simulation::tirage_positions: return "drawing pulses";
        case etape_simulation::tirage_multiplieurs: return "drawing multipliers";
        case etape_simulation::accumulation: return "accumulating";
    }
    return "";
}

}  // namespace simu_qr
