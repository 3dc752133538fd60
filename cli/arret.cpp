/*
 * Gathers stop requests from signals and from the program into one process-wide answer. The
 * handler and demander_arret only store into atomics that nothing here clears, so a request lasts
 * until the process ends; verifier_arret turns it into an exception on the thread that calls it.
 */
#include "cli/arret.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"

namespace simu_qr {

namespace {
// Lock-free, so that the handler may store into it; read by every thread.
std::atomic<int> signal_recu{0};
std::atomic<bool> arret_interne{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

extern "C" void sur_signal(int s) { signal_recu.store(s); }
}  // namespace

void ouvrir_descripteurs_standard() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means a closed descriptor; any other result leaves it alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open, so open() takes this one.
        const int nouveau = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (nouveau >= 0 && nouveau != fd) {
            dup2(nouveau, fd);
            close(nouveau);
        }
    }
}

void installer_signaux() {
    struct sigaction a {};
    a.sa_handler = sur_signal;
    sigemptyset(&a.sa_mask);
    // sa_flags is 0, without SA_RESTART, so a blocking call may return with EINTR.
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &a, nullptr);
    a.sa_handler = SIG_IGN;
    for (const int s : {SIGPIPE, SIGXFSZ}) sigaction(s, &a, nullptr);
}

void demander_arret() { arret_interne = true; }

bool arret_demande_global() { return signal_recu.load() != 0 || arret_interne; }

void verifier_arret() {
    if (arret_demande_global()) throw erreur_simu(messages::interruption);
}

int statut_interruption() {
    const int s = signal_recu.load();
    // SIGTERM, 15, gives 143.
    return 128 + (s != 0 ? s : SIGINT);
}

}  // namespace simu_qr
