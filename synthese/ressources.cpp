#include "synthese/ressources.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace simu_qr {

namespace {

// A decimal count written in full, as the kernel writes one: no sign, no
// trailing characters.
std::optional<std::uint64_t> compte(const std::string& mot) {
    std::uint64_t n = 0;
    const char* fin = mot.data() + mot.size();
    const auto r = std::from_chars(mot.data(), fin, n);
    if (r.ec != std::errc() || r.ptr != fin) return std::nullopt;
    return n;
}

// A "Name:   N kB" line of /proc/meminfo or /proc/self/status, in bytes.
std::optional<double> octets_proc(const char* fichier, const std::string& nom) {
    std::ifstream f(fichier);
    const std::string cle = nom + ":";
    for (std::string ligne; std::getline(f, ligne);) {
        if (ligne.compare(0, cle.size(), cle) != 0) continue;
        std::istringstream s(ligne.substr(cle.size()));
        std::string nombre, unite;
        s >> nombre >> unite;
        const auto ko = compte(nombre);
        if (!ko || unite != "kB") return std::nullopt;
        return static_cast<double>(*ko) * 1024.0;
    }
    return std::nullopt;
}

// The words of a cgroup file, each "max" (no limit: empty) or a count;
// nothing when the file is missing or a word is neither, so that a file
// that cannot be read sets no limit.
using valeurs_cgroup = std::vector<std::optional<std::uint64_t>>;

valeurs_cgroup lire_cgroup(const std::string& fichier) {
    std::ifstream f(fichier);
    valeurs_cgroup v;
    for (std::string mot; f >> mot;) {
        const auto n = compte(mot);
        if (!n && mot != "max") return {};
        v.push_back(n);
    }
    return v;
}

// The folders of this process's cgroup v2 and of its ancestors up to the
// hierarchy's root, the innermost first; none outside a cgroup v2.
// SIMU_QR_CGROUP_RACINE and SIMU_QR_CGROUP_PROCESSUS put fixtures in place
// of the hierarchy and of the membership file.
std::vector<std::string> dossiers_cgroup() {
    const char* r = std::getenv("SIMU_QR_CGROUP_RACINE");
    const char* p = std::getenv("SIMU_QR_CGROUP_PROCESSUS");
    const std::string racine = r && *r ? r : "/sys/fs/cgroup";
    std::ifstream f(p && *p ? p : "/proc/self/cgroup");
    for (std::string ligne; std::getline(f, ligne);) {
        if (ligne.compare(0, 3, "0::") != 0) continue;  // cgroup v1 controllers
        std::string chemin = ligne.substr(3);
        if (chemin.empty() || chemin[0] != '/') return {};
        std::vector<std::string> dossiers{racine + chemin};
        while (chemin.size() > 1) {
            chemin.erase(chemin.rfind('/'));
            dossiers.push_back(racine + chemin);
        }
        return dossiers;
    }
    return {};
}

indice coeurs_affinite() {
#if defined(CPU_ALLOC)
    // The kernel refuses a mask smaller than its own: doubled until it fits.
    for (int n = CPU_SETSIZE; n <= (1 << 22); n *= 2) {
        cpu_set_t* masque = CPU_ALLOC(n);
        if (!masque) break;
        const std::size_t taille = CPU_ALLOC_SIZE(n);
        const int r = sched_getaffinity(0, taille, masque);
        const bool trop_petit = r != 0 && errno == EINVAL;
        const int coeurs = r == 0 ? CPU_COUNT_S(taille, masque) : 0;
        CPU_FREE(masque);
        if (coeurs > 0) return coeurs;
        if (!trop_petit) break;
    }
#endif
    const unsigned coeurs = std::thread::hardware_concurrency();
    return coeurs > 0 ? static_cast<indice>(coeurs) : 1;
}

double memoire_hote() {
    if (const auto o = octets_proc("/proc/meminfo", "MemAvailable")) return *o;
#if defined(_SC_AVPHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_AVPHYS_PAGES), taille = sysconf(_SC_PAGESIZE);
    if (pages > 0 && taille > 0) return static_cast<double>(pages) * static_cast<double>(taille);
#endif
    return std::numeric_limits<double>::infinity();
}

// What the cgroup and each ancestor still allow, memory.current counted
// as nothing where it cannot be read.
double memoire_cgroup() {
    double reste = std::numeric_limits<double>::infinity();
    for (const std::string& d : dossiers_cgroup()) {
        const valeurs_cgroup max = lire_cgroup(d + "/memory.max");
        if (max.size() != 1 || !max[0]) continue;
        const valeurs_cgroup courant = lire_cgroup(d + "/memory.current");
        const std::uint64_t pris = courant.size() == 1 && courant[0] ? *courant[0] : 0;
        reste = std::min(reste, *max[0] > pris ? static_cast<double>(*max[0] - pris) : 0.0);
    }
    return reste;
}

// The address space left: RLIMIT_AS, and at most what a pointer spans (a
// 32-bit process has 4 GiB whatever the host), less what is mapped already.
double espace_adresses() {
    double limite = std::ldexp(1.0, std::numeric_limits<std::uintptr_t>::digits);
#if defined(RLIMIT_AS)
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        limite = std::min(limite, static_cast<double>(r.rlim_cur));
#endif
    return std::max(0.0, limite - octets_proc("/proc/self/status", "VmSize").value_or(0.0));
}

}  // namespace

indice coeurs_disponibles() {
    indice coeurs = coeurs_affinite();
    for (const std::string& d : dossiers_cgroup()) {
        const valeurs_cgroup v = lire_cgroup(d + "/cpu.max");
        if (v.size() != 2 || !v[0] || !v[1] || *v[0] == 0 || *v[1] == 0) continue;  // "max PERIOD": none
        const std::uint64_t quota = *v[0], periode = *v[1];
        const std::uint64_t n = quota / periode + (quota % periode != 0);
        if (n < static_cast<std::uint64_t>(coeurs)) coeurs = static_cast<indice>(n);
    }
    return coeurs;
}

memoire_job memoire_du_job() {
    try {
        return {std::min(memoire_hote(), memoire_cgroup()), espace_adresses()};
    } catch (const std::bad_alloc&) {
        return {0.0, 0.0};  // not even room to read the system's files
    }
}

double memoire_disponible() {
    const memoire_job m = memoire_du_job();
    return std::min(m.octets, m.adresses);
}

}  // namespace simu_qr
