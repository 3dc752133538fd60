#include "synthese/accumulation.hpp"

#include <algorithm>
#include <cmath>

namespace simu_qr {

namespace {

// Visits the nodes of the pulse's footprint that lie in the tile, i outer, j inner.
template <class Visite>
inline void parcourir(const etat_accumulation& e, const impulsion& p, Visite visite) {
    const indice i_debut = std::max(p.i_min, e.i_debut);
    const indice i_fin = std::min(p.i_max + 1, e.i_fin);
    for (indice i = i_debut; i < i_fin; ++i) {
        double* colonne = e.Qr + i * e.ny;
        const double xi = static_cast<double>(i) * e.dx;
        for (indice j = p.j_min; j <= p.j_max; ++j)
            visite(colonne[j], xi, static_cast<double>(j) * e.dx);
    }
}

inline double w_prime(double W) { return W == 0.0 ? 1e-12 : W; }

}  // namespace

void f_carre_fixe(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    parcourir(e, p, [&](double& noeud, double, double) { noeud = m.W * noeud; });
}

void f_carre_variable(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    const double h = 0.35355339059327 * m.taille;
    const double c = std::cos(m.theta);
    const double s = std::sin(m.theta);
    parcourir(e, p, [&](double& noeud, double xi, double yj) {
        const double ddx = xi - m.x;
        const double ddy = yj - m.y;
        if (h >= std::fabs(c * ddx + s * ddy) && h >= std::fabs(s * ddx - c * ddy))
            noeud = m.W * noeud;
    });
}

void f_cercle(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    const double r2 = (m.taille * m.taille) * 0.25;
    parcourir(e, p, [&](double& noeud, double xi, double yj) {
        const double ddx = xi - m.x;
        const double ddy = yj - m.y;
        if (ddx * ddx + ddy * ddy < r2) noeud = m.W * noeud;
    });
}

void f_shaper_cos_carre(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    const double r2 = (m.taille * m.taille) * 0.25;
    const double log_w = std::log(w_prime(m.W));
    parcourir(e, p, [&](double& noeud, double xi, double yj) {
        const double ddx = xi - m.x;
        const double ddy = yj - m.y;
        const double d2 = ddx * ddx + ddy * ddy;
        if (d2 < r2) {
            const double a = std::cos((std::sqrt(d2) * 3.14159265358979) / m.taille);
            noeud = log_w * (a * a) + noeud;
        }
    });
}

void f_shaper_exp(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    const double r2 = (m.taille * m.taille) * 0.25;
    const double log_w = std::log(w_prime(m.W));
    parcourir(e, p, [&](double& noeud, double xi, double yj) {
        const double ddx = xi - m.x;
        const double ddy = yj - m.y;
        const double d2 = ddx * ddx + ddy * ddy;
        if (d2 < r2) {
            const double u = d2 / r2;
            const double v = 1.000000000001 - u * u;
            noeud = noeud + log_w * std::exp(1.0 - 1.0 / v);
        }
    });
}

int noyau_de(std::uint32_t motif, std::uint32_t angle) {
    return motif == 1 ? (angle == 0 ? 0 : 1) : static_cast<int>(motif);
}

bool est_shaper(std::uint32_t motif) { return motif == 3 || motif == 4; }

void calcul_Qr_tuile(double dx, indice ny, double* Qr, indice i_debut, indice i_fin,
                     indice n_shaper, const impulsion* impulsions, indice nombre,
                     const multiplieur* multiplieurs) {
    const etat_accumulation e{dx, ny, Qr, i_debut, i_fin};
    double* const debut = Qr + i_debut * ny;
    double* const fin = Qr + i_fin * ny;
    const auto appliquer = [&](indice k) {
        const impulsion& p = impulsions[k];
        if (p.i_max >= i_debut && p.i_min < i_fin) noyaux[multiplieurs[k].noyau](e, p, multiplieurs[k]);
    };
    if (n_shaper > 0) {
        std::fill(debut, fin, 0.0);
        for (indice k = 0; k < n_shaper; ++k) appliquer(k);
        for (double* v = debut; v != fin; ++v) *v = std::exp(*v);
    } else {
        std::fill(debut, fin, 1.0);
    }
    for (indice k = std::max<indice>(n_shaper, 0); k < nombre; ++k) appliquer(k);
}

void calcul_Qr(double dx, indice nx, indice ny, double* Qr, indice n_shaper,
               const impulsion* impulsions, indice nombre, const multiplieur* multiplieurs) {
    calcul_Qr_tuile(dx, ny, Qr, 0, nx, n_shaper, impulsions, nombre, multiplieurs);
}

}  // namespace simu_qr
