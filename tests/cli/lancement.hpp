#pragma once
// Runs the built simu_qr in a fresh folder: arguments, closed descriptors,
// standard output elsewhere, limits set by the shell; its status and streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/types.hpp"

extern char** environ;

namespace essais_cli {

namespace fs = std::filesystem;

struct resultat {
    int statut = -1;
    std::string sortie, erreurs;
    simu_qr::indice pic_kio = 0;  // the run's peak resident memory, KiB
};

inline std::string contenu(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// How the binary is started: descriptors left closed, standard output
// elsewhere than the captured file, a shell command around it (ulimit).
struct lancement {
    std::vector<int> fermes;
    std::string sortie;           // a path for standard output
    int descripteur_sortie = -1;  // or an open descriptor, e.g. a pipe
    std::string limites;          // shell commands run before it, e.g. "ulimit -v 100000"
};

// Starts the binary with stdout and stderr into files; the caller waits.
inline pid_t demarrer(const std::vector<std::string>& arguments, const fs::path& dossier, const lancement& l = {}) {
    std::vector<std::string> a{SIMU_QR_BINAIRE};
    if (!l.limites.empty()) a = {"/bin/bash", "-c", l.limites + "; exec \"$0\" \"$@\"", SIMU_QR_BINAIRE};
    a.insert(a.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string sortie = l.sortie.empty() ? (dossier / ".stdout").string() : l.sortie;
    const std::string erreurs = (dossier / ".stderr").string();
    if (l.descripteur_sortie >= 0) posix_spawn_file_actions_adddup2(&actions, l.descripteur_sortie, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, erreurs.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const int fd : l.fermes) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = -1;
    const int e = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(e, 0) << std::strerror(e);
    return pid;
}

inline resultat attendre(pid_t pid, const fs::path& dossier) {
    int etat = 0;
    struct rusage usage {};
    wait4(pid, &etat, 0, &usage);
    resultat r;
    r.pic_kio = static_cast<simu_qr::indice>(usage.ru_maxrss);
    r.statut = WIFEXITED(etat) ? WEXITSTATUS(etat) : 1000 + WTERMSIG(etat);
    if (fs::exists(dossier / ".stdout")) r.sortie = contenu(dossier / ".stdout");
    r.erreurs = contenu(dossier / ".stderr");
    fs::remove(dossier / ".stdout");
    fs::remove(dossier / ".stderr");
    return r;
}

// The files a run left, the captured streams left out.
inline std::vector<std::string> fichiers(const fs::path& dossier) {
    std::vector<std::string> noms;
    for (const auto& e : fs::directory_iterator(dossier)) noms.push_back(e.path().filename().string());
    std::sort(noms.begin(), noms.end());
    return noms;
}

inline std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A field of /proc/PID/status, "" once the process is gone.
inline std::string champ_statut(pid_t pid, const std::string& nom) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind(nom + ":", 0) == 0) return l.substr(nom.size() + 1);
    return "";
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string modele = (fs::temp_directory_path() / "simu_qr_cli.XXXXXX").string();
        ASSERT_NE(mkdtemp(&modele[0]), nullptr);
        dossier = modele;
    }
    void TearDown() override { fs::remove_all(dossier); }

    resultat lancer(const std::vector<std::string>& arguments, const lancement& l = {}) {
        return attendre(demarrer(arguments, dossier, l), dossier);
    }
    std::string chemin(const std::string& nom) const { return (dossier / nom).string(); }

    fs::path dossier;
};

}  // namespace essais_cli
