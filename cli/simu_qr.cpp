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
#include <cstring>
#include <ctime>
#include <limits>
#include <exception>
#include <memory>
#include <map>
#include <mutex>
#include <new>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/arret.hpp"
#include "cli/fichiers.hpp"
#include "cli/progression.hpp"
#include "cli/theorie_cli.hpp"
#include "hotes/plafond_threads.hpp"
#include "hotes/verification_entrees.hpp"
#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"
#include "synthese/simulation.hpp"
#include "synthese/statistiques.hpp"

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
    {"--graine", "SEED", "1", "Seed; 0 takes the clock (the summary tells which seed); plain digits are taken exactly up to 2^64-1; the generator uses the low 32 bits"},
};
constexpr std::size_t n_options = sizeof(options_reelles) / sizeof(options_reelles[0]);

constexpr const char* pied =
    "Laws (u uniform in [0, 1), g standard normal, one draw per pulse):\n"
    "  1  W = exp(g*sqrt(p2) + p1): log-normal, p1 = mu any, p2 = sigma2 >= 0\n"
    "  2  W = (u*c)^p1 with c = (1 + p1)^(1/p1): p1 = Temp > 0\n"
    "  3  W = p1 for every pulse: p1 = W0 with 0 <= W0 < 1\n"
    "The field is divided by r-min^puissance, puissance = densite*(1 - mean of W).\n"
    "Numbers are plain decimals (2, -0.5, 1e-3) or nan, inf spelt out; hexadecimal,\n"
    "blanks, and values beyond a double's range are refused.\n"
    "Codes are truncated toward zero as the extension does: --loi 2.9 is law 2.\n"
    "A law whose parameters make convergence doubtful draws a warning; the run goes on.\n"
    "\n"
    "Files, by extension:\n"
    "  .npy  float64, shape (ny, nx), element [j, i] is node (i, j) at (i*dx, j*dx),\n"
    "        with a .json beside it (champ.npy, champ.json) telling how it was made\n"
    "  .mat  Qr (ny x nx, the same orientation), the generator word mot, the inputs\n"
    "        x_max, y_max, r_min, dx, type_loi, parametres_loi = [p1 p2 densite],\n"
    "        motif, angle, the seed used graine and version; MATLAB 5 format, or the\n"
    "        HDF5-based 7.3 format for fields over 4 GiB\n"
    "  .png  log(field), dark blue (low end) to yellow (high end of the range: by\n"
    "        default the smallest and largest positive finite node, --echelle fixes it);\n"
    "        nodes equal to 0 are drawn darkest, +Inf brightest, NaN grey;\n"
    "        y up: the top row is j = ny-1, the bottom row j = 0, column i = 0 on the\n"
    "        left, as imagesc(...); axis xy and matplotlib's origin='lower' show it;\n"
    "        text chunks hold the same fields as the .json and the range (echelle)\n"
    "Each file is written beside its destination, synced and renamed over it when\n"
    "complete: an existing file keeps its permission bits, a symbolic link is\n"
    "replaced, not followed. Every -o is checked before the run.\n"
    "With --realisations N, realisation k takes the seed graine + k - 1 and its files\n"
    "are numbered: -o field.npy gives field_0001.npy, field_0002.npy, ...\n"
    "The summary's graine is the seed used, the clock's too: --graine N remakes the field.\n"
    "\n"
    "Exit status: 0 done, 1 a file or standard output could not be written,\n"
    "2 refused input or run, 128+signal when stopped by SIGINT (130, Ctrl-C),\n"
    "SIGTERM (143) or SIGHUP (129); no file is left half-written.";

struct commande {
    std::string textes[n_options];
    std::vector<std::string> sorties;
    std::vector<format_fichier> formats;
    std::string texte_realisations, texte_threads = "0", texte_echelle;
    indice realisations = 0;  // 0: one run, files named as given
    indice threads = 0;
    echelle_couleurs echelle;
    bool silencieux = false;
    std::string colonnes;  // "I0:I1", empty: every column
    bande_colonnes bande{};
};

// Plain decimal numbers, and nan or inf spelt out; no hexadecimal, no blanks.
double nombre(const std::string& option, const std::string& texte) {
    static const std::regex decimal(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    static const std::regex special(R"([+-]?(nan|inf|infinity))", std::regex::icase);
    const bool est_decimal = std::regex_match(texte, decimal);
    if (!est_decimal && !std::regex_match(texte, special))
        throw erreur_usage(option + ": '" + texte + "' is not a number");
    errno = 0;
    const double v = std::strtod(texte.c_str(), nullptr);
    if (est_decimal && errno == ERANGE) {
        if (std::isinf(v)) throw erreur_usage(option + ": '" + texte + "' is too large for a double");
        const std::string mantisse = texte.substr(0, texte.find_first_of("eE"));
        if (v == 0.0 && mantisse.find_first_of("123456789") != std::string::npos)
            throw erreur_usage(option + ": '" + texte + "' is too small for a double (it would be 0)");
    }
    return v;
}

// A count from bas to haut, in plain digits; pourquoi_haut says why haut.
indice entier(const char* option, const std::string& texte, indice bas, indice haut,
              const std::string& pourquoi_haut = "") {
    static const std::regex chiffres("[+-]?[0-9]+");
    errno = 0;
    const long long n = std::regex_match(texte, chiffres) ? std::strtoll(texte.c_str(), nullptr, 10) : 0;
    if (errno == ERANGE || !std::regex_match(texte, chiffres))
        throw erreur_usage(std::string(option) + ": '" + texte + "' is not a count");
    if (n < bas)
        throw erreur_usage(std::string(option) + ": " + std::to_string(n) + " is not " + std::to_string(bas) +
                           " or more");
    if (n > haut)
        throw erreur_usage(std::string(option) + ": " + std::to_string(n) + " is more than " +
                           std::to_string(haut) + pourquoi_haut);
    return static_cast<indice>(n);
}

// "I0:I1": the columns I0 to I1 - 1 alone.
bande_colonnes bande_du_texte(const std::string& texte) {
    const std::size_t deux_points = texte.find(':');
    if (deux_points == std::string::npos)
        throw erreur_usage("--colonnes: '" + texte + "' is not I0:I1 with 0 <= I0 < I1");
    constexpr indice plus_grand = std::numeric_limits<indice>::max();
    const indice debut = entier("--colonnes", texte.substr(0, deux_points), 0, plus_grand - 1);
    return {debut, entier("--colonnes", texte.substr(deux_points + 1), debut + 1, plus_grand)};
}

// min:max, two positive numbers in increasing order.
echelle_couleurs echelle_de(const std::string& texte) {
    const std::size_t deux_points = texte.find(':');
    const auto refus = [&] {
        return erreur_usage("--echelle: '" + texte + "' is not min:max with 0 < min < max, both finite");
    };
    if (deux_points == std::string::npos) throw refus();
    echelle_couleurs e{true, nombre("--echelle", texte.substr(0, deux_points)),
                       nombre("--echelle", texte.substr(deux_points + 1))};
    if (!(e.min > 0.0 && e.min < e.max && std::isfinite(e.max))) throw refus();
    return e;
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

// A seed in plain digits is taken exactly, up to 2^64 - 1; any other number
// goes through the extension's conversion of a double.
graine_t graine_de(const std::string& texte, graine_t convertie) {
    static const std::regex chiffres("[+]?[0-9]+");
    if (!std::regex_match(texte, chiffres)) return convertie;
    errno = 0;
    const unsigned long long g = std::strtoull(texte.c_str(), nullptr, 10);
    return errno == ERANGE ? convertie : static_cast<graine_t>(g);
}

// Seed 0 takes the clock, as the run itself would: chosen here so that the
// summary and the files can tell which seed it was.
graine_t graine_utilisee(const std::string& texte, graine_t g, bool ensemble) {
    if (g != 0 || ensemble) return g;
    const graine_t horloge = static_cast<graine_t>(std::time(nullptr));
    if (nombre("--graine", texte) != 0.0)
        std::fprintf(stderr,
                     "simu_qr: warning: --graine '%s' gives seed 0, which takes the clock: graine %zu is used\n",
                     texte.c_str(), static_cast<std::size_t>(horloge));
    return horloge;
}

// field.npy, realisation 12 of 100 → field_0012.npy (the extension is 4 characters).
std::string nom_numerote(const std::string& chemin, indice k, indice total) {
    const std::size_t chiffres = std::max<std::size_t>(4, std::to_string(total).size());
    std::string numero = std::to_string(k);
    numero.insert(0, chiffres - numero.size(), '0');
    const std::size_t point = chemin.size() - 4;
    return chemin.substr(0, point) + "_" + numero + chemin.substr(point);
}

struct destination {
    std::string chemin;
    format_fichier format;
};

// The files of realisation k of total (k = 0: one run, names as given),
// each .npy followed by its .json.
std::vector<destination> destinations(const commande& c, indice k, indice total) {
    std::vector<destination> d;
    for (std::size_t q = 0; q < c.sorties.size(); ++q) {
        const std::string chemin = k == 0 ? c.sorties[q] : nom_numerote(c.sorties[q], k, total);
        d.push_back({chemin, c.formats[q]});
        if (c.formats[q] == format_fichier::npy) d.push_back({nom_annexe(chemin), format_fichier::json});
    }
    return d;
}

// Every temporary file made at once, so that a path that cannot be written
// fails before the run.
std::vector<std::unique_ptr<fichier_atomique>> preparer(const std::vector<destination>& d) {
    std::vector<std::unique_ptr<fichier_atomique>> f;
    for (const destination& x : d) f.push_back(std::make_unique<fichier_atomique>(x.chemin));
    return f;
}

using statistiques = statistiques_champ;

statistiques statistiques_de(const vue_champ& s, indice threads) {
    return simu_qr::statistiques_de(s.champ, s.nx * s.ny, threads);
}

double secondes_depuis(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct realisation_faite {
    bilan_simulation bilan;
    double mot;
    statistiques st;
};

// One field and all its files, complete and synced before any of them
// replaces its destination. The files are made before the run, and the
// first .npy's temporary file holds the field itself.
realisation_faite realiser(const commande& c, const parametres_simulation& p, indice k, indice total,
                           const options_simulation& options, ligne_progression* ligne) {
    const std::vector<destination> d = destinations(c, k, total);
    std::vector<std::unique_ptr<fichier_atomique>> f = preparer(d);
    const auto npy =
        std::find_if(d.begin(), d.end(), [](const destination& x) { return x.format == format_fichier::npy; });
    const std::size_t mappe = static_cast<std::size_t>(npy - d.begin());
    sorties_memoire memoire;
    std::unique_ptr<sorties_npy_mappees> carte;
    if (npy != d.end()) {
        const dimensions_simulation dims = dimensions(p);
        const bande_colonnes bande = bande_de(options.colonnes, dims);
        carte = std::make_unique<sorties_npy_mappees>(*f[mappe], bande.fin - bande.debut, dims.ny, total == 0);
    }
    const bilan_simulation b = simulation_Qr(p, carte ? static_cast<sorties&>(*carte) : memoire, options);
    const vue_champ v = carte ? carte->vue() : vue_de(memoire);
    const contenu_fichier contenu{v, provenance{p, v.mot}, c.echelle};
    for (std::size_t q = 0; q < d.size(); ++q) {
        if (carte && q == mappe) continue;
        if (ligne) ligne->avancer("writing " + d[q].chemin, -1.0);
        ecrire_champ(d[q].format, *f[q], contenu);
    }
    statistiques st{};
    // The statistics of a single run are read while the pages are written
    // back (an ensemble's other realisations already fill the cores); the
    // field's storage goes with the mapping.
    if (carte)
        carte->terminer([&] { st = statistiques_de(v, options.nombre_threads); });
    else
        st = statistiques_de(v, options.nombre_threads);
    const realisation_faite r{b, v.mot, st};
    verifier_arret();
    for (auto& x : f) x->valider();
    return r;
}

// Standard output that cannot take the summary (a closed pipe, a full disk)
// is a failed write like any other.
void vider_sortie() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw erreur_ecriture(std::string("cannot write standard output: ") + std::strerror(errno));
}

int une_realisation(const commande& c, const parametres_simulation& p) {
    const auto debut = std::chrono::steady_clock::now();
    ligne_progression ligne(!c.silencieux && isatty(STDERR_FILENO));
    observateur_cli obs([&ligne](etape_simulation etape, double fraction) {
        ligne.avancer(nom_etape(etape), fraction);
    });
    realisation_faite r;
    try {
        r = realiser(c, p, 0, 0, options_simulation{&obs, c.threads, c.bande}, &ligne);
    } catch (...) {
        ligne.terminer(false);
        throw;
    }
    ligne.terminer(true);
    if (c.silencieux) return 0;
    const bilan_simulation& b = r.bilan;
    std::printf(
        "nx: %td\nny: %td\nn_tirages: %td\nnombre: %td\npuissance: %.17g\ngraine: %zu\nget_mt: %.0f\n"
        "min: %.17g\nmean: %.17g\nmax: %.17g\nseconds: %.3f\n",
        b.dimensions.nx, b.dimensions.ny, b.dimensions.n_tirages, b.nombre, p.puissance,
        static_cast<std::size_t>(p.graine), r.mot, r.st.min, r.st.moyenne, r.st.max, secondes_depuis(debut));
    vider_sortie();
    return 0;
}

// The lines of an ensemble in realisation order; only those that finished
// ahead of an earlier one wait here, so memory does not grow with N.
class lignes_ordonnees {
public:
    lignes_ordonnees(bool silencieux, ligne_progression& ligne) : silencieux_(silencieux), ligne_(ligne) {}
    // Called under the ensemble's lock.
    void ajouter(indice k, std::string texte) {
        en_attente_.emplace(k, std::move(texte));
        for (auto l = en_attente_.begin(); l != en_attente_.end() && l->first == suivante_;
             l = en_attente_.erase(l), ++suivante_) {
            if (silencieux_) continue;
            ligne_.effacer();
            std::fputs(l->second.c_str(), stdout);
            vider_sortie();
        }
    }

private:
    bool silencieux_;
    ligne_progression& ligne_;
    std::map<indice, std::string> en_attente_;
    indice suivante_ = 0;
};

std::string ligne_realisation(indice k, const parametres_simulation& p, const realisation_faite& r,
                              double secondes) {
    char texte[512];
    std::snprintf(texte, sizeof texte,
                  "realisation: %td  graine: %zu  nombre: %td  get_mt: %.0f  min: %.17g  "
                  "mean: %.17g  max: %.17g  seconds: %.3f\n",
                  k + 1, static_cast<std::size_t>(p.graine), r.bilan.nombre, r.mot, r.st.min, r.st.moyenne,
                  r.st.max, secondes);
    return texte;
}

// What an ensemble's threads share: the next realisation to take, the lines
// waiting for their turn and the first error.
class realisations_partagees {
public:
    realisations_partagees(const commande& c, const parametres_simulation& p, ligne_progression& ligne)
        : c_(c), p_(p), ligne_(ligne), lignes_(c.silencieux, ligne) {}

    // Realisations one after the other until none is left, an error or a stop.
    void travailler() {
        observateur_cli obs([this](etape_simulation, double) {
            std::lock_guard<std::mutex> l(verrou_);
            afficher_faites();
        });
        for (indice k; (k = suivante_++) < c_.realisations && !arret_demande_global();) {
            try {
                const auto debut_k = std::chrono::steady_clock::now();
                parametres_simulation pk = p_;
                pk.graine = p_.graine + static_cast<graine_t>(k);
                const realisation_faite r =
                    realiser(c_, pk, k + 1, c_.realisations, options_simulation{&obs, 1, c_.bande}, nullptr);
                const std::string texte = ligne_realisation(k, pk, r, secondes_depuis(debut_k));
                std::lock_guard<std::mutex> l(verrou_);
                ++faites_;
                lignes_.ajouter(k, texte);
                afficher_faites();
            } catch (...) {
                std::lock_guard<std::mutex> l(verrou_);
                if (!erreur_) erreur_ = std::current_exception();
                demander_arret();
            }
        }
    }

    // Once every thread is done: the first error, if any, passed on.
    void terminer() {
        ligne_.terminer(!erreur_);
        if (erreur_) std::rethrow_exception(erreur_);
    }

private:
    void afficher_faites() {
        ligne_.avancer("realisations", static_cast<double>(faites_) / static_cast<double>(c_.realisations),
                       std::to_string(faites_) + "/" + std::to_string(c_.realisations) + " done");
    }

    const commande& c_;
    const parametres_simulation& p_;
    ligne_progression& ligne_;
    std::mutex verrou_;
    std::atomic<indice> suivante_{0};
    indice faites_ = 0;
    lignes_ordonnees lignes_;
    std::exception_ptr erreur_;
};

// travailler() on as many threads as the system gives, up to n, this one included.
void sur_threads(indice n, const std::function<void()>& travailler) {
    std::vector<std::thread> equipe;
    equipe.reserve(static_cast<std::size_t>(n));
    for (indice t = 1; t < n; ++t) {
        try {
            equipe.emplace_back(travailler);
        } catch (const std::system_error&) {
            break;
        }
    }
    travailler();
    for (std::thread& t : equipe) t.join();
}

// One run per thread, each on the one-thread path so that its field is the
// single run's with that seed; lines printed in realisation order.
int ensemble(const commande& c, const parametres_simulation& p) {
    const auto debut = std::chrono::steady_clock::now();
    const indice n = c.realisations;
    if (p.graine == 0)
        throw erreur_usage("--realisations needs a non-zero --graine (realisation k takes graine + k - 1)");
    if (p.graine + static_cast<graine_t>(n - 1) < p.graine)
        throw erreur_usage("--realisations: the seeds graine + k - 1 wrap around to 0");
    const dimensions_simulation d = dimensions(p);
    preparer(destinations(c, 1, n));  // made and removed: the folders can take the files
    if (!c.silencieux)
        std::printf("nx: %td\nny: %td\nn_tirages: %td\npuissance: %.17g\n", d.nx, d.ny, d.n_tirages,
                    p.puissance);
    vider_sortie();

    ligne_progression ligne(!c.silencieux && isatty(STDERR_FILENO));
    realisations_partagees r(c, p, ligne);
    sur_threads(std::min(n, threads_effectifs(c.threads)), [&r] { r.travailler(); });
    r.terminer();
    verifier_arret();  // a signal between two realisations
    if (!c.silencieux) std::printf("seconds: %.3f\n", secondes_depuis(debut));
    vider_sortie();
    return 0;
}

// The options whose presence tells something, once declared.
struct options_presentes {
    CLI::Option* realisations;
    CLI::Option* echelle;
};

options_presentes declarer_options(CLI::App& app, commande& c, options_theorie& theorie) {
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
    options_presentes o{};
    o.realisations = app.add_option("--realisations", c.texte_realisations,
                                    "Run N >= 1 syntheses with seeds graine, graine+1, ... and number the files")
                         ->type_name("N");
    const std::string plafond = std::to_string(plafond_threads());
    app.add_option("--threads", c.texte_threads,
                   "Threads: 0 every core, at most " + plafond + " (" +
                       std::to_string(threads_par_coeur_max) +
                       " per core); an ensemble runs one realisation per thread")
        ->capture_default_str()
        ->type_name("N");
    o.echelle = app.add_option("--echelle", c.texte_echelle,
                               "PNG colour range MIN:MAX in values of the field, so that previews compare");
    o.echelle->type_name("MIN:MAX");
    app.add_flag("-q,--quiet", c.silencieux, "Print nothing but errors and warnings");
    app.set_version_flag("--version", std::string("simu_qr ") + version_simu_qr);
    ajouter_options_theorie(app, theorie);
    app.add_option("--colonnes", c.colonnes,
                   "Make the columns I0 to I1-1 alone (0-based), bit for bit those of the whole "
                   "field, with memory for them only; the .npy then has shape (ny, I1-I0)")
        ->type_name("I0:I1");
    return o;
}

// The counts, the colour range, the formats and the band read from their
// texts, each checked strictly.
void interpreter(commande& c, const options_presentes& o) {
    if (o.realisations->count())
        c.realisations = entier("--realisations", c.texte_realisations, 1, std::numeric_limits<indice>::max());
    c.threads = entier("--threads", c.texte_threads, 0, plafond_threads(),
                       " (" + std::to_string(threads_par_coeur_max) + " threads per core)");
    if (o.echelle->count()) c.echelle = echelle_de(c.texte_echelle);
    for (const std::string& chemin : c.sorties) {
        format_fichier f;
        if (!format_de(chemin, f))
            throw erreur_usage("'" + chemin + "': the name must end in .npy, .mat or .png");
        c.formats.push_back(f);
    }
    if (!c.colonnes.empty()) c.bande = bande_du_texte(c.colonnes);
}

int executer(int argc, char** argv) {
    commande c;
    CLI::App app{"simu_qr: synthesises a 2D random multiplicative cascade field and writes it\n"
                 "as an array (.npy), a MATLAB file (.mat) or a picture (.png).",
                 "simu_qr"};
    options_theorie theorie;
    const options_presentes o = declarer_options(app, c, theorie);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        vider_sortie();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        vider_sortie();
        return 0;
    } catch (const CLI::ParseError& e) {
        throw erreur_usage(e.what());
    }
    interpreter(c, o);
    parametres_simulation p = parametres(c);
    if (theorie.actif) return commande_theorie(p, theorie);
    const std::string& texte_graine = c.textes[n_options - 1];
    p.graine = graine_utilisee(texte_graine, graine_de(texte_graine, p.graine), c.realisations > 0);
    return c.realisations > 0 ? ensemble(c, p) : une_realisation(c, p);
}

}  // namespace

int main(int argc, char** argv) {
    ouvrir_descripteurs_standard();
    installer_signaux();
    const auto signaler = [](const char* texte) { std::fprintf(stderr, "simu_qr: %s\n", texte); };
    try {
        return executer(argc, argv);
    } catch (const erreur_usage& e) {
        signaler(e.what());
        return 2;
    } catch (const erreur_simu& e) {
        signaler(e.what());
        return e.identifiant() == messages::interruption.identifiant ? statut_interruption() : 2;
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
