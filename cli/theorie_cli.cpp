/*
 * Registers the options that ask for the model's predictions and prints them. Parsing writes the
 * flag and the orders straight into the caller's options_theorie, which must therefore outlive the
 * parse. commande_theorie then formats the predictions for those orders to stdout.
 */
#include "cli/theorie_cli.hpp"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "theorie/theorie.hpp"

namespace simu_qr {

void ajouter_options_theorie(CLI::App& app, options_theorie& o, lecteur_nombre lire) {
    // get_option throws on an unknown name, so --out and --realisations must already be
    // registered.
    CLI::Option* const theorie =
        app.add_flag("--theorie", o.actif,
                     "Print what the model predicts for these parameters (lambda, n_tirages, puissance, "
                     "E[Q], K(q), K_tilde(q), moment_fini(q), q_min, q_D, non_degenere) and run nothing")
            ->excludes(app.get_option("--out"))
            ->excludes(app.get_option("--realisations"));
    // The orders are split here, not by CLI11, so that an empty item is seen;
    // each is read as strictly as the other options' numbers.
    app.add_option_function<std::string>("--q", [](const std::string&) {},
                                         "Orders q for --theorie, comma-separated finite numbers")
        ->type_name("Q,...")
        ->default_str("0.5,1,2,3")
        ->check(CLI::Validator(
            [&o, lire](std::string& texte) {
                // Filled apart from o.ordres, so a bad item leaves the earlier orders untouched.
                std::vector<double> ordres;
                std::size_t debut = 0;
                for (int item = 1;; ++item) {
                    const std::size_t virgule = texte.find(',', debut);
                    // Without a further comma the length exceeds what remains and substr stops at
                    // the end. "0.5,,2" gives "0.5", "" and "2", and a trailing comma gives a last
                    // empty item.
                    const std::string morceau = texte.substr(debut, virgule - debut);
                    const std::string nom = "item " + std::to_string(item) + " of '" + texte + "'";
                    try {
                        ordres.push_back(lire(nom, morceau));
                    } catch (const std::exception& e) {
                        // CLI11 takes a non-empty string from a validator as the error message,
                        // and an empty one as acceptance.
                        return std::string(e.what());
                    }
                    if (!std::isfinite(ordres.back())) return nom + ": '" + morceau + "' is not a finite number";
                    if (virgule == std::string::npos) break;
                    debut = virgule + 1;
                }
                o.ordres = ordres;
                return std::string();
            },
            "", "ordres"))
        ->needs(theorie);
}

int commande_theorie(const parametres_simulation& p, const options_theorie& o, bool periodique) {
    std::fputs(lignes_theorie(theorie(p, o.ordres, periodique)).c_str(), stdout);
    return 0;
}

}  // namespace simu_qr
