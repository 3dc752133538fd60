#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "synthese/simulation.hpp"

namespace simu_qr {

// The text of the progress display, apart from the clock and the terminal:
// one line per step, in order, redrawn in place while its step runs and ended
// at 100% when the next step begins; a step's percentage never goes back.
// Nothing is drawn before a run has lasted long enough for it to matter; the
// steps finished by then are written at once when it has.
class texte_progression {
public:
    static constexpr double delai = 0.5;        // seconds before anything is drawn
    static constexpr double intervalle = 0.1;   // seconds between two redraws of one step

    // The text to write when step `etape` has done `fraction` of its work
    // (negative: not known), `secondes` after the start; often empty.
    std::string avancer(const std::string& etape, double fraction, const std::string& detail,
                        double secondes);
    // The current line again with the time now, when it is due; not after effacer.
    std::string rafraichir(double secondes);
    // Clears the line drawn, so that other text can be written; the next
    // call of avancer draws it again.
    std::string effacer();
    // Ends the last line: at 100% when the run is complete, as it stands when
    // it failed; empty when nothing was drawn.
    std::string terminer(bool complet, double secondes);

private:
    std::string ligne(bool finie, double secondes) const;

    std::string finies_;  // lines of the steps finished before anything was drawn
    std::string etape_, detail_;
    double fraction_ = -1.0;
    bool visible_ = false;    // the display has begun
    bool efface_ = false;     // the current line was cleared
    double trace_ = -1.0;     // when the current line was last drawn
};

// The progress display on standard error, only on a terminal; safe to call
// from several threads. A thread of its own keeps the time going while a
// step reports nothing.
class ligne_progression {
public:
    explicit ligne_progression(bool active);
    ~ligne_progression();
    void avancer(const std::string& etape, double fraction, const std::string& detail = {});
    void effacer();
    void terminer(bool complet);

private:
    using horloge = std::chrono::steady_clock;
    double secondes() const;
    void ecrire(const std::string& texte);
    void arreter_horloge();

    std::mutex verrou_;
    std::condition_variable reveil_;
    bool active_;
    bool fini_ = false;
    horloge::time_point debut_ = horloge::now();
    texte_progression texte_;
    std::thread horloge_;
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
