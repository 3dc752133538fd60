// simu_qr --theorie: the library's lines for the checked options, the
// refusals of a run with their status, and no file written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "synthese/lois.hpp"
#include "theorie/theorie.hpp"

using namespace simu_qr;

namespace {

// What one run of the program left behind; the tests compare both fields exactly.
struct resultat {
    // The exit code, or -1 when the wait status does not report a normal exit.
    int statut;
    std::string sortie;  // standard output, then standard error
};

// Runs the binary through the shell, with standard output read from a pipe and standard error sent
// to a file that is appended afterwards. The order in which the two streams were written is
// therefore lost: errors come last in sortie.
resultat lancer(const std::string& arguments) {
    // One name per process: ctest runs the tests of this file side by side.
    const std::string erreurs = testing::TempDir() + "theorie_cli_" + std::to_string(getpid()) + ".stderr";
    // The shell splits the arguments at spaces, so a list such as 2,0.25,-1 has to be written
    // without any.
    const std::string commande = std::string(SIMU_QR_BINAIRE) + " " + arguments + " 2>" + erreurs;
    resultat r{-1, ""};
    FILE* f = popen(commande.c_str(), "r");
    char tampon[4096];
    // Reads until end of file before pclose, so that the program can't block on a full pipe or
    // lose its reader while still writing.
    for (std::size_t n; (n = std::fread(tampon, 1, sizeof tampon, f)) > 0;) r.sortie.append(tampon, n);
    // pclose waits for the command to end, so the error file is complete when it is opened below.
    const int etat = pclose(f);
    r.statut = WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
    FILE* e = std::fopen(erreurs.c_str(), "r");
    for (std::size_t n; e && (n = std::fread(tampon, 1, sizeof tampon, e)) > 0;) r.sortie.append(tampon, n);
    if (e) std::fclose(e);
    std::remove(erreurs.c_str());
    return r;
}

// Builds the expected text with the library itself, so these tests check how options are parsed
// and passed on, not the numbers. x_max stays at 1.
std::string attendu(double r_min, double dx, parametres_loi loi, std::uint32_t motif, std::uint32_t angle,
                    const std::vector<double>& ordres, double y_max = 1.0) {
    const parametres_simulation p{1.0, y_max, r_min, dx, loi, preparation_loi(loi, nullptr).puissance,
                                  motif, angle, 1};
    return lignes_theorie(theorie(p, ordres));
}

}  // namespace

TEST(TheorieCli, LignesDeLaBibliotheque) {
    const resultat defauts = lancer("--theorie");
    EXPECT_EQ(defauts.statut, 0);
    // With no other option given, this pins the program's defaults, among them dx = 1/512 =
    // 0.001953125.
    EXPECT_EQ(defauts.sortie, attendu(0.02, 0.001953125, {1, -0.1, 0.2, 4}, 4, 0, {0.5, 1, 2, 3}));
    const resultat choisis = lancer("--theorie --motif 1 --angle 1 --loi 2.5 --p1 0.5 --densite 1.5 "
                                    "--r-min 0.01 --dx 0.1 --q 2,0.25,-1");
    EXPECT_EQ(choisis.statut, 0);
    // A law number of 2.5 selects law 2, p2 keeps its default of 0.2, and the orders stay in the
    // sequence given, unsorted.
    EXPECT_EQ(choisis.sortie, attendu(0.01, 0.1, {2, 0.5, 0.2, 1.5}, 1, 1, {2, 0.25, -1}));
    EXPECT_NE(choisis.sortie.find("K(0.25): "), std::string::npos);
    // Nothing is allocated: a grid or a count of draws that no run could
    // hold still has its model.
    const resultat sans_limite = lancer("--theorie --r-min 1e-10 --dx 1e-300 --y-max 0.5 --q 2");
    EXPECT_EQ(sans_limite.statut, 0);
    EXPECT_EQ(sans_limite.sortie, attendu(1e-10, 1e-300, {1, -0.1, 0.2, 4}, 4, 0, {2}, 0.5));
    // The convergence warning as before a run; the lines follow.
    const resultat averti = lancer("--theorie --motif 2 --loi 3 --p1 0.5 --densite 4.1");
    EXPECT_EQ(averti.statut, 0);
    EXPECT_EQ(averti.sortie, attendu(0.02, 0.001953125, {3, 0.5, 0.2, 4.1}, 2, 0, {0.5, 1, 2, 3}) +
                                 "simu_qr: warning: La convergence n'est pas guarantie !\n");
}

// Comparing the whole output also shows that a refused command prints no theory lines. List items
// are counted from 1 and empty ones count, so '2,3,' fails at item 3.
TEST(TheorieCli, Refus) {
    const std::string fichier = testing::TempDir() + "theorie_cli.png";
    const struct {
        std::string arguments, erreur;
    } cas[] = {
        {"--theorie --r-min 1", "simu_qr: r_min doit etre strictement inferieur a 1 !\n"},
        {"--theorie --motif 5", "simu_qr: type de motif inconnu !\n"},
        {"--theorie --loi 3 --p1 1", "simu_qr: Le parametre W0 doit etre positif et strictement inferieur a 1 !\n"},
        {"--theorie --q 2,x", "simu_qr: --q: item 2 of '2,x': 'x' is not a number\n"},
        {"--theorie --q inf", "simu_qr: --q: item 1 of 'inf': 'inf' is not a finite number\n"},
        {"--theorie --q 0x2", "simu_qr: --q: item 1 of '0x2': '0x2' is not a number\n"},
        {"--theorie --q 1,,2", "simu_qr: --q: item 2 of '1,,2': '' is not a number\n"},
        {"--theorie --q 2,3,", "simu_qr: --q: item 3 of '2,3,': '' is not a number\n"},
        {"--q 2", "simu_qr: --q requires --theorie\n"},
        {"--theorie -o " + fichier, "simu_qr: --out excludes --theorie\n"},
        {"--theorie --realisations 2", "simu_qr: --realisations excludes --theorie\n"},
    };
    for (const auto& c : cas) {
        const resultat r = lancer(c.arguments);
        EXPECT_EQ(r.statut, 2) << c.arguments;
        EXPECT_EQ(r.sortie, c.erreur) << c.arguments;
    }
    EXPECT_FALSE(std::filesystem::exists(fichier));
}
