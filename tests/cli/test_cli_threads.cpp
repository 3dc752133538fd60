// simu_qr's own threads: an ensemble writing every format, stops by signal
// while threads work; also run under the thread sanitizer (label threads),
// where the flag the handler sets is read by every thread and the file
// libraries are called from several threads at once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "synthese/messages.hpp"
#include "tests/cli/lancement.hpp"

using namespace essais_cli;
using simu_qr::messages::interruption;

// A stop once the handlers are in place, before the run and while its team
// of two threads (or an ensemble's two runs) works: status 128 + signal, the
// interruption message, no file of the run and the existing one kept.
TEST_F(Cli, SignalsStopCleanly) {
    const std::vector<std::string> long_calcul{"--r-min", "0.002", "--dx", "0.00025", "--threads", "2"};
    const struct {
        int signal;
        int statut;
        bool pendant_le_calcul;
        bool ensemble;
    } table[] = {
        {SIGINT, 130, false, false}, {SIGINT, 130, true, false},  {SIGTERM, 143, false, false},
        {SIGTERM, 143, true, false}, {SIGHUP, 129, true, false},  {SIGTERM, 143, true, true},
        {SIGHUP, 129, false, true},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(std::string(strsignal(k.signal)) + (k.pendant_le_calcul ? ", during the run" : ", before") +
                     (k.ensemble ? ", ensemble" : ""));
        std::ofstream(chemin("f.npy")) << "kept";
        std::vector<std::string> arguments = plus(long_calcul, {"-o", chemin("f.npy"), "-o", chemin("f.png")});
        if (k.ensemble) arguments = plus(arguments, {"--realisations", "4"});
        const pid_t pid = demarrer(arguments, dossier);
        const auto pret = [&] {
            const std::string signaux = champ_statut(pid, "SigCgt");
            if (signaux.empty() || !((std::stoull(signaux, nullptr, 16) >> (k.signal - 1)) & 1)) return false;
            return !k.pendant_le_calcul || std::stoi(champ_statut(pid, "Threads")) >= 2;
        };
        while (!pret()) {
            const std::string etat = champ_statut(pid, "State");
            ASSERT_TRUE(!etat.empty() && etat.find('Z') == std::string::npos) << "ended before the signal";
            usleep(1000);
        }
        kill(pid, k.signal);
        const resultat r = attendre(pid, dossier);
        EXPECT_EQ(r.statut, k.statut);
        EXPECT_EQ(r.erreurs, std::string("simu_qr: ") + interruption.texte + "\n");
        EXPECT_EQ(fichiers(dossier), std::vector<std::string>{"f.npy"});
        EXPECT_EQ(contenu(chemin("f.npy")), "kept");
    }
}

// Realisations written at once by four threads, every format: all complete.
TEST_F(Cli, EnsembleWritesEveryFormatFromSeveralThreads) {
    const resultat r = lancer({"-q", "--x-max", "0.3", "--y-max", "0.3", "--realisations", "8", "--threads", "4",
                               "-o", chemin("e.npy"), "-o", chemin("e.mat"), "-o", chemin("e.png"), "-o",
                               chemin("e.nc")});
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    std::vector<std::string> attendus;
    for (int k = 1; k <= 8; ++k)
        for (const char* x : {".json", ".mat", ".nc", ".npy", ".png"})
            attendus.push_back("e_000" + std::to_string(k) + x);
    EXPECT_EQ(fichiers(dossier), attendus);
}
