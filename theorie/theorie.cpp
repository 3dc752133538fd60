#include "theorie/theorie.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "synthese/accumulation.hpp"
#include "synthese/erreur.hpp"

namespace simu_qr {

namespace {

// The constants as the run and the kernels write them, not pi nor sqrt(2)/4.
constexpr double pi_code = 3.14159265358979;
constexpr double demi_cote_carre_tourne = 0.35355339059327;
constexpr double un_bosse = 1.000000000001;
constexpr double W_nul_shaper = 1e-12;
// The disc's area is that of a true disc.
constexpr double pi = 3.141592653589793;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// Area covered by a pulse of unit size under each kernel.
double aire_unitaire(int noyau) {
    if (noyau == 0) return 1.0;
    if (noyau == 1) return (demi_cote_carre_tourne + demi_cote_carre_tourne) *
                           (demi_cote_carre_tourne + demi_cote_carre_tourne);
    return pi / 4.0;
}

struct integrande {
    const parametres_loi* loi;
    int noyau;
    double q;
};

// G(q) = 8 * integral over [0, 1/2) of (E[W'^(q w(s))] - 1) s ds, and its derivative.
double g_shaper(double s, void* donnees) {
    const integrande& f = *static_cast<const integrande*>(donnees);
    return moment_W(*f.loi, f.q * poids_shaper(f.noyau, s), true).moins_un * s;
}
double g_prime_shaper(double s, void* donnees) {
    const integrande& f = *static_cast<const integrande*>(donnees);
    const double w = poids_shaper(f.noyau, s);
    return w * moment_W(*f.loi, f.q * w, true).derivee * s;
}

double integrer(double (*fonction)(double, void*), integrande f) {
    constexpr std::size_t intervalles = 1000;
    const std::unique_ptr<gsl_integration_workspace, void (*)(gsl_integration_workspace*)> espace(
        gsl_integration_workspace_alloc(intervalles), gsl_integration_workspace_free);
    if (!espace) throw erreur_simu(messages::memoire);
    gsl_function g{fonction, &f};
    double resultat = 0.0, erreur = 0.0;
    const int statut =
        gsl_integration_qags(&g, 0.0, 0.5, 0.0, 1e-12, intervalles, espace.get(), &resultat, &erreur);
    // Round-off can stop the refinement a little short of 1e-12 relative.
    if (statut != GSL_SUCCESS && !(statut == GSL_EROUND && erreur <= 1e-10 * std::fabs(resultat)))
        throw erreur_simu(messages::interne);
    return 8.0 * resultat;
}

// G(q) = E[W^q] - 1 for the plain shapes; the integral over the disc for the
// shapers. inf where the moment is infinite, nan where it is undefined.
double fonction_G(const parametres_loi& loi, int noyau, double q) {
    const bool shaper = noyau >= 3;
    const moment_multiplieur au_centre = moment_W(loi, q * (shaper ? poids_shaper(noyau, 0.0) : 1.0), shaper);
    // E[W'^x] is convex in x under every law, so over the disc it is largest at
    // the centre (largest weight) or at the rim (0): an infinite moment shows there.
    if (!shaper || !std::isfinite(au_centre.moins_un)) return au_centre.moins_un;
    if (q == 0.0) return 0.0;
    return integrer(g_shaper, {&loi, noyau, q});
}

double derivee_G_en_1(const parametres_loi& loi, int noyau) {
    const bool shaper = noyau >= 3;
    const double au_centre = moment_W(loi, shaper ? poids_shaper(noyau, 0.0) : 1.0, shaper).derivee;
    if (!shaper || !std::isfinite(au_centre)) return au_centre;
    return integrer(g_prime_shaper, {&loi, noyau, 1.0});
}

// %.17g, with inf and nan spelled the same on every C library.
std::string reel(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char texte[32];
    std::snprintf(texte, sizeof texte, "%.17g", v);
    return texte;
}

// The shortest decimal that reads back as q: K(0.5), not K(0.50000000000000000).
std::string ordre(double q) {
    char texte[32];
    for (int chiffres = 1; chiffres <= 17; ++chiffres) {
        std::snprintf(texte, sizeof texte, "%.*g", chiffres, q);
        if (std::strtod(texte, nullptr) == q) break;
    }
    return std::isfinite(q) ? texte : reel(q);
}

const char* oui_non(bool b) { return b ? "oui" : "non"; }

}  // namespace

double poids_shaper(int noyau, double s) {
    if (noyau == 3) {
        const double a = std::cos(s * pi_code);
        return a * a;
    }
    const double u = (s * s) * 4.0;  // d²/r² with r = taille/2
    const double v = un_bosse - u * u;
    return std::exp(1.0 - 1.0 / v);
}

moment_multiplieur moment_W(const parametres_loi& loi, double x, bool shaper) {
    switch (loi.type_loi) {
        case 1: {
            const double mu = loi.p1, sigma2 = loi.p2;
            const double a = x * mu + x * x * sigma2 * 0.5;
            return {std::expm1(a), (mu + x * sigma2) * std::exp(a)};
        }
        case 2: {
            // W = (u c)^T with c^T = 1 + T: E[W^x] = (1 + T)^x / (1 + T x) for T x > -1.
            const double T = loi.p1;
            if (!(1.0 + T * x > 0.0)) return {std::isnan(x * T) ? nan_ : inf, nan_};
            const double b = x * std::log1p(T) - std::log1p(T * x);
            return {std::expm1(b), std::exp(b) * (std::log1p(T) - T / (1.0 + T * x))};
        }
        default: {
            const double W = shaper && loi.p1 == 0.0 ? W_nul_shaper : loi.p1;
            if (W == 0.0) {
                // 0^x: 0 for x > 0 and infinite for x < 0; flat near x = 1.
                if (x > 0.0) return {-1.0, 0.0};
                return {x == 0.0 ? 0.0 : inf, nan_};
            }
            const double l = std::log(W);
            return {std::expm1(x * l), l * std::exp(x * l)};
        }
    }
}

namespace {

// What the parameters fix before any draw.
struct modele {
    parametres_loi loi;
    int noyau;
    double n;          // draws
    double L;          // ln(1/r_min)
    double P1;         // chance that one draw covers a given node
    double intensite;  // 4 d |S| / pi_code: K(q) = intensite G(q) + q puissance
    double puissance;
};

modele modele_de(const parametres_simulation& p) {
    gsl_set_error_handler_off();
    const dimensions_simulation dim = dimensions(p);
    const double aire = aire_unitaire(dim.noyau);
    const double L = -std::log(p.r_min);
    modele m{p.parametres_loi, dim.noyau, static_cast<double>(dim.n_tirages), L, 0.0, 0.0, p.puissance};
    // The shape's mean area over the widened domain, taille distributed as
    // 2 taille^-3 / K on [r_min, 1).
    m.P1 = 2.0 * aire * L / (dim.K * ((p.x_max + 1.0) * (p.y_max + 1.0)));
    // n_tirages is 2 d K A / pi_code: pulses per unit area and per unit of
    // ln(1/taille), times the shape's area.
    m.intensite = 4.0 * p.parametres_loi.densite * aire / pi_code;
    return m;
}

// Each draw multiplies E[Q^q] by 1 + P1 G(q); the normalisation by r_min^-(q puissance).
double moment_exact(const modele& m, double q, double G) {
    const double tirages = m.n == 0.0 ? 0.0 : m.n * std::log1p(m.P1 * G);
    return std::exp(q * m.puissance * m.L + tirages);
}

}  // namespace

double moment_Q(const parametres_simulation& p, double q) {
    const modele m = modele_de(p);
    return moment_exact(m, q, fonction_G(m.loi, m.noyau, q));
}

theorie_champ theorie(const parametres_simulation& p, const std::vector<double>& ordres) {
    const modele m = modele_de(p);
    theorie_champ t{};
    t.lambda = m.n * m.P1;
    t.n_tirages = static_cast<indice>(m.n);
    t.puissance = m.puissance;
    const double G1 = fonction_G(m.loi, m.noyau, 1.0);
    t.esperance_Q = moment_exact(m, 1.0, G1);
    for (const double q : ordres) {
        const double Gq = fonction_G(m.loi, m.noyau, q);
        ordre_theorie o{q, q == 0.0 ? 0.0 : m.intensite * Gq + q * m.puissance, true};
        // K(q) - q K(1) < 2 (q - 1): the moment of a box average stays bounded.
        if (q > 1.0) o.moment_fini = m.intensite * (Gq - q * G1) < 2.0 * (q - 1.0);
        t.ordres.push_back(o);
    }
    t.non_degenere = m.intensite * (derivee_G_en_1(m.loi, m.noyau) - G1) < 2.0;
    return t;
}

std::string lignes_theorie(const theorie_champ& t) {
    std::string s = "lambda: " + reel(t.lambda) + "\n";
    s += "n_tirages: " + std::to_string(t.n_tirages) + "\n";
    s += "puissance: " + reel(t.puissance) + "\n";
    s += "E[Q]: " + reel(t.esperance_Q) + "\n";
    for (const ordre_theorie& o : t.ordres) {
        const std::string q = ordre(o.q);
        s += "K(" + q + "): " + reel(o.K) + "\n";
        s += "moment_fini(" + q + "): " + oui_non(o.moment_fini) + "\n";
    }
    s += std::string("non_degenere: ") + oui_non(t.non_degenere) + "\n";
    return s;
}

}  // namespace simu_qr
