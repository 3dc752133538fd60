#include "cli/arret.hpp"

#include <atomic>
#include <csignal>

#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"

namespace simu_qr {

namespace {
volatile std::sig_atomic_t drapeau_sigint = 0;
std::atomic<bool> arret_interne{false};

extern "C" void sur_sigint(int) { drapeau_sigint = 1; }
}  // namespace

void installer_arret_sur_sigint() {
    struct sigaction a {};
    a.sa_handler = sur_sigint;
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, nullptr);
}

void demander_arret() { arret_interne = true; }

bool arret_demande_global() { return drapeau_sigint != 0 || arret_interne; }

void verifier_arret() {
    if (arret_demande_global()) throw erreur_simu(messages::interruption);
}

}  // namespace simu_qr
