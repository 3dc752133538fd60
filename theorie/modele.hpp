#pragma once
// What the one-point and the two-point parts of the theory share.
#include <functional>

#include "theorie/theorie.hpp"

namespace simu_qr {

// What the parameters fix before any draw. A draw covers a set of points
// (a node, two nodes) with a chance a / KA, where a = ∫ 2 t^-3 |set of
// centres covering them| dt over sizes t in [r_min, 1): sizes are
// distributed as 2 t^-3 / K, centres uniformly over the widened domain.
struct modele {
    parametres_loi loi;
    int noyau;
    double puissance;
    double r_min;
    double L;          // ln(1/r_min)
    double aire;       // area of the kernel's shape of size 1
    double n;          // draws, as the run counts them; inf beyond a double
    double KA;         // K (x_max + 1)(y_max + 1)
    double n_sur_KA;   // n / KA, or its limit when KA is not finite
    double intensite;  // the limit of n / KA as r_min -> 0: 2 densite / pi_ecrit
};

modele modele_de(const parametres_simulation& p);

inline bool shaper(const modele& m) { return m.noyau >= 3; }

// log of the product over the n draws of a per-draw factor 1 + a / KA:
// n log1p(a / KA), or its limit (n / KA) a when n is beyond a double.
double somme_tirages(const modele& m, double a);

// G(q) = E[W^q] - 1 for squares and discs; for the shapers 8 ∫ over [0, 1/2)
// of (E[W'^(q w(s))] - 1) s ds, so that ∫ over the disc of size 1 of
// E[W'^(q w)] - 1 is aire G(q). inf where the moment is infinite.
double fonction_G(const parametres_loi& loi, int noyau, double q);

// ∫ from a to b of f to 1e-12 relative, or to the absolute error absolu, by
// GSL's adaptive quadrature (QAG, 21 points, for smooth f; QAGS when f may
// be singular at an end). Throws erreur_simu(interne) only when GSL reaches
// neither that nor 1e-10 relative.
double integrer(const std::function<double(double)>& f, double a, double b, bool singulier,
                double absolu = 0.0);

}  // namespace simu_qr
