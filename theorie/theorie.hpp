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
    double K_tilde;    // K(q) - q K(1): E[Q_l^q] ~ l^-K_tilde(q) for box averages Q_l
    bool moment_fini;  // the limit field has a finite moment of order q
};

// The one-point statistics of the field a parameter set gives. None of it
// depends on the grid, so none of it needs the grid to fit in memory. Every
// function below takes periodique: the domain [0, x_max) x [0, y_max) as a
// torus, centres drawn over it alone (its x_max and y_max whole numbers of
// dx, refused otherwise as a run refuses them).
struct theorie_champ {
    double lambda;       // mean number of pulses (of their discs, for the shapers) covering a node
    double n_tirages;    // the run's count of draws; beyond a double's range, inf
    double puissance;
    double esperance_Q;  // E[Q] for the run's fixed number of draws
    std::vector<ordre_theorie> ordres;
    bool non_degenere;   // the limit field as r_min -> 0 is not identically 0
    // The limit's moments are finite exactly for q_min < q < q_D (and q = 0).
    double q_min;
    double q_D;
};

// From validated parameters (puissance from preparation_loi).
theorie_champ theorie(const parametres_simulation& p, const std::vector<double>& ordres, bool periodique = false);

// E[Q^q] at a node for the run's fixed number of draws: each draw covers the
// node with the same chance, so the count of covering pulses is binomial.
double moment_Q(const parametres_simulation& p, double q, bool periodique = false);

// The exact E[Q] of the run's field, plane or torus, which a mean-one field
// is divided by.
double esperance_champ(const parametres_simulation& p, bool periodique);

// 'name: value' lines: lambda, n_tirages, puissance, E[Q], then K(q),
// K_tilde(q) and moment_fini(q) for each q, q_min, q_D, non_degenere;
// %.17g, inf, nan, oui, non.
std::string lignes_theorie(const theorie_champ& t);

// ---- Two nodes, and boxes of nodes, for the run's fixed number of draws ----

// Two nodes of the domain h = (hx, hy) apart, in the domain's units; on a
// torus h and h + (k x_max, l y_max) are the same pair. A torus smaller than
// the largest pulse (x_max or y_max below 1) has these for axis squares
// only: the other shapes, cut to one period, are refused there with
// std::invalid_argument.
struct decalage {
    double hx, hy;
};

// E[Q(u) Q(u + h)] at each h.
std::vector<double> deux_points_Q(const parametres_simulation& p, const std::vector<decalage>& h,
                                  bool periodique = false);

// Cov[log Q(u), log Q(u + h)] at each h; nan where log W has no second
// moment (W0 = 0 under law 3 with squares or discs: log Q is -inf wherever
// a pulse falls).
std::vector<double> covariance_log_Q(const parametres_simulation& p, const std::vector<decalage>& h,
                                     bool periodique = false);

// E[M^q] for M the mean of Q over a box of b x b nodes of the grid, at each
// side b of cotes, for q = 1 or 2. Throws std::invalid_argument for another
// q, or a side below 1 or beyond the grid's smaller side.
std::vector<double> moments_boites_attendus(const parametres_simulation& p, int q,
                                            const std::vector<indice>& cotes, bool periodique = false);

// ---- Pieces the tests check on their own ----

// Weight of a shaper pulse at s = distance / taille in [0, 1/2): noyau 3 or 4.
double poids_shaper(int noyau, double s);

// E[W'^x] - 1 and d/dx E[W'^x] under the law, W' = W except that the shapers
// take w_prime(W), W_nul_shaper for a W equal to 0.
struct moment_multiplieur {
    double moins_un;
    double derivee;
};
moment_multiplieur moment_W(const parametres_loi& loi, double x, bool shaper);

}  // namespace simu_qr
