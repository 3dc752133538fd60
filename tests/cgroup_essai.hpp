#pragma once
// A cgroup v2 hierarchy of fixture files in a temporary folder, read by
// coeurs_disponibles and memoire_disponible in place of the system's while
// the record lives.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct fichier_cgroup {
    std::string chemin;  // under the hierarchy's root, e.g. "a/b/cpu.max"
    std::string contenu;
};

class cgroup_essai {
public:
    // appartenance: the text read in place of /proc/self/cgroup.
    explicit cgroup_essai(const std::string& appartenance, const std::vector<fichier_cgroup>& fichiers = {}) {
        static int numero = 0;
        namespace fs = std::filesystem;
        dossier_ = fs::temp_directory_path() /
                   ("simu_qr_cgroup_" + std::to_string(getpid()) + "_" + std::to_string(numero++));
        fs::create_directories(dossier_ / "hierarchie");
        std::ofstream(dossier_ / "appartenance") << appartenance;
        for (const fichier_cgroup& f : fichiers) {
            const fs::path p = dossier_ / "hierarchie" / f.chemin;
            fs::create_directories(p.parent_path());
            std::ofstream(p) << f.contenu;
        }
        setenv("SIMU_QR_CGROUP_RACINE", (dossier_ / "hierarchie").c_str(), 1);
        setenv("SIMU_QR_CGROUP_PROCESSUS", (dossier_ / "appartenance").c_str(), 1);
    }
    ~cgroup_essai() {
        unsetenv("SIMU_QR_CGROUP_RACINE");
        unsetenv("SIMU_QR_CGROUP_PROCESSUS");
        std::filesystem::remove_all(dossier_);
    }
    cgroup_essai(const cgroup_essai&) = delete;
    cgroup_essai& operator=(const cgroup_essai&) = delete;

private:
    std::filesystem::path dossier_;
};
