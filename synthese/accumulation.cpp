#include "synthese/accumulation.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "synthese/equipe.hpp"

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

// Visits the nodes strictly inside the pulse's disc, with their squared
// distance to the centre and the squared radius.
template <class Visite>
inline void parcourir_disque(const etat_accumulation& e, const impulsion& p, const multiplieur& m,
                             Visite visite) {
    const double r2 = (m.taille * m.taille) * 0.25;
    parcourir(e, p, [&](double& noeud, double xi, double yj) {
        const double ddx = xi - m.x;
        const double ddy = yj - m.y;
        const double d2 = ddx * ddx + ddy * ddy;
        if (d2 < r2) visite(noeud, d2, r2);
    });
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
    parcourir_disque(e, p, m, [&](double& noeud, double, double) { noeud = m.W * noeud; });
}

void f_shaper_cos_carre(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    const double log_w = std::log(w_prime(m.W));
    parcourir_disque(e, p, m, [&](double& noeud, double d2, double) {
        const double a = std::cos((std::sqrt(d2) * 3.14159265358979) / m.taille);
        noeud = log_w * (a * a) + noeud;
    });
}

void f_shaper_exp(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    const double log_w = std::log(w_prime(m.W));
    parcourir_disque(e, p, m, [&](double& noeud, double d2, double r2) {
        const double u = d2 / r2;
        const double v = 1.000000000001 - u * u;
        noeud = noeud + log_w * std::exp(1.0 - 1.0 / v);
    });
}

int noyau_de(std::uint32_t motif, std::uint32_t angle) {
    return motif == 1 ? (angle == 0 ? 0 : 1) : static_cast<int>(motif);
}

bool est_shaper(std::uint32_t motif) { return motif == 3 || motif == 4; }

namespace {

inline void appliquer(const etat_accumulation& e, const impulsion& p, const multiplieur& m) {
    if (p.i_max >= e.i_debut && p.i_min < e.i_fin) noyaux[m.noyau](e, p, m);
}

// A tile's list skips through the records, which the hardware cannot guess:
// the records of the pulse that many entries ahead are asked for early, and
// the first node of the one half as far, whose records have come by then.
constexpr std::ptrdiff_t avance = 24;

inline void annoncer(const etat_accumulation& e, const impulsion* impulsions,
                     const multiplieur* multiplieurs, indice loin, indice pres) {
    __builtin_prefetch(&impulsions[loin].i_min);
    __builtin_prefetch(&multiplieurs[loin].W);
    const impulsion& p = impulsions[pres];
    __builtin_prefetch(e.Qr + std::max(p.i_min, e.i_debut) * e.ny + p.j_min, 1);
}

inline double depart(indice n_shaper) { return n_shaper > 0 ? 0.0 : 1.0; }

void exponentier(double* debut, double* fin) {
    for (double* v = debut; v != fin; ++v) *v = std::exp(*v);
}

}  // namespace

void calcul_Qr_tuile(double dx, indice ny, double* Qr, indice i_debut, indice i_fin,
                     indice n_shaper, const impulsion* impulsions, indice nombre,
                     const multiplieur* multiplieurs) {
    const etat_accumulation e{dx, ny, Qr, i_debut, i_fin};
    double* const debut = Qr + i_debut * ny;
    double* const fin = Qr + i_fin * ny;
    std::fill(debut, fin, depart(n_shaper));
    if (n_shaper > 0) {
        for (indice k = 0; k < n_shaper; ++k) appliquer(e, impulsions[k], multiplieurs[k]);
        exponentier(debut, fin);
    }
    for (indice k = std::max<indice>(n_shaper, 0); k < nombre; ++k)
        appliquer(e, impulsions[k], multiplieurs[k]);
}

void calcul_Qr(double dx, indice nx, indice ny, double* Qr, indice n_shaper,
               const impulsion* impulsions, indice nombre, const multiplieur* multiplieurs) {
    calcul_Qr_tuile(dx, ny, Qr, 0, nx, n_shaper, impulsions, nombre, multiplieurs);
}

void calcul_Qr_parallele(equipe& e, double dx, indice nx, indice ny, double* Qr, indice n_shaper,
                         const impulsion* impulsions, indice nombre,
                         const multiplieur* multiplieurs, decoupage coupe,
                         const std::function<void(double)>& entre) {
    // 2^16 nodes, half a megabyte: a tile stays in one core's cache.
    const indice largeur =
        coupe.largeur_tuile > 0
            ? coupe.largeur_tuile
            : std::clamp<indice>((indice{1} << 16) / ny, 1, std::max<indice>(nx / (4 * e.taille()), 1));
    const indice tuiles = (nx + largeur - 1) / largeur;
    const auto bornes = [&](indice t) {
        return etat_accumulation{dx, ny, Qr, t * largeur, std::min(nx, (t + 1) * largeur)};
    };
    const auto par_tuiles = [&](const std::function<void(double*, double*)>& f) {
        e.executer(tuiles, [&](indice t) {
            const etat_accumulation b = bornes(t);
            f(Qr + b.i_debut * ny, Qr + b.i_fin * ny);
        });
    };
    par_tuiles([&](double* debut, double* fin) { std::fill(debut, fin, depart(n_shaper)); });

    // Pulses go in batches: within one, each tile gets the list of the
    // pulses that meet it, in pulse order, from a counting sort that parts
    // of the batch fill side by side. Batch b is counted, then sorted, then
    // applied, while the batches after it are sorted and counted. Each batch
    // brings the tiles back from memory, hence large batches, whose lists
    // hold places within the batch in 32 bits to keep them small.
    const indice lot = std::min(coupe.lot > 0 ? coupe.lot : indice{1} << 21, indice{1} << 30);
    const indice parts = 4 * e.taille();
    struct tri {
        std::vector<indice> comptes;  // [part·tuiles + t]: the count, then the place
        std::vector<indice> debut_tuile;
        std::unique_ptr<std::uint32_t[]> entrees;  // pulses, from the batch's first
        indice place_entrees = 0;                   // room in entrees
    };
    tri tris[3];  // one per batch in flight
    for (tri& t : tris) {
        t.comptes.resize(static_cast<std::size_t>(parts * tuiles));
        t.debut_tuile.resize(static_cast<std::size_t>(tuiles + 1));
    }
    const auto tuiles_de = [&](const impulsion& p, indice& t_bas, indice& t_haut) {
        t_bas = p.i_min / largeur;
        t_haut = p.i_max / largeur;
    };
    indice faites = 0;
    const indice total = std::max<indice>(nombre, 1);
    const auto passe = [&](indice debut, indice fin) {
        const indice n_lots = (fin - debut + lot - 1) / lot;
        const auto morceau = [&](indice b, indice part, indice& a, indice& z) {
            const indice d = debut + b * lot, n = std::min(lot, fin - d);
            a = d + n * part / parts;
            z = d + n * (part + 1) / parts;
        };
        const auto traiter = [&](int etape, indice b, indice part) {
            tri& x = tris[b % 3];
            indice a, z, t_bas, t_haut;
            if (etape == 2) {
                const etat_accumulation bt = bornes(part);
                const impulsion* const p = impulsions + debut + b * lot;
                const multiplieur* const m = multiplieurs + debut + b * lot;
                const std::uint32_t* k = x.entrees.get() + x.debut_tuile[static_cast<std::size_t>(part)];
                const std::uint32_t* const k_fin = x.entrees.get() + x.debut_tuile[static_cast<std::size_t>(part + 1)];
                for (; k != k_fin; ++k) {
                    if (k_fin - k > avance) annoncer(bt, p, m, k[avance], k[avance / 2]);
                    appliquer(bt, p[*k], m[*k]);
                }
                return;
            }
            indice* c = x.comptes.data() + part * tuiles;
            morceau(b, part, a, z);
            if (etape == 0) std::fill(c, c + tuiles, 0);
            for (indice k = a; k < z; ++k) {
                tuiles_de(impulsions[k], t_bas, t_haut);
                for (indice t = t_bas; t <= t_haut; ++t) {
                    if (etape == 0)
                        ++c[t];
                    else
                        x.entrees[static_cast<std::size_t>(c[t]++)] =
                            static_cast<std::uint32_t>(k - debut - b * lot);
                }
            }
        };
        // Before step t the batches before t - 3 are applied, and batch t - 2
        // is counted: its parts get their places.
        const auto avant = [&](indice t) {
            const indice appliquees = std::min(fin - debut, std::max<indice>(t - 3, 0) * lot);
            entre(static_cast<double>(faites + appliquees) / static_cast<double>(total));
            const indice b = t - 2;
            if (b < 0 || b >= n_lots) return;
            tri& x = tris[b % 3];
            indice place = 0;
            for (indice t_ = 0; t_ < tuiles; ++t_) {
                x.debut_tuile[static_cast<std::size_t>(t_)] = place;
                for (indice part = 0; part < parts; ++part) {
                    indice& c = x.comptes[static_cast<std::size_t>(part * tuiles + t_)];
                    const indice n = c;
                    c = place;
                    place += n;
                }
            }
            x.debut_tuile[static_cast<std::size_t>(tuiles)] = place;
            if (place > x.place_entrees) {
                x.entrees.reset(new std::uint32_t[static_cast<std::size_t>(place)]);
                x.place_entrees = place;
            }
        };
        if (n_lots > 0) pipeline(e, n_lots, {parts, parts, tuiles}, [](indice) {}, traiter, avant);
        faites += fin - debut;
    };
    if (n_shaper > 0) {
        passe(0, n_shaper);
        par_tuiles(exponentier);
    }
    passe(std::max<indice>(n_shaper, 0), nombre);
}

}  // namespace simu_qr
