// Two nodes, and boxes of nodes. Inside the domain the field is exactly
// stationary: every node is covered by the same set of centres (sizes are
// below 1, centres uniform over the domain widened by 1/2, or over a torus),
// and each of the n draws is independent. So E[Q(u) Q(v)] is the product
// over the draws of E[W'^(w_u + w_v)], w the pulse's weight at each node,
// and only the pair term ∫∫ g(w_u, w_v), over the draws that reach both
// nodes, depends on v - u. On a torus a draw reaches v from u's centre
// through any image v + (k Lx, l Ly): while the shape lies within one period
// these are disjoint, and the pair term is the plane's summed over them.
#include <gsl/gsl_chebyshev.h>
#include <gsl/gsl_sf_clausen.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "synthese/constantes.hpp"
#include "synthese/erreur.hpp"
#include "theorie/modele.hpp"
#include "theorie/theorie.hpp"

namespace simu_qr {

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// ∫ from t0 to t1 of 2 t^-3 (ax u + fx)(ay u + fy) dt, u = t - t0, every
// coefficient >= 0: a sum of positive terms, with f / t0 bounded (f grows no
// faster than t). J2 = ∫ 2 t^-3 u² dt = 2 (ln(1/rho) - 2 e + (1 - rho²)/2),
// rho = t0/t1 = 1 - e, whose terms cancel to 2 sum_{k >= 3} e^k / k as
// e -> 0: that series for e <= 1/2.
double morceau_carres(double t0, double t1, double ax, double fx, double ay, double fy) {
    const double e = (t1 - t0) / t1;
    double J2 = 0.0;
    if (ax * ay > 0.0) {
        if (e > 0.5) {
            J2 = 2.0 * (std::log(t1 / t0) - e - e * e / 2.0);
        } else {
            double ek = e * e;
            for (int k = 3; k < 80; ++k) {
                ek *= e;
                const double terme = ek / k;
                J2 += terme;
                if (terme <= 1e-17 * J2) break;
            }
            J2 *= 2.0;
        }
    }
    const double ux = fx / t0, uy = fy / t0;
    return ax * ay * J2 + (ax * uy + ay * ux) * (e * e) + ux * uy * (e * (2.0 - e));
}

// ∫ from a to 1 of 2 t^-3 (t - x)(t - y) dt, a = max(r_min, x, y): the
// squares of side t that cover two points x and y apart along the axes.
double paires_carres(double x, double y, double r) {
    const double a = std::max({r, x, y});
    return a >= 1.0 ? 0.0 : morceau_carres(a, 1.0, 1.0, a - x, 1.0, a - y);
}

// The turned square of side c t, c = 2 demi_cote_carre, turned by a uniform
// angle: c² times the axis squares' term for h's components along its sides,
// averaged over the angle, over [0, pi/4] by symmetry. Pieces split where
// max(r_min, x) changes form, so that each is smooth.
double paires_carres_tournes(double h, double r) {
    const double c = demi_cote_carre + demi_cote_carre;
    const auto f = [&](double phi) { return paires_carres(h * std::cos(phi) / c, h * std::sin(phi) / c, r); };
    if (h == 0.0) return c * c * f(0.0);
    const double quart = pi_vrai / 4.0;
    // Beyond phi_1 the side along x covers both points (x < 1), beyond phi_r x < r_min.
    const double phi_1 = c / h < 1.0 ? std::acos(c / h) : 0.0;
    const double phi_r = r * c / h < 1.0 ? std::acos(r * c / h) : 0.0;
    if (phi_1 >= quart) return 0.0;
    double somme = 0.0, debut = phi_1;
    // Parts far below the largest value, f at h = 0, need no digits of their own.
    const double absolu = 1e-14 * paires_carres(0.0, 0.0, r);
    if (phi_r > phi_1 && phi_r < quart) {
        somme += integrer(f, phi_1, phi_r, false, absolu);
        debut = phi_r;
    }
    somme += integrer(f, debut, quart, false, absolu);
    return c * c * 4.0 / pi_vrai * somme;
}

// Discs of diameter t at distance d share the lens (t²/2) acos(d/t) -
// (d/2) sqrt(t² - d²); with u = d/t, 2 t^-3 times it is acos(u)/u -
// sqrt(1 - u²) in u, whose integral, through int theta cot theta =
// theta ln(2 sin theta) + Cl2(2 theta)/2 with u = sin theta, is closed.
double primitive_disques(double u) {
    const double theta = std::asin(u);
    const double theta_cot = theta * std::log(2.0 * u) + gsl_sf_clausen(2.0 * theta) / 2.0;
    return pi_vrai / 2.0 * std::log(u) - theta_cot - (u * std::sqrt(1.0 - u * u) + theta) / 2.0;
}
double paires_disques(double d, double r) {
    if (d == 0.0) return pi_vrai / 2.0 * -std::log(r);
    if (d >= 1.0) return 0.0;
    return primitive_disques(std::min(1.0, d / r)) - primitive_disques(d);
}

// A shaper's weight at s = distance / taille, 0 outside its disc.
double poids_disque(int noyau, double s) { return s < 0.5 ? poids_shaper(noyau, s) : 0.0; }

// The pair term a(h) = ∫_r^1 2 t^-3 ∫ g(w_u, w_v) d²c dt over the draws'
// centres c and sizes t: per draw E[g(w_u, w_v)] = a(h) / KA. g(a, b) must
// be 0 when a or b is. Squares and discs have weights 1 inside, so a(h) is
// g(1, 1) times the closed forms above. For the shapers a(h) =
// ∫ (2/t) C(|h|/t) dt with C(delta) = ∫ g over two discs of size 1 delta
// apart, a double integral; C is smooth and 0 from delta = 1 on, so
// (C(u) - C(0))/u is held as a Chebyshev series on [0, 1] and integrated
// term by term: a(h) = 2 C(0) ln(u2/u1) + 2 [E(u2) - E(u1)], u1 = |h|,
// u2 = min(1, |h|/r_min).
class paires {
public:
    paires(const modele& m, std::function<double(double, double)> g) : m_(m), g_(std::move(g)) {
        if (m_.noyau != 0 && m_.t_entier < 1.0)
            throw std::invalid_argument(
                "two nodes on a torus smaller than the largest pulse (x_max or y_max below 1) are computed for "
                "axis squares only (motif 1, angle 0): other shapes cut to one period have no pair term here");
        if (!shaper(m_)) return;
        C0_ = 2.0 * pi_vrai * integrer([&](double s) {
            const double w = poids_disque(m_.noyau, s);
            return g_(w, w) * s;
        }, 0.0, 0.5, false);
    }

    double operator()(double hx, double hy) const {
        if (!m_.periodique) return plan(hx, hy);
        // On a torus, the images of h within reach of a pulse; axis squares
        // sum theirs along each axis, the shapes cut to a period included.
        if (m_.noyau == 0) return g_(1.0, 1.0) * paires_carres_tore(hx, hy, m_.r_min, m_.Lx, m_.Ly);
        hx = std::remainder(hx, m_.Lx);
        hy = std::remainder(hy, m_.Ly);
        double somme = 0.0;
        for (double kx = std::ceil((-1.0 - hx) / m_.Lx); kx <= std::floor((1.0 - hx) / m_.Lx); ++kx)
            for (double ky = std::ceil((-1.0 - hy) / m_.Ly); ky <= std::floor((1.0 - hy) / m_.Ly); ++ky)
                somme += plan(hx + kx * m_.Lx, hy + ky * m_.Ly);
        return somme;
    }

private:
    double plan(double hx, double hy) const {
        const double h = std::hypot(hx, hy), r = m_.r_min;
        switch (m_.noyau) {
            case 0: return g_(1.0, 1.0) * paires_carres(std::fabs(hx), std::fabs(hy), r);
            case 1: return g_(1.0, 1.0) * paires_carres_tournes(h, r);
            case 2: return g_(1.0, 1.0) * paires_disques(h, r);
            default:
                if (h == 0.0) return 2.0 * C0_ * m_.L;
                if (h >= 1.0) return 0.0;
                const double u2 = std::min(1.0, h / r);
                const gsl_cheb_series* E = integrale();
                return 2.0 * C0_ * std::log(u2 / h) + 2.0 * (gsl_cheb_eval(E, u2) - gsl_cheb_eval(E, h));
        }
    }

    // The series of the integral of (C(u) - C(0))/u, made at the first
    // separation that needs it.
    const gsl_cheb_series* integrale() const {
        if (integrale_) return integrale_.get();
        const std::unique_ptr<gsl_cheb_series, void (*)(gsl_cheb_series*)> serie(gsl_cheb_alloc(ordre), gsl_cheb_free);
        integrale_.reset(gsl_cheb_alloc(ordre));
        if (!serie || !integrale_) throw erreur_simu(messages::memoire);
        const std::function<double(double)> E = [&](double u) { return (lentille(u) - C0_) / u; };
        gsl_function F{[](double u, void* d) { return (*static_cast<const std::function<double(double)>*>(d))(u); },
                       const_cast<std::function<double(double)>*>(&E)};
        gsl_cheb_init(serie.get(), &F, 0.0, 1.0);
        gsl_cheb_calc_integ(integrale_.get(), serie.get());
        return integrale_.get();
    }

    static constexpr std::size_t ordre = 40;

    // C(delta) in polar coordinates about the first disc's centre: s out to
    // 1/2, the angle out to where the second disc's rim is (pi when it holds
    // the whole circle, from s = 1/2 - delta down); twice the half plane.
    double lentille(double delta) const {
        // Parts far below C(0), the largest value, need no digits of their own.
        const double absolu = 1e-12 * std::fabs(C0_);
        const auto anneau = [&](double s) {
            const double k = (s * s + delta * delta - 0.25) / (2.0 * s * delta);
            if (!(k < 1.0)) return 0.0;
            const double phi_max = k <= -1.0 ? pi_vrai : std::acos(k);
            const double w = poids_disque(m_.noyau, s);
            return s * integrer([&](double phi) {
                const double s2 = std::sqrt(s * s + delta * delta - 2.0 * s * delta * std::cos(phi));
                return g_(w, poids_disque(m_.noyau, s2));
            }, 0.0, phi_max, false, absolu);
        };
        const double debut = std::max(0.0, delta - 0.5), coude = 0.5 - delta;
        if (coude > debut)
            return 2.0 * (integrer(anneau, debut, coude, false, absolu) + integrer(anneau, coude, 0.5, false, absolu));
        return 2.0 * integrer(anneau, debut, 0.5, false, absolu);
    }

    const modele& m_;
    std::function<double(double, double)> g_;
    double C0_ = 0.0;
    mutable std::unique_ptr<gsl_cheb_series, void (*)(gsl_cheb_series*)> integrale_{nullptr, gsl_cheb_free};
};

// E[W'^(a+b)] - E[W'^a] - E[W'^b] + 1, written as (E[W'^a] - 1)(E[W'^b] - 1)
// + E[W'^a] E[W'^b] rho(a, b) with rho = E[W'^(a+b)] / (E[W'^a] E[W'^b]) - 1
// in closed form, so that no difference of nearly equal terms is formed:
// rho is expm1(a b sigma2) under law 1, T² a b / (1 + T (a + b)) under law 2,
// 0 under law 3.
double terme_croise(const parametres_loi& loi, double a, double b, bool est_shaper) {
    if (a == 0.0 || b == 0.0) return 0.0;
    const double ma = moment_W(loi, a, est_shaper).moins_un, mb = moment_W(loi, b, est_shaper).moins_un;
    double rho = 0.0;
    if (loi.type_loi == 1) rho = std::expm1(a * b * loi.p2);
    if (loi.type_loi == 2) rho = loi.p1 * loi.p1 * a * b / (1.0 + loi.p1 * (a + b));
    return ma * mb + (1.0 + ma) * (1.0 + mb) * rho;
}

paires paires_Q(const modele& m) {
    return paires(m, [&m](double a, double b) { return terme_croise(m.loi, a, b, shaper(m)); });
}

// a1 the one-node term of E[Q], terme_noeud(m, 1, G(1)).
double deux_points(const modele& m, const paires& a, double a1, double hx, double hy) {
    return std::exp(2.0 * m.puissance * m.L + somme_tirages(m, 2.0 * a1 + a(hx, hy)));
}

// Nodes along an axis, as the run counts them, in a double: the theory
// allocates nothing, so a grid beyond memory is no reason to refuse.
double noeuds(double etendue, double dx, bool periodique) {
    return periodique ? std::nearbyint(etendue / dx) : std::trunc(etendue / dx) + 1.0;
}

}  // namespace

double paires_carres_tore(double hx, double hy, double t_bas, double Lx, double Ly) {
    // Along one axis the images X = |h + k L| below 1, h taken in
    // [-L/2, L/2]; f is piecewise linear in t between them and L.
    struct axe {
        std::vector<double> X;
        double L;
        // f(t0) and its slope over (t0, t1): each image from t = X on, its
        // length no longer growing once t reaches the period.
        std::pair<double, double> morceau(double t0, double t1) const {
            double pente = 0.0, f = 0.0;
            for (const double x : X)
                if (x < std::min((t0 + t1) / 2.0, L)) {
                    f += std::min(t0, L) - x;
                    pente += t0 < L ? 1.0 : 0.0;
                }
            return {pente, f};
        }
    };
    const auto images = [](double h, double L) {
        axe a{{}, L};
        h = std::remainder(h, L);
        for (double k = std::ceil((-1.0 - h) / L); k <= std::floor((1.0 - h) / L); ++k)
            if (std::fabs(h + k * L) < 1.0) a.X.push_back(std::fabs(h + k * L));
        return a;
    };
    const axe ax = images(hx, Lx), ay = images(hy, Ly);
    std::vector<double> bornes{t_bas, 1.0};
    for (const axe* a : {&ax, &ay}) {
        for (const double x : a->X)
            if (x > t_bas && x < 1.0) bornes.push_back(x);
        if (a->L > t_bas && a->L < 1.0) bornes.push_back(a->L);
    }
    std::sort(bornes.begin(), bornes.end());
    double somme = 0.0;
    for (std::size_t k = 1; k < bornes.size(); ++k) {
        const double t0 = bornes[k - 1], t1 = bornes[k];
        if (!(t0 < t1)) continue;
        const auto [px, fx] = ax.morceau(t0, t1);
        const auto [py, fy] = ay.morceau(t0, t1);
        if ((px > 0.0 || fx > 0.0) && (py > 0.0 || fy > 0.0)) somme += morceau_carres(t0, t1, px, fx, py, fy);
    }
    return somme;
}

std::vector<double> deux_points_Q(const parametres_simulation& p, const std::vector<decalage>& h, bool periodique) {
    const modele m = modele_de(p, periodique);
    const paires a = paires_Q(m);
    const double a1 = terme_noeud(m, 1.0, fonction_G(m.loi, m.noyau, 1.0));
    std::vector<double> v;
    for (const decalage& d : h) v.push_back(deux_points(m, a, a1, d.hx, d.hy));
    return v;
}

std::vector<double> covariance_log_Q(const parametres_simulation& p, const std::vector<decalage>& h,
                                     bool periodique) {
    const modele m = modele_de(p, periodique);
    // E[ln W'] and E[ln² W'] under the law.
    double moyenne, carre;
    const double T = m.loi.p1;
    switch (m.loi.type_loi) {
        case 1: moyenne = m.loi.p1; carre = moyenne * moyenne + m.loi.p2; break;
        case 2: moyenne = std::log1p(T) - T; carre = moyenne * moyenne + T * T; break;
        default: {
            const double W = shaper(m) ? w_prime(m.loi.p1) : m.loi.p1;
            moyenne = std::log(W);
            carre = moyenne * moyenne;
        }
    }
    if (!std::isfinite(carre)) return std::vector<double>(h.size(), nan_);
    const paires a(m, [carre](double x, double y) { return x * y * carre; });
    // The per-draw mean of the weighted log, x / KA: 2 |S| L I1 E[ln W'] / KA
    // in the plane, I1 the weight's mean over the disc (1 for squares and discs).
    const double I1 =
        shaper(m) ? 8.0 * integrer([&](double s) { return poids_disque(m.noyau, s) * s; }, 0.0, 0.5, false) : 1.0;
    const double x = integrale_noeud(m, [](double w) { return w; }, I1) * moyenne;
    std::vector<double> v;
    for (const decalage& d : h) v.push_back(m.n_sur_KA * (a(d.hx, d.hy) - x * x / m.KA));
    return v;
}

std::vector<double> moments_boites_attendus(const parametres_simulation& p, int q,
                                            const std::vector<indice>& cotes, bool periodique) {
    if (q != 1 && q != 2) throw std::invalid_argument("box moments are exact for q = 1 and q = 2 only");
    const double cote_max = std::min(noeuds(p.x_max, p.dx, periodique), noeuds(p.y_max, p.dx, periodique));
    indice b_max = 0;
    for (const indice b : cotes) {
        if (b < 1 || static_cast<double>(b) > cote_max)
            throw std::invalid_argument("a box's side must lie between 1 node and the grid's smaller side");
        b_max = std::max(b_max, b);
    }
    if (q == 1) return std::vector<double>(cotes.size(), moment_Q(p, 1.0, periodique));
    const modele m = modele_de(p, periodique);
    const double G1 = fonction_G(m.loi, m.noyau, 1.0);
    // E[Q(u) Q(u + h)] for 0 <= hx, hy < b_max in nodes; every kernel's pair
    // term is even in hx and in hy, and symmetric in the two but on a torus
    // of two periods.
    const paires a = paires_Q(m);
    const double a1 = terme_noeud(m, 1.0, G1);
    const bool symetrique = m.Lx == m.Ly;
    const std::size_t n = static_cast<std::size_t>(b_max);
    std::vector<double> F(n * n);
    for (std::size_t hy = 0; hy < n; ++hy)
        for (std::size_t hx = 0; hx <= (symetrique ? hy : n - 1); ++hx)
            F[hy * n + hx] = F[symetrique ? hx * n + hy : hy * n + hx] =
                deux_points(m, a, a1, static_cast<double>(hx) * p.dx, static_cast<double>(hy) * p.dx);
    // E[M²] = b^-4 sum over the displacements of their multiplicity
    // (b - |hx|)(b - |hy|) times E[Q(u) Q(u + h)].
    std::vector<double> moments;
    for (const indice b : cotes) {
        double somme = 0.0;
        for (indice hy = 0; hy < b; ++hy)
            for (indice hx = 0; hx < b; ++hx) {
                const double wx = hx == 0 ? static_cast<double>(b) : 2.0 * static_cast<double>(b - hx);
                const double wy = hy == 0 ? static_cast<double>(b) : 2.0 * static_cast<double>(b - hy);
                somme += wx * wy * F[static_cast<std::size_t>(hy) * n + static_cast<std::size_t>(hx)];
            }
        const double b2 = static_cast<double>(b) * static_cast<double>(b);
        moments.push_back(somme / (b2 * b2));
    }
    return moments;
}

}  // namespace simu_qr
