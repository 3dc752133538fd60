#include "theorie/theorie.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_roots.h>
#include <gsl/gsl_sf_clausen.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "synthese/accumulation.hpp"
#include "synthese/constantes.hpp"
#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"
#include "theorie/modele.hpp"

namespace simu_qr {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// Area covered by a pulse of unit size under each kernel.
double aire_unitaire(int noyau) {
    if (noyau == 0) return 1.0;
    if (noyau == 1) return (demi_cote_carre + demi_cote_carre) * (demi_cote_carre + demi_cote_carre);
    return pi_vrai / 4.0;
}

// x ln(1 + T) - ln(1 + T x) and its derivative in x. When T and T x are
// small the two logarithms agree in most of their digits, so their series
// sum_{k >= 2} (-1)^(k+1) T^k (x - x^k) / k is summed instead: for T = 1e-7
// the difference alone would keep 7 digits.
struct logarithme_loi_2 {
    double b, derivee;
};
logarithme_loi_2 log_moment_loi_2(double T, double x) {
    if (std::fabs(T) > 1e-3 || std::fabs(T * x) > 1e-3)
        return {x * std::log1p(T) - std::log1p(T * x), std::log1p(T) - T / (1.0 + T * x)};
    double b = 0.0, derivee = 0.0, Tk = T, xk1 = 1.0;  // (-1)^(k+1) T^k, x^(k-1)
    for (int k = 2; k < 40; ++k) {
        Tk *= -T;
        xk1 *= x;
        const double terme = Tk * (x - xk1 * x) / k;
        b += terme;
        derivee += Tk * (1.0 / k - xk1);
        if (std::fabs(terme) <= 1e-17 * std::fabs(b)) break;
    }
    return {b, derivee};
}

double derivee_G_en_1(const parametres_loi& loi, int noyau) {
    const bool est_shaper = noyau >= 3;
    const double au_centre = moment_W(loi, est_shaper ? poids_shaper(noyau, 0.0) : 1.0, est_shaper).derivee;
    if (!est_shaper || !std::isfinite(au_centre)) return au_centre;
    return 8.0 * integrer([&](double s) {
        const double w = poids_shaper(noyau, s);
        return w * moment_W(loi, w, true).derivee * s;
    }, 0.0, 0.5, true);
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

// E[Q^q]: each draw multiplies it by 1 + a1(q) / KA, the normalisation by r_min^-(q puissance).
double moment_exact(const modele& m, double q, double G) {
    const double tirages = m.n == 0.0 ? 0.0 : somme_tirages(m, terme_noeud(m, q, G));
    return std::exp(q * m.puissance * m.L + tirages);
}

// K(q) = 2 |S| G(q) 2 densite / pi_ecrit + q puissance: the limit of the
// exponent of E[Q^q] as r_min -> 0.
double K_de(const modele& m, double q, double G) {
    return q == 0.0 ? 0.0 : m.intensite * (2.0 * m.aire) * G + q * m.puissance;
}

// Below this order E[W'^x] is infinite for some weight x of a pulse: the
// law's own bound divided by the largest weight.
double ordre_minimal(const modele& m) {
    const double poids_max = shaper(m) ? poids_shaper(m.noyau, 0.0) : 1.0;
    if (m.loi.type_loi == 2) return -1.0 / m.loi.p1 / poids_max;
    if (m.loi.type_loi == 3 && m.loi.p1 == 0.0 && !shaper(m)) return 0.0;
    return -inf;
}

// ∫ from v to 1 of acos(x)/x dx, v in (0, 1]: with x = cos(beta),
// ∫ beta tan(beta) = -beta ln(cos beta) + ∫ ln(cos beta), and
// ∫ from 0 to beta of ln(2 cos) = Cl2(pi - 2 beta)/2 (Clausen's function).
double primitive_arc(double v) {
    const double beta = std::acos(v);
    return -beta * std::log(2.0 * v) + gsl_sf_clausen(pi_vrai - 2.0 * beta) / 2.0;
}

// ∫ from rho1 to rho2 of (2/rho) Theta(rho) drho, Theta(rho) the angle of
// the circle of radius rho about a node that lies within the period
// [-a, a) x [-b, b): 2 pi, less 4 acos(a/rho) beyond a and 4 acos(b/rho)
// beyond b (arcs that do not meet closer than the corner, c = |(a, b)|),
// and 0 from c on.
double angle_integre(double rho1, double rho2, double a, double b) {
    const double haut = std::min(rho2, std::hypot(a, b));
    if (!(rho1 < haut)) return 0.0;
    double s = 4.0 * pi_vrai * std::log(haut / rho1);
    for (const double e : {a, b}) {
        const double bas = std::max(rho1, e);
        if (bas < haut) s -= 8.0 * (primitive_arc(e / haut) - primitive_arc(e / bas));
    }
    return s;
}

// The sizes from max(r_min, t_entier) to 1, whose shape one period cuts, of
// discs and shapers: in polar coordinates about the node, rho = s t,
// ∫ 2 t^-3 ∫ phi(w) d²z dt = ∫ over s in [0, 1/2) of phi(w(s)) s Phi(s) ds
// with Phi(s) = ∫ from s max(r_min, t_entier) to s of (2/rho) Theta(rho) drho,
// split where Theta changes form.
double coupe_disques(const modele& m, const std::function<double(double)>& phi) {
    const double a = m.Lx / 2.0, b = m.Ly / 2.0, c = std::hypot(a, b), t_bas = std::max(m.r_min, m.t_entier);
    std::vector<double> bornes{0.0, 0.5};
    for (const double e : {a, b, c, a / t_bas, b / t_bas, c / t_bas})
        if (e < 0.5) bornes.push_back(e);
    std::sort(bornes.begin(), bornes.end());
    const auto f = [&](double s) {
        const double w = shaper(m) ? poids_shaper(m.noyau, s) : 1.0;
        return phi(w) * s * angle_integre(s * t_bas, s, a, b);
    };
    double somme = 0.0;
    for (std::size_t k = 1; k < bornes.size(); ++k)
        if (bornes[k - 1] < bornes[k]) somme += integrer(f, bornes[k - 1], bornes[k], shaper(m));
    return somme;
}

// The square of half-side e turned by theta about the node, within the
// period [-a, a] x [-b, b]: its corners clipped by the four sides in turn
// (Sutherland and Hodgman), then the shoelace.
double aire_carre_tourne(double e, double theta, double a, double b) {
    struct point {
        double x, y;
    };
    std::array<point, 12> coins{}, suivants{};
    std::size_t n = 4;
    const double c = std::cos(theta), s = std::sin(theta);
    const double ux[4] = {e, -e, -e, e}, uy[4] = {e, e, -e, -e};
    for (std::size_t k = 0; k < 4; ++k) coins[k] = {c * ux[k] - s * uy[k], s * ux[k] + c * uy[k]};
    // The sides as (nx, ny, d): the inside is nx x + ny y <= d.
    const double cotes[4][3] = {{1.0, 0.0, a}, {-1.0, 0.0, a}, {0.0, 1.0, b}, {0.0, -1.0, b}};
    for (const auto& cote : cotes) {
        std::size_t m = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const point P = coins[k], Q = coins[(k + 1) % n];
            const double dP = cote[0] * P.x + cote[1] * P.y - cote[2], dQ = cote[0] * Q.x + cote[1] * Q.y - cote[2];
            if (dP <= 0.0) suivants[m++] = P;
            if ((dP < 0.0 && dQ > 0.0) || (dP > 0.0 && dQ < 0.0)) {
                const double u = dP / (dP - dQ);
                suivants[m++] = {P.x + u * (Q.x - P.x), P.y + u * (Q.y - P.y)};
            }
        }
        coins = suivants;
        n = m;
    }
    double aire = 0.0;
    for (std::size_t k = 0; k < n; ++k) aire += coins[k].x * coins[(k + 1) % n].y - coins[(k + 1) % n].x * coins[k].y;
    return aire / 2.0;
}

// The angles in [0, pi/4] where the turned square's area within the period
// is not smooth: a corner of the square on a side of the period (its x or
// y at ±a or ±b), or a corner of the period on a side of the square.
std::vector<double> coudes_carre_tourne(double e, double a, double b) {
    std::vector<double> angles{0.0, pi_vrai / 4.0};
    const auto ajouter = [&](double theta) {
        double r = std::fmod(theta, pi_vrai / 2.0);
        if (r < 0.0) r += pi_vrai / 2.0;
        if (r > pi_vrai / 4.0) r = pi_vrai / 2.0 - r;  // the area is even in theta
        angles.push_back(r);
    };
    // The square's corners lie at theta + pi/4 + k pi/2, |corner| = e sqrt 2:
    // one has x = ±v where its angle phi has cos(phi) = ±v / |corner|, and
    // a quarter turn later y = ±v.
    const double rayon = e * std::sqrt(2.0), c = std::hypot(a, b);
    for (const double v : {a, b})
        if (v < rayon) {
            const double alpha = std::acos(v / rayon);
            for (const double phi : {alpha, -alpha}) ajouter(phi - pi_vrai / 4.0);
        }
    // The period's corners (±a, ±b) at |(a, b)| = c, on a side of the square
    // (normal theta + k pi/2, distance e) where c cos(angle - theta) = e.
    if (e < c) {
        const double beta = std::acos(e / c), coin = std::atan2(b, a);
        for (const double alpha : {coin, -coin, pi_vrai - coin, coin - pi_vrai})
            for (const double signe : {1.0, -1.0}) ajouter(alpha + signe * beta);
    }
    std::sort(angles.begin(), angles.end());
    return angles;
}

// ∫ from max(r_min, t_entier) to 1 of 2 t^-3 |shape ∩ period| dt for the
// squares; the turned square averaged over its angle, over [0, pi/4] by
// its symmetry and the period's, in pieces between the angles where the
// area is not smooth.
double aire_coupee_carres(const modele& m) {
    const double t_bas = std::max(m.r_min, m.t_entier);
    if (m.noyau == 0) return paires_carres_tore(0.0, 0.0, t_bas, m.Lx, m.Ly);
    const double a = m.Lx / 2.0, b = m.Ly / 2.0;
    return integrer([&](double t) {
        const double e = demi_cote_carre * t;
        const std::vector<double> angles = coudes_carre_tourne(e, a, b);
        double somme = 0.0;
        for (std::size_t k = 1; k < angles.size(); ++k)
            if (angles[k - 1] < angles[k])
                somme += integrer([&](double theta) { return aire_carre_tourne(e, theta, a, b); }, angles[k - 1],
                                  angles[k], false);
        return 2.0 / (t * t * t) * (4.0 / pi_vrai) * somme;
    }, t_bas, 1.0, false);
}

// The order q_D > 1 where K~(q) reaches 2 (q - 1). K~(q) - 2 (q - 1) is
// convex, 0 at q = 1 and decreasing there when the limit is not degenerate,
// so it crosses 0 at most once beyond 1; Brent's method finds it once a sign
// change is bracketed (by doubling above, by halving the distance to 1 below).
double ordre_divergence(const modele& m, double G1, bool non_degenere) {
    if (!non_degenere) return 1.0;
    const std::function<double(double)> f = [&](double q) {
        return m.intensite * (2.0 * m.aire) * (fonction_G(m.loi, m.noyau, q) - q * G1) - 2.0 * (q - 1.0);
    };
    double bas = 1.0, haut = 2.0, f_haut;
    while (!((f_haut = f(haut)) >= 0.0)) {
        if (std::isnan(f_haut)) return nan_;
        bas = haut;
        haut *= 2.0;
        if (haut > 1e6) return inf;
    }
    if (bas == 1.0) {
        bas = 1.5;
        for (int k = 0; k < 60 && f(bas) >= 0.0; ++k) bas = 1.0 + (bas - 1.0) / 2.0;
    }
    gsl_function F{[](double q, void* d) { return (*static_cast<const std::function<double(double)>*>(d))(q); },
                   const_cast<std::function<double(double)>*>(&f)};
    const std::unique_ptr<gsl_root_fsolver, void (*)(gsl_root_fsolver*)> brent(
        gsl_root_fsolver_alloc(gsl_root_fsolver_brent), gsl_root_fsolver_free);
    if (!brent || gsl_root_fsolver_set(brent.get(), &F, bas, haut) != GSL_SUCCESS) return bas;
    for (int k = 0; k < 200; ++k) {
        gsl_root_fsolver_iterate(brent.get());
        if (gsl_root_test_interval(gsl_root_fsolver_x_lower(brent.get()), gsl_root_fsolver_x_upper(brent.get()),
                                   0.0, 1e-13) == GSL_SUCCESS)
            break;
    }
    return gsl_root_fsolver_root(brent.get());
}

}  // namespace

double poids_shaper(int noyau, double s) {
    if (noyau == 3) {
        const double a = std::cos(s * pi_ecrit);
        return a * a;
    }
    const double u = (s * s) * 4.0;  // d²/r² with r = taille/2
    const double v = un_plus_epsilon - u * u;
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
            const logarithme_loi_2 l = log_moment_loi_2(T, x);
            return {std::expm1(l.b), std::exp(l.b) * l.derivee};
        }
        default: {
            const double W = shaper ? w_prime(loi.p1) : loi.p1;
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

double integrer(const std::function<double(double)>& f, double a, double b, bool singulier, double absolu) {
    constexpr std::size_t intervalles = 1000;
    const std::unique_ptr<gsl_integration_workspace, void (*)(gsl_integration_workspace*)> espace(
        gsl_integration_workspace_alloc(intervalles), gsl_integration_workspace_free);
    if (!espace) throw erreur_simu(messages::memoire);
    gsl_function g{[](double x, void* d) { return (*static_cast<const std::function<double(double)>*>(d))(x); },
                   const_cast<std::function<double(double)>*>(&f)};
    double resultat = 0.0, erreur = 0.0;
    const int statut =
        singulier ? gsl_integration_qags(&g, a, b, absolu, 1e-12, intervalles, espace.get(), &resultat, &erreur)
                  : gsl_integration_qag(&g, a, b, absolu, 1e-12, intervalles, GSL_INTEG_GAUSS21, espace.get(),
                                        &resultat, &erreur);
    // Round-off can stop the refinement a little short of 1e-12 relative.
    if (statut != GSL_SUCCESS && !(erreur <= std::max(absolu, 1e-10 * std::fabs(resultat))))
        throw erreur_simu(messages::interne);
    return resultat;
}

double fonction_G(const parametres_loi& loi, int noyau, double q) {
    const bool est_shaper = noyau >= 3;
    const moment_multiplieur au_centre =
        moment_W(loi, q * (est_shaper ? poids_shaper(noyau, 0.0) : 1.0), est_shaper);
    // E[W'^x] is convex in x under every law, so over the disc it is largest at
    // the centre (largest weight) or at the rim (0): an infinite moment shows there.
    if (!est_shaper || !std::isfinite(au_centre.moins_un)) return au_centre.moins_un;
    if (q == 0.0) return 0.0;
    return 8.0 * integrer([&](double s) { return moment_W(loi, q * poids_shaper(noyau, s), true).moins_un * s; },
                          0.0, 0.5, true);
}

modele modele_de(const parametres_simulation& p, bool periodique) {
    static const bool sans_abandon = (gsl_set_error_handler_off(), true);
    (void)sans_abandon;
    if (periodique) {
        // The run's refusal of a torus that is not a whole number of steps;
        // a grid or a count of draws beyond memory is no reason to refuse.
        try {
            dimensions(p, true);
        } catch (const erreur_simu& e) {
            if (e.identifiant() == messages::periodique.identifiant) throw;
        }
    }
    const int noyau = noyau_de(p.motif, p.angle);
    const double K = 1.0 / (p.r_min * p.r_min) - 1.0;
    // The run's count without the run's limit: the theory allocates nothing.
    const double t = tirages_avant_troncature(p, K, periodique);
    const double aire_tirages = periodique ? p.x_max * p.y_max : (p.x_max + 1.0) * (p.y_max + 1.0);
    constexpr double plan = std::numeric_limits<double>::infinity();
    modele m{p.parametres_loi, noyau, p.puissance, p.r_min, -std::log(p.r_min), aire_unitaire(noyau), std::trunc(t),
             K * aire_tirages, 0.0, 2.0 * p.parametres_loi.densite / pi_ecrit, periodique,
             periodique ? p.x_max : plan, periodique ? p.y_max : plan, 1.0, 0.0, 0.0};
    m.n_sur_KA = std::isfinite(m.KA) ? m.n / m.KA : m.intensite;
    m.t_entier = std::min({1.0, m.Lx, m.Ly});
    m.L_entier = m.t_entier == 1.0 ? m.L : m.t_entier > m.r_min ? std::log(m.t_entier / m.r_min) : 0.0;
    if (m.t_entier < 1.0 && m.noyau <= 1) m.aire_coupee = aire_coupee_carres(m);
    return m;
}

double integrale_noeud(const modele& m, const std::function<double(double)>& phi, double moyenne) {
    // An infinite moment at the centre is infinite at every size. Then the
    // sizes whose shape lies within one period, and those it cuts.
    if (!std::isfinite(moyenne)) return moyenne;
    const double entieres = 2.0 * m.aire * m.L_entier * moyenne;
    if (m.t_entier == 1.0) return entieres;
    return entieres + (m.noyau <= 1 ? phi(1.0) * m.aire_coupee : coupe_disques(m, phi));
}

double terme_noeud(const modele& m, double q, double G) {
    return integrale_noeud(m, [&](double w) { return moment_W(m.loi, q * w, shaper(m)).moins_un; }, G);
}

double somme_tirages(const modele& m, double a) {
    if (!std::isfinite(m.n) || !std::isfinite(m.KA)) return m.n_sur_KA * a;
    return m.n * std::log1p(a / m.KA);
}

double moment_Q(const parametres_simulation& p, double q, bool periodique) {
    const modele m = modele_de(p, periodique);
    return moment_exact(m, q, fonction_G(m.loi, m.noyau, q));
}

theorie_champ theorie(const parametres_simulation& p, const std::vector<double>& ordres, bool periodique) {
    const modele m = modele_de(p, periodique);
    theorie_champ t{};
    t.lambda = m.n_sur_KA * integrale_noeud(m, [](double) { return 1.0; }, 1.0);
    t.n_tirages = m.n;
    t.puissance = m.puissance;
    const double G1 = fonction_G(m.loi, m.noyau, 1.0);
    const double K1 = K_de(m, 1.0, G1);
    t.esperance_Q = moment_exact(m, 1.0, G1);
    t.non_degenere = m.intensite * (2.0 * m.aire) * (derivee_G_en_1(m.loi, m.noyau) - G1) < 2.0;
    t.q_min = ordre_minimal(m);
    t.q_D = ordre_divergence(m, G1, t.non_degenere);
    for (const double q : ordres) {
        const double K = K_de(m, q, fonction_G(m.loi, m.noyau, q));
        // Infinite (or undefined) below q_min and at any order where E[W'^x] is;
        // above 1, K~(q) < 2 (q - 1) keeps the moment of a box average bounded.
        const double K_tilde = K - q * K1;
        const bool fini = std::isfinite(K) && (q <= 1.0 || K_tilde < 2.0 * (q - 1.0));
        t.ordres.push_back({q, K, K_tilde, fini});
    }
    return t;
}

std::string lignes_theorie(const theorie_champ& t) {
    std::string s = "lambda: " + reel(t.lambda) + "\n";
    char tirages[48];
    std::snprintf(tirages, sizeof tirages, "%.0f", t.n_tirages);
    s += "n_tirages: " + (std::isfinite(t.n_tirages) ? std::string(tirages) : reel(t.n_tirages)) + "\n";
    s += "puissance: " + reel(t.puissance) + "\n";
    s += "E[Q]: " + reel(t.esperance_Q) + "\n";
    for (const ordre_theorie& o : t.ordres) {
        const std::string q = ordre(o.q);
        s += "K(" + q + "): " + reel(o.K) + "\n";
        s += "K_tilde(" + q + "): " + reel(o.K_tilde) + "\n";
        s += "moment_fini(" + q + "): " + oui_non(o.moment_fini) + "\n";
    }
    s += "q_min: " + reel(t.q_min) + "\n";
    s += "q_D: " + reel(t.q_D) + "\n";
    s += std::string("non_degenere: ") + oui_non(t.non_degenere) + "\n";
    return s;
}

double esperance_champ(const parametres_simulation& p, bool periodique) { return moment_Q(p, 1.0, periodique); }

}  // namespace simu_qr
