#include "cli/theorie_cli.hpp"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <string>

#include "theorie/theorie.hpp"

namespace simu_qr {

void ajouter_options_theorie(CLI::App& app, options_theorie& o) {
    CLI::Option* const theorie =
        app.add_flag("--theorie", o.actif,
                     "Print what the model predicts for these parameters (lambda, n_tirages, "
                     "puissance, E[Q], K(q), moment_fini(q), non_degenere) and run nothing")
            ->excludes(app.get_option("--out"))
            ->excludes(app.get_option("--realisations"));
    app.add_option("--q", o.ordres, "Orders q of K(q) for --theorie, comma-separated")
        ->delimiter(',')
        ->type_name("Q,...")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& texte) {
                char* fin = nullptr;
                const double q = std::strtod(texte.c_str(), &fin);
                if (texte.empty() || *fin != '\0' || !std::isfinite(q))
                    return "'" + texte + "' is not a finite number";
                return std::string();
            },
            "", "fini"))
        ->needs(theorie);
}

int commande_theorie(const parametres_simulation& p, const options_theorie& o) {
    std::fputs(lignes_theorie(theorie(p, o.ordres)).c_str(), stdout);
    return 0;
}

}  // namespace simu_qr
