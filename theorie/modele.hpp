#pragma once
// What the one-point and the two-point parts of the theory share.
#include <functional>

#include "theorie/theorie.hpp"

namespace simu_qr {

// What the parameters fix before any draw. A draw covers a set of points
// (a node, two nodes) with a chance a / KA, where a = ∫ 2 t^-3 |set of
// centres covering them| dt over sizes t in [r_min, 1): sizes are
// distributed as 2 t^-3 / K, centres uniformly over the widened domain, or
// over the domain alone on a torus.
struct modele {
    parametres_loi loi;
    int noyau;
    double puissance;
    double r_min;
    double L;          // ln(1/r_min)
    double aire;       // area of the kernel's shape of size 1
    double n;          // draws, as the run counts them; inf beyond a double
    double KA;         // K (x_max + 1)(y_max + 1), on a torus K x_max y_max
    double n_sur_KA;   // n / KA, or its limit when KA is not finite
    double intensite;  // the limit of n / KA as r_min -> 0: 2 densite / pi_ecrit
    // On a torus a node's displacement from a centre lies in one period
    // [-Lx/2, Lx/2) x [-Ly/2, Ly/2); in the plane Lx = Ly = inf.
    bool periodique;
    double Lx, Ly;
    double t_entier;     // min(1, Lx, Ly): sizes up to it have their whole shape within one period
    double L_entier;     // ln(t_entier / r_min), 0 when no size is that small
    double aire_coupee;  // squares: ∫ from max(r_min, t_entier) to 1 of 2 t^-3 |shape ∩ period| dt
};

// Throws erreur_simu(periodique) for a torus that is not a whole number of
// steps along each axis, as a run does.
modele modele_de(const parametres_simulation& p, bool periodique);

inline bool shaper(const modele& m) { return m.noyau >= 3; }

// log of the product over the n draws of a per-draw factor 1 + a / KA:
// n log1p(a / KA), or its limit (n / KA) a when n is beyond a double.
double somme_tirages(const modele& m, double a);

// ∫ from r_min to 1 of 2 t^-3 ∫ phi(w_t(z)) d²z dt, z over a node's
// displacements from a centre (the plane, or one period of a torus) and w_t
// the weight there of a pulse of size t, 0 outside its shape: what one draw
// gives one node, times KA. phi(0) = 0; moyenne is phi's mean over the
// shape of size 1 (for the shapers 8 ∫ phi(w(s)) s ds over [0, 1/2)).
double integrale_noeud(const modele& m, const std::function<double(double)>& phi, double moyenne);

// a1(q): integrale_noeud of phi(w) = E[W'^(q w)] - 1, whose mean is G(q).
double terme_noeud(const modele& m, double q, double G);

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

// ∫ from t_bas to 1 of 2 t^-3 fx(t) fy(t) dt on a torus of Lx x Ly, f along
// each axis the length of the set of centres whose axis square of side t
// covers two nodes h apart: on a circle of length L, the sum over the
// images h + k L of (min(t, L) - |h + k L|)+. At h = 0, |square ∩ period|.
double paires_carres_tore(double hx, double hy, double t_bas, double Lx, double Ly);

}  // namespace simu_qr
