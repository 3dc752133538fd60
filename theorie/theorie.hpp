#pragma once
#include <string>
#include <vector>

#include "synthese/simulation.hpp"
#include "base/types.hpp"

namespace simu_qr {

// What the model predicts at one order q.
struct ordre_theorie {
    double q;
    double K;          // scaling exponent: E[Q^q] = r_min^-K(q) as r_min -> 0
    bool moment_fini;  // the limit field has a finite moment of order q
};

// The one-point statistics of the field a parameter set gives.
struct theorie_champ {
    double lambda;       // mean number of pulses (of their discs, for the shapers) covering a node
    indice n_tirages;
    double puissance;
    double esperance_Q;  // E[Q] for the run's fixed number of draws
    std::vector<ordre_theorie> ordres;
    bool non_degenere;   // the limit field as r_min -> 0 is not identically 0
};

// From validated parameters (puissance from preparation_loi); throws
// erreur_simu as dimensions() does for sizes that do not fit.
theorie_champ theorie(const parametres_simulation& p, const std::vector<double>& ordres);

// E[Q^q] at a node for the run's fixed number of draws: each draw covers the
// node with the same chance, so the count of covering pulses is binomial.
double moment_Q(const parametres_simulation& p, double q);

// 'name: value' lines: lambda, n_tirages, puissance, E[Q], K(q) and
// moment_fini(q) for each q, non_degenere; %.17g, inf, nan, oui, non.
std::string lignes_theorie(const theorie_champ& t);

// Weight of a shaper pulse at s = distance / taille in [0, 1/2): noyau 3 or 4.
double poids_shaper(int noyau, double s);

// E[W'^x] - 1 and d/dx E[W'^x] under the law, W' = W except that the shapers
// take 1e-12 for a W equal to 0.
struct moment_multiplieur {
    double moins_un;
    double derivee;
};
moment_multiplieur moment_W(const parametres_loi& loi, double x, bool shaper);

}  // namespace simu_qr
