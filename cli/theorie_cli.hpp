#pragma once
#include <string>
#include <vector>

#include "synthese/simulation.hpp"

namespace CLI {
class App;
}

namespace simu_qr {

struct options_theorie {
    bool actif = false;
    std::vector<double> ordres{0.5, 1.0, 2.0, 3.0};
};

// The command line's reader of a number, which throws with a message that
// names the option and the text.
using lecteur_nombre = double (*)(const std::string& option, const std::string& texte);

// --theorie and --q ORDERS, each order read by lire; registered after --out
// and --realisations, which --theorie excludes.
void ajouter_options_theorie(CLI::App& app, options_theorie& o, lecteur_nombre lire);

// Prints the model's predictions for the checked parameters, on the torus
// [0, x_max) x [0, y_max) with periodique; runs nothing.
int commande_theorie(const parametres_simulation& p, const options_theorie& o, bool periodique = false);

}  // namespace simu_qr
