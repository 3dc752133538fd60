// The CPUs and memory the job was given: cgroup limits read from fixture
// hierarchies, then real processes under taskset and under an address-space
// limit, and the host's MemAvailable as procps reads it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/cgroup_essai.hpp"
#include "synthese/ressources.hpp"

using namespace simu_qr;

namespace {

constexpr double Mio = 1024.0 * 1024.0;
constexpr indice sans_limite = 0;
constexpr double aucune = -1.0;
// Above every fixture's memory: what a run has when no fixture limits it.
constexpr double au_dela_des_essais = 512 * Mio;

// The job's own CPUs and memory, with a hierarchy that sets no limit.
indice coeurs_sans_cgroup() {
    const cgroup_essai vide("0::/\n");
    return coeurs_disponibles();
}

// Standard output of a shell command.
std::string sortie_de(const std::string& commande) {
    std::string texte;
    if (std::FILE* p = popen(commande.c_str(), "r")) {
        char tampon[256];
        while (std::fgets(tampon, sizeof tampon, p)) texte += tampon;
        pclose(p);
    }
    return texte;
}

}  // namespace

TEST(Ressources, CgroupLimitsAreTheTightestAlongThePath) {
    const indice affinite = coeurs_sans_cgroup();
    const struct {
        const char* nom;
        const char* appartenance;
        std::vector<fichier_cgroup> fichiers;
        indice coeurs;   // sans_limite: the affinity mask's
        double memoire;  // aucune: none of the fixture's
    } table[] = {
        {"max everywhere", "0::/job\n",
         {{"job/cpu.max", "max 100000\n"}, {"job/memory.max", "max\n"}, {"job/memory.current", "5000\n"}},
         sans_limite, aucune},
        {"cgroup v1 lines name other groups", "12:memory:/autre\n4:cpu,cpuacct:/autre\n0::/job\n",
         {{"autre/cpu.max", "100000 100000\n"}, {"autre/memory.max", "1048576\n"},
          {"job/cpu.max", "200000 100000\n"}},
         2, aucune},
        {"no cgroup v2 line", "4:memory:/job\n1:name=systemd:/job\n",
         {{"cpu.max", "100000 100000\n"}, {"job/cpu.max", "100000 100000\n"}, {"memory.max", "1048576\n"}},
         sans_limite, aucune},
        {"parent's quota tighter than the child's", "0::/a/b\n",
         {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "300000 100000\n"}}, 1, aucune},
        {"child's quota under a parent without one", "0::/a/b\n",
         {{"a/cpu.max", "max 100000\n"}, {"a/b/cpu.max", "300000 100000\n"}}, 3, aucune},
        {"whole CPUs", "0::/job\n", {{"job/cpu.max", "200000 100000\n"}}, 2, aucune},
        {"half a CPU", "0::/job\n", {{"job/cpu.max", "50000 100000\n"}}, 1, aucune},
        {"just over 2.5 CPUs", "0::/job\n", {{"job/cpu.max", "250001 100000\n"}}, 3, aucune},
        {"a thousandth of a CPU", "0::/job\n", {{"job/cpu.max", "1000 1000000\n"}}, 1, aucune},
        {"a quota above the affinity mask", "0::/job\n", {{"job/cpu.max", "100000000 100000\n"}}, 1000, aucune},
        {"memory.max below MemAvailable", "0::/job\n", {{"job/memory.max", "8388608\n"}}, sans_limite, 8 * Mio},
        {"memory.current taken off", "0::/job\n",
         {{"job/memory.max", "8388608\n"}, {"job/memory.current", "3145728\n"}}, sans_limite, 5 * Mio},
        // The parent's room (2 MiB) is tighter than the child's (7 MiB) though its max is higher.
        {"parent's room tighter than the child's", "0::/a/b\n",
         {{"a/memory.max", "16777216\n"}, {"a/memory.current", "14680064\n"},
          {"a/b/memory.max", "8388608\n"}, {"a/b/memory.current", "1048576\n"}},
         sans_limite, 2 * Mio},
        {"usage over the limit", "0::/job\n",
         {{"job/memory.max", "4194304\n"}, {"job/memory.current", "5242880\n"}}, sans_limite, 0.0},
        // A container in its own namespace: the hierarchy's root is the container's group.
        {"limits at the root", "0::/\n", {{"cpu.max", "200000 100000\n"}, {"memory.max", "8388608\n"}}, 2,
         8 * Mio},
        // A container that sees the host's path but mounts only its own group.
        {"path missing under the root", "0::/docker/abc\n",
         {{"cpu.max", "100000 100000\n"}, {"memory.max", "4194304\n"}}, 1, 4 * Mio},
        // Nonsense at the leaf must not hide the parent's limits.
        {"malformed leaf, sound parent", "0::/a/b\n",
         {{"a/b/cpu.max", "abc 100000\n"}, {"a/cpu.max", "300000 100000\n"},
          {"a/b/memory.max", "12x\n"}, {"a/memory.max", "16777216\n"}},
         3, 16 * Mio},
        {"unreadable memory.current", "0::/job\n",
         {{"job/memory.max", "8388608\n"}, {"job/memory.current", "lots\n"}}, sans_limite, 8 * Mio},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(k.nom);
        const cgroup_essai e(k.appartenance, k.fichiers);
        EXPECT_EQ(coeurs_disponibles(), k.coeurs == sans_limite ? affinite : std::min(k.coeurs, affinite));
        if (k.memoire == aucune) {
            EXPECT_GT(memoire_disponible(), au_dela_des_essais);
        } else {
            EXPECT_EQ(memoire_disponible(), k.memoire);
        }
    }
}

// The kernel writes "QUOTA PERIOD" or "max PERIOD", and a count or "max":
// anything else is not trusted, and sets no limit.
TEST(Ressources, MalformedCgroupFilesSetNoLimit) {
    const indice affinite = coeurs_sans_cgroup();
    for (const char* cpu : {"", "100000", "100000 0", "0 100000", "-100000 100000", "100000 max", "1e5 100000",
                            "100000 100000 7", "+100000 100000", "100000 100000x"}) {
        SCOPED_TRACE(std::string("cpu.max \"") + cpu + "\"");
        const cgroup_essai e("0::/job\n", {{"job/cpu.max", cpu}});
        EXPECT_EQ(coeurs_disponibles(), affinite);
    }
    for (const char* memoire : {"", "-1", "8M", "8388608 8388608", "0x800000", "8388608.0", "maximum"}) {
        SCOPED_TRACE(std::string("memory.max \"") + memoire + "\"");
        const cgroup_essai e("0::/job\n", {{"job/memory.max", memoire}});
        EXPECT_GT(memoire_disponible(), au_dela_des_essais);
    }
    for (const char* appartenance : {"", "0::job\n", "0:/job\n"}) {
        SCOPED_TRACE(std::string("membership \"") + appartenance + "\"");
        const cgroup_essai e(appartenance, {{"cpu.max", "100000 100000"}, {"job/cpu.max", "100000 100000"}});
        EXPECT_EQ(coeurs_disponibles(), affinite);
    }
}

// taskset sets the affinity mask of a fresh process, which counts it; a
// cgroup quota still limits it further.
TEST(Ressources, TasksetGivesTheCpusOfTheMask) {
    cpu_set_t masque;
    ASSERT_EQ(sched_getaffinity(0, sizeof masque, &masque), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
        if (CPU_ISSET(c, &masque)) cpus.push_back(c);
    if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
    const std::string un = std::to_string(cpus[0]), deux = un + "," + std::to_string(cpus[1]);
    const struct {
        std::string liste;
        const char* cpu_max;
        indice attendus;
    } table[] = {{un, "max 100000", 1}, {deux, "max 100000", 2}, {deux, "150000 100000", 2},
                 {deux, "100000 100000", 1}};
    for (const auto& k : table) {
        SCOPED_TRACE(k.liste + " under cpu.max " + k.cpu_max);
        const cgroup_essai e("0::/\n", {{"cpu.max", k.cpu_max}});
        const std::string s = sortie_de("taskset -c " + k.liste + " " SIMU_QR_SONDE);
        EXPECT_EQ(std::stoll(s), k.attendus) << s;
    }
}

// A child under RLIMIT_AS gets the limit less what it maps: the kernel then
// maps just under that much for it, and refuses a little more.
TEST(Ressources, AddressSpaceLimitLessWhatIsMapped) {
    const cgroup_essai vide("0::/\n");
    const struct {
        double limite;
        double au_moins;  // the child maps far less than 128 MiB
    } table[] = {{256 * Mio, 128 * Mio}, {64 * Mio, 1 * Mio}, {4096.0, 0.0}};
    for (const auto& k : table) {
        SCOPED_TRACE(k.limite);
        struct {
            double octets;
            int dessous, dessus;  // errno of the two mappings, 0 when made
        } r{-1.0, -1, -1};
        int tube[2];
        ASSERT_EQ(pipe(tube), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rlimit l{};
            getrlimit(RLIMIT_AS, &l);
            l.rlim_cur = static_cast<rlim_t>(k.limite);
            if (setrlimit(RLIMIT_AS, &l) == 0) r.octets = memoire_disponible();
            const auto essai = [](double octets) {
                void* p = mmap(nullptr, static_cast<std::size_t>(octets), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
                if (p == MAP_FAILED) return errno;
                munmap(p, static_cast<std::size_t>(octets));
                return 0;
            };
            if (r.octets >= 2 * Mio) r.dessous = essai(r.octets - Mio);
            r.dessus = essai(r.octets + Mio);
            (void)!write(tube[1], &r, sizeof r);
            _exit(0);
        }
        close(tube[1]);
        ASSERT_EQ(read(tube[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
        close(tube[0]);
        waitpid(pid, nullptr, 0);
        EXPECT_LE(r.octets, k.limite);
        EXPECT_GE(r.octets, k.au_moins);
        if (k.au_moins > 0) {
            EXPECT_EQ(r.dessous, 0);
        }
        EXPECT_EQ(r.dessus, ENOMEM);
    }
}

// Without limits: the host's MemAvailable, as procps's free shows it, and
// never more than a pointer spans (a 32-bit process has 4 GiB).
TEST(Ressources, HostMemoryIsMemAvailable) {
    const cgroup_essai vide("0::/\n");
    const auto disponible = [] {
        const std::string s = sortie_de("free -b | awk '/^Mem:/ {print $7}'");
        return s.empty() ? std::nan("") : std::stod(s);
    };
    const double avant = disponible();
    const double m = memoire_disponible();
    const double apres = disponible();
    ASSERT_FALSE(std::isnan(avant) || std::isnan(apres)) << "free (procps) is needed";
    const double etendue = std::ldexp(1.0, std::numeric_limits<std::uintptr_t>::digits);
    EXPECT_GE(m, std::min(std::min(avant, apres) * 0.99, etendue - 256 * Mio));
    EXPECT_LE(m, std::min(std::max(avant, apres) * 1.01, etendue));
}
