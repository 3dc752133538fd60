// The progress display's text, driven with made-up times and fractions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/progression.hpp"

using simu_qr::texte_progression;

namespace {

// The screen as a terminal would leave it: \r goes back to the start of the
// line, ESC[K clears the rest, \n ends the line.
std::vector<std::string> ecran(const std::string& octets) {
    std::vector<std::string> lignes{""};
    for (std::size_t k = 0; k < octets.size(); ++k) {
        if (octets[k] == '\r') {
            lignes.back().clear();
        } else if (octets.compare(k, 3, "\033[K") == 0) {
            k += 2;
        } else if (octets[k] == '\n') {
            lignes.emplace_back();
        } else {
            lignes.back() += octets[k];
        }
    }
    return lignes;
}

struct appel {
    const char* etape;
    double fraction, secondes;
};

std::vector<std::string> ecran_apres(texte_progression& t, const std::vector<appel>& appels,
                                     bool complet, double fin) {
    std::string octets;
    for (const appel& a : appels) octets += t.avancer(a.etape, a.fraction, "", a.secondes);
    octets += t.terminer(complet, fin);
    return ecran(octets);
}

TEST(Progression, ShortRunDrawsNothing) {
    texte_progression t;
    EXPECT_EQ(ecran_apres(t, {{"drawing pulses", 0.0, 0.0}, {"accumulating", 0.5, 0.3}}, true, 0.45),
              std::vector<std::string>{""});
}

// Steps finished before the display begins come first, at 100%, in order;
// a fraction that goes back (two passes of one step) does not show.
TEST(Progression, OneLinePerStepInOrderNeverBackwards) {
    texte_progression t;
    const std::vector<appel> appels = {
        {"drawing pulses", 0.0, 0.0},       {"drawing pulses", 0.9, 0.2},
        {"drawing multipliers", 0.0, 0.3},  {"drawing multipliers", 0.8, 0.6},
        {"drawing multipliers", 0.1, 0.75}, {"accumulating", 0.0, 0.9},
        {"accumulating", 0.42, 1.25},       {"accumulating", 0.3, 1.5},
    };
    std::string octets;
    for (const appel& a : appels) octets += t.avancer(a.etape, a.fraction, "", a.secondes);
    EXPECT_EQ(ecran(octets), (std::vector<std::string>{
                                 "simu_qr: drawing pulses 100%  0.3 s",
                                 "simu_qr: drawing multipliers 100%  0.9 s",
                                 "simu_qr: accumulating  42%  1.5 s",
                             }));
    octets += t.terminer(true, 2.0);
    EXPECT_EQ(ecran(octets).at(2), "simu_qr: accumulating 100%  2.0 s");
    EXPECT_EQ(ecran(octets).back(), "");  // the summary starts on its own line
}

TEST(Progression, RedrawnAtMostEveryTenthOfASecond) {
    texte_progression t;
    EXPECT_NE(t.avancer("accumulating", 0.1, "", 1.0), "");
    EXPECT_EQ(t.avancer("accumulating", 0.2, "", 1.05), "");
    EXPECT_EQ(t.rafraichir(1.08), "");
    EXPECT_EQ(ecran(t.rafraichir(1.1)), std::vector<std::string>{"simu_qr: accumulating  20%  1.1 s"});
}

// A step whose share is not known, a detail, and a run that fails: its
// line stays as it was, not at 100%.
TEST(Progression, UnknownShareDetailAndFailure) {
    texte_progression t;
    std::string octets = t.avancer("writing a.png", -1.0, "", 0.6);
    octets += t.avancer("realisations", 0.25, "1/4 done", 0.7);
    octets += t.terminer(false, 0.8);
    EXPECT_EQ(ecran(octets), (std::vector<std::string>{
                                 "simu_qr: writing a.png done  0.7 s",
                                 "simu_qr: realisations  25%  1/4 done  0.7 s",
                                 "",
                             }));
}

// Cleared for other text, the line is not redrawn by the clock, only by
// the next report, at once.
TEST(Progression, ClearedUntilTheNextReport) {
    texte_progression t;
    std::string octets = t.avancer("realisations", 0.0, "0/2 done", 0.6);
    octets += t.effacer();
    EXPECT_EQ(t.rafraichir(1.0), "");
    octets += "realisation: 1\n";
    octets += t.avancer("realisations", 0.5, "1/2 done", 0.61);
    EXPECT_EQ(ecran(octets), (std::vector<std::string>{
                                 "realisation: 1",
                                 "simu_qr: realisations  50%  1/2 done  0.6 s",
                             }));
}

}  // namespace
