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
#include <functional>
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
#include "theorie/theorie.hpp"
#include "hotes/ensemble.hpp"
#include "hotes/options.hpp"
#include "hotes/plafond_threads.hpp"
#include "hotes/verification_entrees.hpp"
#include "synthese/equipe.hpp"
#include "synthese/ressources.hpp"
#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"
#include "synthese/simulation.hpp"
#include "synthese/statistiques.hpp"

using namespace simu_qr;

namespace {

// Whether the threads share the main heap, set first thing in main().
bool tas_unique = false;

// A command line that cannot be run; exit status 2, like a refused input.
class erreur_usage : public std::runtime_error {
    using std::runtime_error::runtime_error;
};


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
    "        and naming the .npy's data (byte count and crc32)\n"
    "  .mat  Qr (ny x nx, the same orientation), the generator word mot and a struct\n"
    "        simu_qr: x_max, y_max, r_min, dx, type_loi, parametres_loi = [p1 p2\n"
    "        densite], motif, angle, the seed used graine, version (and a band's\n"
    "        colonnes); MATLAB 5 format, or the HDF5-based 7.3 format from 2 GiB\n"
    "  .nc   NetCDF-4 after the CF conventions: Qr(y, x), coordinates x and y,\n"
    "        the same fields as global attributes\n"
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
    std::string textes[n_options_entrees];
    std::vector<std::string> sorties;
    std::vector<format_fichier> formats;
    std::string texte_realisations, texte_threads = "0", texte_echelle;
    indice realisations = 0;  // 0: one run, files named as given
    indice threads = 0;
    echelle_couleurs echelle;
    bool silencieux = false;
    std::string colonnes;  // "I0:I1", empty: every column
    bande_colonnes bande{};
    bool periodique = false;
    std::string normalisation = option_normalisation.defaut;
    double diviseur = 1.0;  // the field's E[Q] when normalisation is moyenne
    std::string catalogue;  // an .npy of the kept pulses, empty: none

    bool moyenne() const { return normalisation == "moyenne"; }
    // What a run of this command is made with beyond the nine inputs.
    options_simulation options(observateur* obs, indice threads) const {
        options_simulation o{obs, threads, bande};
        o.periodique = periodique;
        o.diviseur = diviseur;
        return o;
    }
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

// "I0:I1": the columns I0 to I1 - 1 alone.
bande_colonnes bande_du_texte(const std::string& texte) {
    const std::size_t deux_points = texte.find(':');
    if (deux_points == std::string::npos)
        throw erreur_usage("--colonnes: '" + texte + "' is not I0:I1 with 0 <= I0 < I1");
    constexpr indice plus_grand = std::numeric_limits<indice>::max();
    const indice debut = compte_du_texte("--colonnes", texte.substr(0, deux_points), 0, plus_grand - 1);
    return {debut, compte_du_texte("--colonnes", texte.substr(deux_points + 1), debut + 1, plus_grand)};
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

parametres_simulation parametres(const commande& c) {
    double v[n_options_entrees];
    for (std::size_t k = 0; k < n_options_entrees; ++k) v[k] = nombre(options_entrees[k].nom_cli, c.textes[k]);
    return parametres_des_options(v, [](const message& m) {
        std::fprintf(stderr, "simu_qr: warning: %s\n", m.texte);
    });
}

// A seed in plain digits is taken exactly, up to 2^64 - 1. Any other number
// goes through the extension's conversion of a double, and must be a whole
// number in that range unless the conversion sends it to the clock (0.5,
// 1e30, inf), which graine_utilisee then warns of.
graine_t graine_de(const std::string& texte, graine_t convertie) {
    static const std::regex chiffres("[+]?[0-9]+");
    if (std::regex_match(texte, chiffres)) {
        errno = 0;
        const unsigned long long g = std::strtoull(texte.c_str(), nullptr, 10);
        return errno == ERANGE ? convertie : static_cast<graine_t>(g);
    }
    graine_t g;
    if (convertie != 0 && !graine_entiere(nombre("--graine", texte), g)) throw refus_graine("--graine", "'" + texte + "'");
    return convertie;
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

// field.npy, realisation 12 of 100 → field_0012.npy.
std::string nom_numerote(const std::string& chemin, indice k, indice total) {
    const std::size_t chiffres = std::max<std::size_t>(4, std::to_string(total).size());
    std::string numero = std::to_string(k);
    numero.insert(0, chiffres - numero.size(), '0');
    const std::size_t point = chemin.rfind('.');
    return chemin.substr(0, point) + "_" + numero + chemin.substr(point);
}

struct destination {
    std::string chemin;
    format_fichier format;
    bool du_catalogue = false;  // the catalogue of pulses or its sidecar, written as the run goes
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
    if (!c.catalogue.empty()) {
        const std::string chemin = k == 0 ? c.catalogue : nom_numerote(c.catalogue, k, total);
        d.push_back({chemin, format_fichier::npy, true});
        d.push_back({nom_annexe(chemin), format_fichier::json, true});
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

// Every sidecar goes into place before the fields: a stop between two
// renames leaves at worst a new sidecar beside an old field, whose bytes
// its checksum refuses, never an old sidecar presenting a new field.
void valider_dans_l_ordre(const std::vector<destination>& d, std::vector<std::unique_ptr<fichier_atomique>>& f) {
    for (std::size_t q = 0; q < d.size(); ++q)
        if (d[q].format == format_fichier::json) f[q]->valider();
    // For the tests of a stop between the renames only.
    if (const char* pause = std::getenv("SIMU_QR_ESSAI_PAUSE_RENOMMAGE"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause)));
    for (std::size_t q = 0; q < d.size(); ++q)
        if (d[q].format != format_fichier::json) f[q]->valider();
}

// One field and all its files, complete and synced before any of them
// replaces its destination. The files are made before the run, and the
// first .npy's temporary file holds the field itself.
realisation_faite realiser(const commande& c, const parametres_simulation& p, indice k, indice total,
                           const options_simulation& options, ligne_progression* ligne) {
    const std::vector<destination> d = destinations(c, k, total);
    std::vector<std::unique_ptr<fichier_atomique>> f = preparer(d);
    for (std::size_t q = 1; q < d.size(); ++q)
        if (d[q].format == format_fichier::json) f[q]->prendre_mode(*f[q - 1]);  // its .npy's
    const auto npy = std::find_if(d.begin(), d.end(), [](const destination& x) {
        return x.format == format_fichier::npy && !x.du_catalogue;
    });
    const std::size_t mappe = static_cast<std::size_t>(npy - d.begin());
    const dimensions_simulation dims = dimensions(p, c.periodique);
    sorties_memoire memoire;
    std::unique_ptr<sorties_npy_mappees> carte;
    if (npy != d.end()) {
        const bande_colonnes bande = bande_de(options.colonnes, dims);
        carte = std::make_unique<sorties_npy_mappees>(*f[mappe], bande.fin - bande.debut, dims.ny, total == 0,
                                                      total == 0 ? threads_effectifs(options.nombre_threads) : 1);
    }
    const auto du_catalogue =
        std::find_if(d.begin(), d.end(), [](const destination& x) { return x.du_catalogue; });
    const std::size_t q_catalogue = static_cast<std::size_t>(du_catalogue - d.begin());
    std::unique_ptr<catalogue_npy> catalogue;
    options_simulation o = options;
    if (du_catalogue != d.end()) {
        catalogue = std::make_unique<catalogue_npy>(*f[q_catalogue], dims.noyau == 1);
        o.catalogue = catalogue.get();
    }
    const bilan_simulation b = simulation_Qr(p, carte ? static_cast<sorties&>(*carte) : memoire, o);
    const vue_champ v = carte ? carte->vue() : vue_de(memoire);
    const provenance origine{p, v.mot, c.bande, c.periodique, c.moyenne(), c.diviseur};
    const contenu_fichier contenu{v, origine, c.echelle, options.nombre_threads};
    if (catalogue) catalogue->terminer(*f[q_catalogue + 1], origine);
    const auto ecrire = [&] {
        for (std::size_t q = 0; q < d.size(); ++q) {
            if ((carte && q == mappe) || d[q].du_catalogue) continue;
            if (ligne) ligne->avancer("writing " + d[q].chemin, -1.0);
            ecrire_champ(d[q].format, *f[q], contenu);
        }
    };
    // The statistics are read for the summary's lines only: a quiet run
    // prints none (their mean, one addition after the other, was the
    // longest part of a 15-thread 4096² run's tail, 13-15 ms). A single
    // run's are read while its other files are written and its pages
    // written back (an ensemble's other realisations already fill the
    // cores); the field's storage goes with the mapping.
    statistiques st{};
    std::function<void()> lire;
    if (!c.silencieux) lire = [&] { st = statistiques_de(v, options.nombre_threads); };
    if (carte) {
        carte->terminer(lire, ecrire);
    } else {
        ecrire();
        if (lire) lire();
    }
    const realisation_faite r{b, v.mot, st};
    verifier_arret();
    valider_dans_l_ordre(d, f);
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
        r = realiser(c, p, 0, 0, c.options(&obs, c.threads), &ligne);
    } catch (...) {
        ligne.terminer(false);
        throw;
    }
    ligne.terminer(true);
    if (c.silencieux) return 0;
    const bilan_simulation& b = r.bilan;
    std::printf(
        "nx: %td\nny: %td\nn_tirages: %td\nnombre: %td\npuissance: %.17g\nthreads: %td\ngraine: %zu\n"
        "get_mt: %.0f\nmin: %.17g\nmean: %.17g\nmax: %.17g\nseconds: %.3f\n",
        b.dimensions.nx, b.dimensions.ny, b.dimensions.n_tirages, b.nombre, p.puissance, b.threads,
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

// What an ensemble's realisations share: the lines waiting for their turn
// and the count of those done, for the progress line.
class sortie_ensemble {
public:
    sortie_ensemble(const commande& c, const parametres_simulation& p, ligne_progression& ligne)
        : c_(c), p_(p), ligne_(ligne), lignes_(c.silencieux, ligne) {}

    // Realisation k, seed graine + k; its files, then its line in turn. A
    // failure asks the others' writers to stop too.
    void faire(indice k, indice threads, observateur& obs) {
        try {
            const auto debut_k = std::chrono::steady_clock::now();
            parametres_simulation pk = p_;
            pk.graine = p_.graine + static_cast<graine_t>(k);
            const realisation_faite r =
                realiser(c_, pk, k + 1, c_.realisations, c_.options(&obs, threads), nullptr);
            const std::string texte = ligne_realisation(k, pk, r, secondes_depuis(debut_k));
            std::lock_guard<std::mutex> l(verrou_);
            ++faites_;
            lignes_.ajouter(k, texte);
            ligne_.avancer("realisations", static_cast<double>(faites_) / static_cast<double>(c_.realisations),
                           std::to_string(faites_) + "/" + std::to_string(c_.realisations) + " done");
        } catch (...) {
            demander_arret();
            throw;
        }
    }

private:
    const commande& c_;
    const parametres_simulation& p_;
    ligne_progression& ligne_;
    std::mutex verrou_;
    indice faites_ = 0;
    lignes_ordonnees lignes_;
};

// Realisations in flight share the threads, as many at once as the memory
// and the address space the job was given hold; each field is the single
// run's with its seed, whatever its threads; lines in realisation order.
int ensemble(const commande& c, const parametres_simulation& p) {
    const auto debut = std::chrono::steady_clock::now();
    const indice n = c.realisations;
    if (p.graine == 0)
        throw erreur_usage("--realisations needs a non-zero --graine (realisation k takes graine + k - 1)");
    if (p.graine + static_cast<graine_t>(n - 1) < p.graine)
        throw erreur_usage("--realisations: the seeds graine + k - 1 wrap around to 0");
    if (static_cast<std::uint64_t>(n) > (std::uint64_t{1} << 32))
        std::fprintf(stderr, "simu_qr: warning: %s\n",
                     texte_graines_egales(p.graine, p.graine + (graine_t{1} << 32)).c_str());
    const dimensions_simulation d = dimensions(p, c.periodique);
    preparer(destinations(c, 1, n));  // made and removed: the folders can take the files
    const bande_colonnes bande = bande_de(c.bande, d);
    const indice threads = threads_effectifs(c.threads);
    const besoin_realisation besoin = besoin_de(d, bande.fin - bande.debut, true, !tas_unique);
    const memoire_job m = memoire_du_job();
    if (!realisation_tenable(threads, besoin, m.octets, m.adresses))
        throw refus_memoire(besoin.adresses, std::min(m.octets, m.adresses));
    const plan_ensemble plan = planifier(n, threads, besoin, m.octets, m.adresses);
    if (!c.silencieux)
        std::printf("nx: %td\nny: %td\nn_tirages: %td\npuissance: %.17g\nthreads: %td\n", d.nx, d.ny, d.n_tirages,
                    p.puissance, threads);
    vider_sortie();

    ligne_progression ligne(!c.silencieux && isatty(STDERR_FILENO));
    sortie_ensemble sortie(c, p, ligne);
    observateur_cli appelant([](etape_simulation, double) {});
    try {
        executer_ensemble(
            n, plan, [&sortie](indice k, indice t, observateur& obs) { sortie.faire(k, t, obs); }, &appelant);
    } catch (...) {
        ligne.terminer(false);
        throw;
    }
    ligne.terminer(true);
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
    for (std::size_t k = 0; k < n_options_entrees; ++k) {
        const option_hote& o = options_entrees[k];
        c.textes[k] = o.defaut;
        app.add_option(o.nom_cli, c.textes[k], o.aide)->capture_default_str()->type_name(o.type_cli);
    }
    app.add_option("-o,--out", c.sorties, "Write the field to FILE (.npy, .mat, .png or .nc); repeatable")
        ->type_name("FILE")
        ->allow_extra_args(false);
    options_presentes o{};
    o.realisations = app.add_option("--realisations", c.texte_realisations,
                                    "Run N >= 1 syntheses with seeds graine, graine+1, ... and number the files")
                         ->type_name("N");
    c.texte_threads = option_threads.defaut;
    app.add_option(option_threads.nom_cli, c.texte_threads,
                   std::string(option_threads.aide) + ", at most " + std::to_string(plafond_threads()) + " (" +
                       std::to_string(threads_par_coeur_max) +
                       " per core); an ensemble shares them between the realisations in flight")
        ->capture_default_str()
        ->type_name(option_threads.type_cli);
    o.echelle = app.add_option("--echelle", c.texte_echelle,
                               "PNG colour range MIN:MAX in values of the field, so that previews compare");
    o.echelle->type_name("MIN:MAX");
    app.add_flag("-q,--quiet", c.silencieux, "Print nothing but errors and warnings");
    app.set_version_flag("--version", std::string("simu_qr ") + version_simu_qr);
    ajouter_options_theorie(app, theorie, nombre);
    app.add_flag(option_periodique.nom_cli, c.periodique, option_periodique.aide);
    app.add_option(option_normalisation.nom_cli, c.normalisation, option_normalisation.aide)
        ->capture_default_str()
        ->type_name(option_normalisation.type_cli);
    app.add_option("--catalogue", c.catalogue,
                   "Write the kept pulses in draw order to FILE.npy (records x, y, taille, the orientation "
                   "for turned squares, W), with its .json beside it; numbered as the fields in an ensemble")
        ->type_name("FILE.npy");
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
        c.realisations = compte_du_texte("--realisations", c.texte_realisations, 1, std::numeric_limits<indice>::max());
    c.threads = threads_du_texte(option_threads.nom_cli, c.texte_threads);
    if (o.echelle->count()) c.echelle = echelle_de(c.texte_echelle);
    for (const std::string& chemin : c.sorties) {
        format_fichier f;
        if (!format_de(chemin, f))
            throw erreur_usage("'" + chemin + "': the name must end in .npy, .mat, .png or .nc");
        c.formats.push_back(f);
    }
    if (!c.colonnes.empty()) c.bande = bande_du_texte(c.colonnes);
    normalisation_moyenne(option_normalisation.nom_cli, c.normalisation);
    format_fichier f;
    if (!c.catalogue.empty() && !(format_de(c.catalogue, f) && f == format_fichier::npy))
        throw erreur_usage("--catalogue: '" + c.catalogue + "': the name must end in .npy");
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
    if (theorie.actif) return commande_theorie(p, theorie, c.periodique);
    dimensions(p, c.periodique);  // a torus that is no whole number of steps, refused before any file
    if (c.moyenne()) c.diviseur = esperance_champ(p, c.periodique);
    const std::string& texte_graine = c.textes[n_options_entrees - 1];
    p.graine = graine_utilisee(texte_graine, graine_de(texte_graine, p.graine), c.realisations > 0);
    return c.realisations > 0 ? ensemble(c, p) : une_realisation(c, p);
}

}  // namespace

int main(int argc, char** argv) {
    tas_unique = un_seul_tas();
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
