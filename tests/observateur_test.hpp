#pragma once
#include <gtest/gtest.h>

#include "synthese/simulation.hpp"

namespace simu_qr {

// Records the steps it is shown and asks the run to stop once it has been
// asked more than arret_apres times.
class observateur_test : public observateur {
public:
    explicit observateur_test(int arret_apres) : arret_apres_(arret_apres) {}
    void progression(etape_simulation etape, double fraction) override {
        vues[static_cast<int>(etape)] = true;
        EXPECT_GE(fraction, 0.0);
        EXPECT_LE(fraction, 1.0);
    }
    bool arret_demande() override { return ++questions > arret_apres_; }
    bool vues[3] = {false, false, false};
    int questions = 0;

private:
    int arret_apres_;
};

}  // namespace simu_qr
