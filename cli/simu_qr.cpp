// simu_qr: one field, or an ensemble of fields, from the command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/arret.hpp"
#include "cli/fichiers.hpp"
#include "cli/progression.hpp"
#include "gateway/verification_entrees.hpp"
#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"
#include "synthese/simulation.hpp"

using namespace simu_qr;

namespace {

// A command line that cannot be run; exit status 2, like a refused input.
class erreur_usage : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The nine inputs in their order, the law's three numbers apart.
struct option_reelle {
    const char* nom;
    const char* type;
    const char* defaut;
    const char* aide;
};
constexpr option_reelle options_reelles[] = {
    {"--x-max", "REAL", "1", "Extent of the domain along x, > 0 (the largest pulse is 1)"},
    {"--y-max", "REAL", "1", "Extent of the domain along y, > 0"},
    {"--r-min", "REAL", "0.02", "Smallest pulse size, 0 < r-min < 1; sizes lie in [r-min, 1)"},
    {"--dx", "REAL", "0.001953125", "Grid step, > 0; the grid has trunc(x-max/dx)+1 columns, trunc(y-max/dx)+1 rows"},
    {"--loi", "CODE", "1", "Law of the multipliers: 1 log-normal, 2 power of a uniform, 3 constant"},
    {"--p1", "REAL", "-0.1", "mu (law 1), Temp (law 2) or W0 (law 3); see below"},
    {"--p2", "REAL", "0.2", "sigma2 (law 1); not used by laws 2 and 3"},
    {"--densite", "REAL", "4", "Pulse density, > 0"},
    {"--motif", "CODE", "4", "Pulse shape: 1 square, 2 disc, 3 disc weighted by cos^2, 4 disc weighted by an exponential bump"},
    {"--angle", "CODE", "0", "0 squares along the axes, 1 each square turned by a random angle (motif 1)"},
    {"--graine", "SEED", "1", "Seed; 0 takes the clock; the generator uses its low 32 bits"},
};
constexpr std::size_t n_options = sizeof(options_reelles) / sizeof(options_reelles[0]);

constexpr const char* pied =
    "Laws (u uniform in [0, 1), g standard normal, one draw per pulse):\n"
    "  1  W = exp(g*sqrt(p2) + p1): log-normal, p1 = mu any, p2 = sigma2 >= 0\n"
    "  2  W = (u*c)^p1 with c = (1 + p1)^(1/p1): p1 = Temp > 0\n"
    "  3  W = p1 for every pulse: p1 = W0 with 0 <= W0 < 1\n"
    "The field is divided by r-min^puissance, puissance = densite*(1 - mean of W).\n"
    "Codes are truncated toward zero as the extension does: --loi 2.9 is law 2.\n"
    "A law whose parameters make convergence doubtful draws a warning; the run goes on.\n"
    "\n"
    "Files, by extension:\n"
    "  .npy  float64, shape (ny, nx), element [j, i] is node (i, j) at (i*dx, j*dx)\n"
    "  .mat  MATLAB 5 file: Qr (ny x nx, the same orientation) and the generator word mot\n"
    "  .png  log(field), dark blue (smallest) to yellow (largest positive finite node);\n"
    "        nodes equal to 0 are drawn darkest, +Inf brightest, NaN grey;\n"
    "        top row j = 0, left column i = 0, as imagesc shows the matrix\n"
    "Each file is written beside its destination and renamed over it when complete.\n"
    "With --realisations N, realisation k takes the seed graine + k - 1 and its files\n"
    "are numbered: -o field.npy gives field_0001.npy, field_0002.npy, ...\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be written, 2 refused input or run,\n"
    "130 stopped by Ctrl-C (no file is left half-written).";

struct commande {
    std::string textes[n_options];
    std::vector<std::string> sorties;
    std::vector<format_fichier> formats;
    indice realisations = 0;  // 0: one run, files named as given
    indice threads = 0;
    bool silencieux = false;
    std::string colonnes;  // "I0:I1", empty: every column
    bande_colonnes bande{};
};

// "I0:I1": the columns I0 to I1 - 1 alone.
bande_colonnes bande_de(const std::string& texte) {
    const std::size_t deux_points = texte.find(':');
    const auto entier = [&](const std::string& t) {
        std::size_t fin = 0;
        long long v = -1;
        try {
            v = std::stoll(t, &fin);
        } catch (const std::exception&) {
        }
        if (t.empty() || fin != t.size() || v < 0 || t[0] == '+' || t[0] == ' ')
            throw erreur_usage("--colonnes: '" + texte + "' is not I0:I1 with 0 <= I0 < I1");
        return static_cast<indice>(v);
    };
    if (deux_points == std::string::npos) entier("");
    const bande_colonnes b{entier(texte.substr(0, deux_points)), entier(texte.substr(deux_points + 1))};
    if (b.fin <= b.debut) entier("");
    return b;
}

double nombre(const char* option, const std::string& texte) {
    errno = 0;
    char* fin = nullptr;
    const double v = std::strtod(texte.c_str(), &fin);
    if (texte.empty() || fin != texte.c_str() + texte.size())
        throw erreur_usage(std::string(option) + ": '" + texte + "' is not a number");
    return v;
}

// The checks of the extension on the options as 1 × 1 doubles, the law's
// numbers as a 1 × 3 row.
parametres_simulation parametres(const commande& c) {
    double v[n_options];
    for (std::size_t k = 0; k < n_options; ++k) v[k] = nombre(options_reelles[k].nom, c.textes[k]);
    const double* const debut[9] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[8], &v[9], &v[10]};
    vue_tableau vues[9];
    for (int k = 0; k < 9; ++k) {
        vues[k].m = 1;
        vues[k].n = k == 5 ? 3 : 1;
        vues[k].donnees = debut[k];
    }
    return verification_entrees(2, 9, vues, [](const message& m) {
        std::fprintf(stderr, "simu_qr: warning: %s\n", m.texte);
    });
}

// field.npy, realisation 12 of 100 → field_0012.npy (the extension is 4 characters).
std::string nom_numerote(const std::string& chemin, indice k, indice total) {
    const std::size_t chiffres = std::max<std::size_t>(4, std::to_string(total).size());
    std::string numero = std::to_string(k);
    numero.insert(0, chiffres - numero.size(), '0');
    const std::size_t point = chemin.size() - 4;
    return chemin.substr(0, point) + "_" + numero + chemin.substr(point);
}

struct statistiques {
    double min, moyenne, max;
};

// NaN nodes are left out of min and max, and make the mean NaN.
statistiques statistiques_de(const sorties_memoire& s) {
    const indice n = s.nx * s.ny;
    statistiques r{std::nan(""), 0.0, std::nan("")};
    double somme = 0.0;
    for (indice k = 0; k < n; ++k) {
        r.min = std::fmin(r.min, s.champ[k]);
        r.max = std::fmax(r.max, s.champ[k]);
        somme += s.champ[k];
    }
    r.moyenne = somme / static_cast<double>(n);
    return r;
}

double secondes_depuis(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// All files of one field, complete, before any of them replaces its destination.
void ecrire_fichiers(const std::vector<std::string>& chemins, const std::vector<format_fichier>& formats,
                     const sorties_memoire& s, ligne_progression* ligne) {
    std::vector<std::unique_ptr<fichier_atomique>> fichiers;
    for (std::size_t k = 0; k < chemins.size(); ++k) {
        if (ligne) ligne->afficher("writing " + chemins[k]);
        fichiers.push_back(std::make_unique<fichier_atomique>(chemins[k]));
        ecrire_champ(formats[k], *fichiers.back(), s);
    }
    verifier_arret();
    for (auto& f : fichiers) f->valider();
}

int une_realisation(const commande& c, const parametres_simulation& p) {
    const auto debut = std::chrono::steady_clock::now();
    ligne_progression ligne(!c.silencieux && isatty(STDERR_FILENO));
    observateur_cli obs([&ligne](etape_simulation etape, double fraction) {
        ligne.afficher(std::string(nom_etape(etape)) + " " +
                       std::to_string(static_cast<int>(fraction * 100.0)) + "%");
    });
    sorties_memoire s;
    bilan_simulation b;
    try {
        b = simulation_Qr(p, s, options_simulation{&obs, c.threads, c.bande});
        ecrire_fichiers(c.sorties, c.formats, s, &ligne);
    } catch (...) {
        ligne.effacer();
        throw;
    }
    ligne.effacer();
    if (c.silencieux) return 0;
    const statistiques st = statistiques_de(s);
    std::printf(
        "nx: %td\nny: %td\nn_tirages: %td\nnombre: %td\npuissance: %.17g\nget_mt: %.0f\n"
        "min: %.17g\nmean: %.17g\nmax: %.17g\nseconds: %.3f\n",
        b.dimensions.nx, b.dimensions.ny, b.dimensions.n_tirages, b.nombre, p.puissance, s.mot,
        st.min, st.moyenne, st.max, secondes_depuis(debut));
    return 0;
}

// One run per thread, each on the one-thread path so that its field is the
// single run's with that seed; lines printed in realisation order.
int ensemble(const commande& c, const parametres_simulation& p) {
    const auto debut = std::chrono::steady_clock::now();
    const indice n = c.realisations;
    const graine_t premiere = p.graine;
    if (premiere == 0)
        throw erreur_usage("--realisations needs a non-zero --graine (realisation k takes graine + k - 1)");
    if (premiere + static_cast<graine_t>(n - 1) < premiere)
        throw erreur_usage("--realisations: the seeds graine + k - 1 wrap around to 0");
    const dimensions_simulation d = dimensions(p);
    if (!c.silencieux)
        std::printf("nx: %td\nny: %td\nn_tirages: %td\npuissance: %.17g\n", d.nx, d.ny, d.n_tirages,
                    p.puissance);
    std::fflush(stdout);

    ligne_progression ligne(!c.silencieux && isatty(STDERR_FILENO));
    std::mutex verrou;
    std::atomic<indice> suivante{0};
    indice faites = 0, imprimees = 0;
    std::vector<std::string> lignes(static_cast<std::size_t>(n));
    std::exception_ptr erreur;
    const auto afficher_faites = [&] {
        ligne.afficher("realisations " + std::to_string(faites) + "/" + std::to_string(n) + " done");
    };

    const auto travailler = [&] {
        observateur_cli obs([&](etape_simulation, double) {
            std::lock_guard<std::mutex> l(verrou);
            afficher_faites();
        });
        for (indice k; (k = suivante++) < n && !arret_demande_global();) {
            try {
                const auto debut_k = std::chrono::steady_clock::now();
                parametres_simulation pk = p;
                pk.graine = premiere + static_cast<graine_t>(k);
                sorties_memoire s;
                const bilan_simulation b = simulation_Qr(pk, s, options_simulation{&obs, 1, c.bande});
                std::vector<std::string> chemins;
                for (const std::string& chemin : c.sorties) chemins.push_back(nom_numerote(chemin, k + 1, n));
                ecrire_fichiers(chemins, c.formats, s, nullptr);
                const statistiques st = statistiques_de(s);
                char texte[512];
                std::snprintf(texte, sizeof texte,
                              "realisation: %td  graine: %zu  nombre: %td  get_mt: %.0f  min: %.17g  "
                              "mean: %.17g  max: %.17g  seconds: %.3f\n",
                              k + 1, static_cast<std::size_t>(pk.graine), b.nombre, s.mot, st.min,
                              st.moyenne, st.max, secondes_depuis(debut_k));
                std::lock_guard<std::mutex> l(verrou);
                lignes[static_cast<std::size_t>(k)] = texte;
                ++faites;
                for (; imprimees < n && !lignes[static_cast<std::size_t>(imprimees)].empty(); ++imprimees) {
                    if (c.silencieux) continue;
                    ligne.effacer();
                    std::fputs(lignes[static_cast<std::size_t>(imprimees)].c_str(), stdout);
                    std::fflush(stdout);
                }
                afficher_faites();
            } catch (...) {
                std::lock_guard<std::mutex> l(verrou);
                if (!erreur) erreur = std::current_exception();
                demander_arret();
            }
        }
    };
    const indice n_threads = std::min(n, threads_effectifs(c.threads));
    std::vector<std::thread> equipe;
    for (indice t = 1; t < n_threads; ++t) equipe.emplace_back(travailler);
    travailler();
    for (std::thread& t : equipe) t.join();
    ligne.effacer();
    if (erreur) std::rethrow_exception(erreur);
    if (!c.silencieux) std::printf("seconds: %.3f\n", secondes_depuis(debut));
    return 0;
}

int executer(int argc, char** argv) {
    commande c;
    CLI::App app{"simu_qr: synthesises a 2D random multiplicative cascade field and writes it\n"
                 "as an array (.npy), a MATLAB file (.mat) or a picture (.png).",
                 "simu_qr"};
    app.footer(pied);
    app.get_formatter()->column_width(24);
    for (std::size_t k = 0; k < n_options; ++k) {
        c.textes[k] = options_reelles[k].defaut;
        app.add_option(options_reelles[k].nom, c.textes[k], options_reelles[k].aide)
            ->capture_default_str()
            ->type_name(options_reelles[k].type);
    }
    app.add_option("-o,--out", c.sorties, "Write the field to FILE (.npy, .mat or .png); repeatable")
        ->type_name("FILE")
        ->allow_extra_args(false);
    CLI::Option* const realisations =
        app.add_option("--realisations", c.realisations,
                       "Run N >= 1 syntheses with seeds graine, graine+1, ... and number the files")
            ->type_name("N");
    app.add_option("--threads", c.threads,
                   "Threads: 0 every core; an ensemble runs one realisation per thread")
        ->capture_default_str()
        ->type_name("N");
    app.add_flag("-q,--quiet", c.silencieux, "Print nothing but errors and warnings");
    app.add_option("--colonnes", c.colonnes,
                   "Make the columns I0 to I1-1 alone (0-based), bit for bit those of the whole "
                   "field, with memory for them only; the .npy then has shape (ny, I1-I0)")
        ->type_name("I0:I1");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        throw erreur_usage(e.what());
    }
    if (realisations->count() && c.realisations < 1)
        throw erreur_usage("--realisations: " + std::to_string(c.realisations) + " is not 1 or more");
    if (c.threads < 0) throw erreur_usage("--threads: " + std::to_string(c.threads) + " is not 0 or more");

    for (const std::string& chemin : c.sorties) {
        format_fichier f;
        if (!format_de(chemin, f))
            throw erreur_usage("'" + chemin + "': the name must end in .npy, .mat or .png");
        c.formats.push_back(f);
    }
    if (!c.colonnes.empty()) c.bande = bande_de(c.colonnes);
    const parametres_simulation p = parametres(c);
    return c.realisations > 0 ? ensemble(c, p) : une_realisation(c, p);
}

}  // namespace

int main(int argc, char** argv) {
    installer_arret_sur_sigint();
    const auto signaler = [](const char* texte) { std::fprintf(stderr, "simu_qr: %s\n", texte); };
    try {
        return executer(argc, argv);
    } catch (const erreur_usage& e) {
        signaler(e.what());
        return 2;
    } catch (const erreur_simu& e) {
        signaler(e.what());
        return e.identifiant() == messages::interruption.identifiant ? 130 : 2;
    } catch (const erreur_ecriture& e) {
        signaler(e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        signaler(messages::memoire.texte);
        return 2;
    } catch (const std::exception& e) {
        signaler(e.what());
        return 1;
    }
}
