// Runs of the host-free library written to files, the oracle of the host
// tests and of the 32-bit build:
//   reference_simu_Qr ecrire DOSSIER        one file per case of the table
//   reference_simu_Qr comparer DOSSIER_A DOSSIER_B
// and, to measure the two builds' differences over a broader table (every
// motif under every law, several grids and densities), summed up:
//   reference_simu_Qr ecrire-etendue DOSSIER
//   reference_simu_Qr mesurer DOSSIER_A DOSSIER_B
// A file holds the nine inputs (11 doubles), nx, ny and the kept-pulse count
// (int64), the pulses (x, y, taille as doubles, the footprint as 4 int64), the
// field (nx·ny doubles, node (i, j) at i·ny + j) and the generator word.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "aleatoire/generateur.hpp"
#include "hotes/verification_entrees.hpp"
#include "synthese/impulsions.hpp"
#include "synthese/simulation.hpp"

using namespace simu_qr;

namespace {

std::string fichier(const std::string& dossier, std::size_t k) {
    return dossier + "/cas_" + std::to_string(k) + ".bin";
}

// x_max, y_max, r_min, dx, type_loi, p1, p2, densite, motif, angle, graine
struct cas {
    double entrees[11];
};

// Every kernel under every law, on a grid that is not square, and the
// edge cases worked out by hand.
std::vector<cas> table() {
    const double lois[][4] = {{1, -0.05, 0.1, 1.0}, {2, 0.6, 0.0, 1.0}, {3, 0.8, 0.0, 1.0}};
    const double formes[][2] = {{1, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 1}};
    std::vector<cas> t;
    double graine = 1000;
    for (const auto& l : lois)
        for (const auto& f : formes)
            t.push_back({{1.2, 0.8, 0.05, 0.01, l[0], l[1], l[2], l[3], f[0], f[1], ++graine}});
    t.push_back({{2, 1, 0.05, 0.01, 1, -0.1, 0.2, 0.5, 2, 0, 77}});
    t.push_back({{0.3, 0.3, 0.5, 0.1, 3, 0.5, 0, 1, 1, 1, 5489}});
    t.push_back({{1, 1, 0.5, 0.1, 3, 0.5, 0, 0.001, 3, 0, 123456789}});
    return t;
}

// Every shape under every law at three parameters each, on four grids from
// coarse to fine and densities from 1 to 8: what a user may ask, measured.
std::vector<cas> table_etendue() {
    const double lois[][3] = {{1, -0.05, 0.1}, {1, -0.1, 0.2}, {1, 0.1, 0.5}, {2, 0.3, 0},
                              {2, 0.6, 0},     {2, 2.0, 0},    {3, 0.2, 0},   {3, 0.6, 0},
                              {3, 0.9, 0}};
    const double formes[][2] = {{1, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}};
    // x_max, y_max, r_min, dx, densite
    const double grilles[][5] = {{1.2, 0.8, 0.05, 0.01, 1}, {2, 1, 0.02, 0.005, 4},
                                 {1, 1, 0.01, 0.004, 2}, {0.5, 1.5, 0.1, 0.002, 8}};
    std::vector<cas> t;
    double graine = 20000;
    for (const auto& g : grilles)
        for (const auto& l : lois)
            for (const auto& f : formes)
                t.push_back({{g[0], g[1], g[2], g[3], l[0], l[1], l[2], g[4], f[0], f[1], ++graine}});
    return t;
}

void ecrire_cas(const cas& c, const std::string& chemin) {
    std::vector<vue_tableau> vues(9);
    const double* e = c.entrees;
    const double* debuts[9] = {e, e + 1, e + 2, e + 3, e + 4, e + 5, e + 8, e + 9, e + 10};
    for (int k = 0; k < 9; ++k) {
        vues[k].m = 1;
        vues[k].n = k == 5 ? 3 : 1;
        vues[k].donnees = debuts[k];
    }
    const parametres_simulation p = verification_entrees(2, 9, vues.data(), nullptr);

    const dimensions_simulation d = dimensions(p);
    std::vector<impulsion> stock(static_cast<std::size_t>(d.n_tirages) + 1);
    liste_impulsions liste{stock.data(), 0};
    generateur g;
    rand_init(g, p.graine);
    tirer_positions(g, d.n_tirages, 0.0, p.x_max, 0.0, p.y_max, d.K, p.r_min, 1.0, p.dx, liste,
                    d.nx, d.ny);

    sorties_memoire s;
    simulation_Qr(p, s, {nullptr, 1});

    std::ofstream f(chemin, std::ios::binary);
    const auto doubles = [&](const double* v, std::size_t n) {
        f.write(reinterpret_cast<const char*>(v), static_cast<std::streamsize>(n * sizeof(double)));
    };
    const auto entier = [&](indice v) {
        const std::int64_t w = v;
        f.write(reinterpret_cast<const char*>(&w), sizeof w);
    };
    doubles(c.entrees, 11);
    entier(s.nx);
    entier(s.ny);
    entier(liste.nombre);
    for (indice k = 0; k < liste.nombre; ++k) {
        const impulsion& q = liste.impulsions[k];
        doubles(&q.x, 1);
        doubles(&q.y, 1);
        doubles(&q.taille, 1);
        for (indice b : {q.i_min, q.i_max, q.j_min, q.j_max}) entier(b);
    }
    doubles(s.champ.get(), static_cast<std::size_t>(s.nx * s.ny));
    doubles(&s.mot, 1);
    if (!f) throw std::runtime_error("cannot write " + chemin);
}

std::vector<char> lire(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + chemin);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Distance in units in the last place between two finite doubles of one sign.
std::uint64_t ulp(double a, double b) {
    std::int64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    if ((x < 0) != (y < 0)) return a == b ? 0 : UINT64_MAX;
    return x > y ? static_cast<std::uint64_t>(x - y) : static_cast<std::uint64_t>(y - x);
}

struct ecart {
    bool identiques;  // inputs, sizes, pulses and word
    std::uint64_t pire_ulp;
    std::size_t differents, noeuds;
};

// The pulses, the sizes and the word must agree bit for bit: only IEEE
// arithmetic and sqrt make them. The field goes through exp, log, cos, sin
// and pow, which the two C libraries round differently now and then.
ecart ecart_cas(const std::string& a, const std::string& b) {
    const std::vector<char> x = lire(a), y = lire(b);
    std::int64_t nx, ny, nombre;
    std::memcpy(&nx, x.data() + 88, 8);
    std::memcpy(&ny, x.data() + 96, 8);
    std::memcpy(&nombre, x.data() + 104, 8);
    const std::size_t debut_champ = 112 + static_cast<std::size_t>(nombre) * 56;
    const std::size_t noeuds = static_cast<std::size_t>(nx * ny);
    if (x.size() != y.size() || x.size() != debut_champ + (noeuds + 1) * 8 ||
        std::memcmp(x.data(), y.data(), debut_champ) != 0 ||
        std::memcmp(x.data() + x.size() - 8, y.data() + y.size() - 8, 8) != 0)
        return {false, 0, 0, 0};
    std::uint64_t pire = 0;
    std::size_t differents = 0;
    for (std::size_t n = 0; n < noeuds; ++n) {
        double u, v;
        std::memcpy(&u, x.data() + debut_champ + n * 8, 8);
        std::memcpy(&v, y.data() + debut_champ + n * 8, 8);
        const std::uint64_t d = ulp(u, v);
        differents += d != 0;
        if (d > pire) pire = d;
    }
    return {true, pire, differents, noeuds};
}

// 2 ulp at most on the test's table.
bool comparer_cas(const std::string& a, const std::string& b, std::size_t k) {
    constexpr std::uint64_t tolerance_ulp = 8;
    const ecart e = ecart_cas(a, b);
    if (!e.identiques) {
        std::printf("case %zu: inputs, sizes, pulses or word differ\n", k);
        return false;
    }
    std::printf("case %zu: pulses identical; field: %zu of %zu nodes differ, at most %llu ulp\n", k,
                e.differents, e.noeuds, static_cast<unsigned long long>(e.pire_ulp));
    return e.pire_ulp <= tolerance_ulp;
}

// The broad table, summed up per law and shape and over everything.
bool mesurer(const std::vector<cas>& t, const std::string& a, const std::string& b) {
    struct somme {
        std::uint64_t pire = 0;
        std::size_t differents = 0, noeuds = 0, cas = 0, touches = 0;
        void ajouter(const ecart& e) {
            pire = std::max(pire, e.pire_ulp);
            differents += e.differents;
            noeuds += e.noeuds;
            ++cas;
            touches += e.differents > 0;
        }
        void imprimer(const std::string& nom) const {
            std::printf("%-22s %4zu cases, %4zu with a difference; %9zu of %10zu nodes differ (%.4f %%), at most %llu ulp\n",
                        nom.c_str(), cas, touches, differents, noeuds,
                        100.0 * static_cast<double>(differents) / static_cast<double>(noeuds),
                        static_cast<unsigned long long>(pire));
        }
    };
    std::map<std::string, somme> parties;
    somme tout;
    bool identiques = true;
    for (std::size_t k = 0; k < t.size(); ++k) {
        const ecart e = ecart_cas(fichier(a, k), fichier(b, k));
        if (!e.identiques) std::printf("case %zu: inputs, sizes, pulses or word differ\n", k);
        identiques = identiques && e.identiques;
        const double* v = t[k].entrees;
        char nom[64];
        std::snprintf(nom, sizeof nom, "law %.0f, motif %.0f%s", v[4], v[8], v[8] == 1 && v[9] == 1 ? " turned" : "");
        parties[nom].ajouter(e);
        tout.ajouter(e);
    }
    for (const auto& [nom, s] : parties) s.imprimer(nom);
    tout.imprimer("all");
    return identiques;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const std::vector<cas> t = table();
        if (args.size() == 2 && args[0] == "ecrire") {
            for (std::size_t k = 0; k < t.size(); ++k) ecrire_cas(t[k], fichier(args[1], k));
            return 0;
        }
        if (args.size() == 3 && args[0] == "comparer") {
            bool bon = true;
            for (std::size_t k = 0; k < t.size(); ++k)
                bon = comparer_cas(fichier(args[1], k), fichier(args[2], k), k) && bon;
            return bon ? 0 : 1;
        }
        if (args.size() == 2 && args[0] == "ecrire-etendue") {
            const std::vector<cas> e = table_etendue();
            for (std::size_t k = 0; k < e.size(); ++k) ecrire_cas(e[k], fichier(args[1], k));
            return 0;
        }
        if (args.size() == 3 && args[0] == "mesurer") return mesurer(table_etendue(), args[1], args[2]) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reference_simu_Qr: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: reference_simu_Qr ecrire DOSSIER | comparer DOSSIER_A DOSSIER_B\n"
                 "       reference_simu_Qr ecrire-etendue DOSSIER | mesurer DOSSIER_A DOSSIER_B\n");
    return 2;
}
