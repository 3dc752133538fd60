/*
 * Turns a run's progress reports into one terminal line per step. The text object does no input or
 * output: each call takes the elapsed seconds, updates its state and returns the characters to
 * print, often none. The display object feeds it a steady clock and writes the result to standard
 * error. Reporting threads and the clock thread share one text object, so each call on it, and the
 * write that follows, is made under the same mutex.
 */
#include "cli/progression.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/arret.hpp"

namespace simu_qr {

namespace {
constexpr const char* debut_ligne = "\rsimu_qr: ";
constexpr const char* fin_ligne = "\033[K";  // clears what a longer line left
}  // namespace

// "accumulating  42%  1.3 s"; a finished step is at 100%, or "done" when its
// share was not known.
std::string texte_progression::ligne(bool finie, double secondes) const {
    std::string t = debut_ligne + etape_;
    char nombre[32];
    if (fraction_ >= 0.0) {
        const double f = finie ? 1.0 : std::min(fraction_, 1.0);
        // Rounded down, so that 0.999 shows 99% and a step still running does not reach 100%
        // early.
        std::snprintf(nombre, sizeof nombre, " %3d%%", static_cast<int>(std::floor(f * 100.0)));
        t += nombre;
    } else if (finie) {
        t += " done";
    }
    if (!detail_.empty()) t += "  " + detail_;
    std::snprintf(nombre, sizeof nombre, "  %.1f s", secondes);
    return t + nombre + fin_ligne + (finie ? "\n" : "");
}

std::string texte_progression::avancer(const std::string& etape, double fraction,
                                       const std::string& detail, double secondes) {
    std::string sortie;
    const bool nouvelle = etape != etape_;
    if (nouvelle) {
        if (!etape_.empty()) {
            // Built before the members below are replaced: it still needs the old step's name,
            // fraction and detail.
            const std::string finie = ligne(true, secondes);
            if (visible_)
                sortie += finie;
            else
                finies_ += finie;
        }
        etape_ = etape;
        fraction_ = fraction;
    } else {
        // A later unknown fraction (-1) after 0.4 keeps 0.4.
        fraction_ = std::max(fraction_, fraction);
    }
    detail_ = detail;
    if (secondes < delai) return sortie;
    if (!visible_) {
        sortie += finies_;
        finies_.clear();
        visible_ = true;
    } else if (!nouvelle && !efface_ && secondes - trace_ < intervalle) {
        // Drawn at 1.00 s, a report at 1.05 s only updates the state; a new step or a cleared line
        // is drawn without waiting.
        return sortie;
    }
    trace_ = secondes;
    efface_ = false;
    return sortie + ligne(false, secondes);
}

std::string texte_progression::rafraichir(double secondes) {
    if (etape_.empty() || efface_) return {};
    const std::string etape = etape_, detail = detail_;
    return avancer(etape, fraction_, detail, secondes);
}

std::string texte_progression::effacer() {
    if (!visible_ || efface_) return {};
    // Also silences rafraichir, so that the clock thread cannot draw over the text written next.
    efface_ = true;
    return std::string("\r") + fin_ligne;
}

std::string texte_progression::terminer(bool complet, double secondes) {
    std::string sortie;
    if (visible_ && !etape_.empty()) {
        if (complet)
            sortie = ligne(true, secondes);
        else  // the line as it stands, kept above the error that follows
            sortie = (efface_ ? ligne(false, secondes) : std::string()) + "\n";
    }
    *this = texte_progression();
    return sortie;
}

ligne_progression::ligne_progression(bool active) : active_(active) {
    if (!active_) return;
    horloge_ = std::thread([this] {
        const auto pas = std::chrono::duration<double>(texte_progression::intervalle);
        // Held while drawing and released during each wait, which lets the reporting threads in.
        std::unique_lock<std::mutex> l(verrou_);
        while (!reveil_.wait_for(l, pas, [this] { return fini_; })) ecrire(texte_.rafraichir(secondes()));
    });
}

ligne_progression::~ligne_progression() { arreter_horloge(); }

void ligne_progression::arreter_horloge() {
    // False when inactive or already joined, so the destructor may follow terminer.
    if (!horloge_.joinable()) return;
    {
        // Setting the flag under the lock keeps the wake-up from being missed; the lock must be
        // released before the join, since the thread needs it to leave its wait.
        std::lock_guard<std::mutex> l(verrou_);
        fini_ = true;
    }
    reveil_.notify_one();
    horloge_.join();
}

double ligne_progression::secondes() const {
    return std::chrono::duration<double>(horloge::now() - debut_).count();
}

void ligne_progression::ecrire(const std::string& texte) {
    if (texte.empty()) return;
    std::fputs(texte.c_str(), stderr);
    std::fflush(stderr);
}

void ligne_progression::avancer(const std::string& etape, double fraction, const std::string& detail) {
    if (!active_) return;
    std::lock_guard<std::mutex> l(verrou_);
    ecrire(texte_.avancer(etape, fraction, detail, secondes()));
}

void ligne_progression::effacer() {
    if (!active_) return;
    std::lock_guard<std::mutex> l(verrou_);
    ecrire(texte_.effacer());
}

void ligne_progression::terminer(bool complet) {
    if (!active_) return;
    // Before the lock, which this call takes itself: the mutex is not recursive.
    arreter_horloge();
    std::lock_guard<std::mutex> l(verrou_);
    ecrire(texte_.terminer(complet, secondes()));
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
