#include "synthese/lois.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"

namespace simu_qr {

loi_preparee preparation_loi(const parametres_loi& loi, const puits_avertissement& avertir) {
    if (!(loi.densite > 0.0)) throw erreur_simu(messages::densite);
    const double d = loi.densite;
    loi_preparee r{};
    switch (loi.type_loi) {
        case 1: {
            const double mu = loi.p1, sigma2 = loi.p2;
            if (!(sigma2 >= 0.0)) throw erreur_simu(messages::sigma2);
            const double A = std::exp(sigma2 * 0.5 + mu);
            r.puissance = d * (1.0 - A);
            const double B = std::exp((mu + sigma2) + (mu + sigma2));
            r.indicateur_convergence = (B - 1.0) * -d;
            break;
        }
        case 2: {
            const double T = loi.p1;
            if (!(T > 0.0)) throw erreur_simu(messages::temp);
            r.puissance = 0.0;
            r.indicateur_convergence = ((T + 1.0) * (T + 1.0) / ((T + T) + 1.0) - 1.0) * -d;
            break;
        }
        default: {
            const double W0 = loi.p1;
            if (!(W0 >= 0.0 && W0 < 1.0)) throw erreur_simu(messages::w0);
            r.puissance = d * (1.0 - W0);
            r.indicateur_convergence = ((1.0 + (1.0 - W0) * -2.0) - W0 * W0) * d;
            break;
        }
    }
    if (r.indicateur_convergence < -1.0 && avertir) avertir(messages::convergence);
    return r;
}

namespace {

void remplir(multiplieur& m, const impulsion& p, double u, int motif, int angle, int noyau) {
    m.x = p.x;
    m.y = p.y;
    m.taille = p.taille;
    m.theta = u * 6.28318530717958;
    m.motif = static_cast<std::int8_t>(motif);
    m.angle = static_cast<std::int8_t>(angle);
    m.noyau = static_cast<std::int16_t>(noyau);
}

inline double log_normal(double g, double s, double mu) { return std::exp(g * s + mu); }

inline double puissance_uniforme(double u, double c, double T) { return std::pow(u * c, T); }

}  // namespace

void tirer_multiplieurs(generateur& g, const impulsion* impulsions, indice n,
                        multiplieur* multiplieurs, parametres_loi loi, int motif, int angle,
                        int noyau) {
    if (n <= 0) return;
    for (indice k = 0; k < n; ++k)
        remplir(multiplieurs[k], impulsions[k], randu(g), motif, angle, noyau);
    switch (loi.type_loi) {
        case 1: {
            const double s = std::sqrt(loi.p2);
            for (indice k = 0; k < n; ++k) multiplieurs[k].W = log_normal(randn(g), s, loi.p1);
            break;
        }
        case 2: {
            const double c = std::pow(1.0 + loi.p1, 1.0 / loi.p1);
            for (indice k = 0; k < n; ++k)
                multiplieurs[k].W = puissance_uniforme(randu(g), c, loi.p1);
            break;
        }
        default:
            for (indice k = 0; k < n; ++k) multiplieurs[k].W = loi.p1;
            break;
    }
}

void tirer_multiplieurs_parallele(equipe& e, generateur& g, const impulsion* impulsions,
                                  indice n, multiplieur* multiplieurs, parametres_loi loi,
                                  int motif, int angle, int noyau,
                                  const std::function<void(double)>& entre) {
    if (n <= 0) return;
    // Blocks of records: the deviates of the next block are drawn on one
    // thread while the others work on this one.
    const indice bloc = std::clamp<indice>(n / 64, 4096, indice{1} << 17);
    const indice parts = 4 * e.taille();
    const auto par_blocs = [&](indice debut, const std::function<void(indice, indice, indice)>& produire,
                               const std::function<void(indice, indice, indice)>& traiter) {
        const indice n_blocs = (n - debut + bloc - 1) / bloc;
        if (n_blocs == 0) return;
        const auto bornes = [&](indice b, indice& d, indice& f) {
            d = debut + b * bloc;
            f = std::min(n, d + bloc);
        };
        pipeline(
            e, n_blocs, {parts},
            [&](indice b) {
                indice d, f;
                bornes(b, d, f);
                produire(b % 2, d, f);
            },
            [&](int, indice b, indice part) {
                indice d, f;
                bornes(b, d, f);
                traiter(b % 2, d + (f - d) * part / parts, d + (f - d) * (part + 1) / parts);
            },
            [&](indice t) {
                entre(static_cast<double>(std::min(t, n_blocs)) / static_cast<double>(n_blocs));
            });
    };
    const auto tampon_mots = [&] { return std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(bloc)); };
    std::unique_ptr<std::uint32_t[]> mots[2] = {tampon_mots(), tampon_mots()};
    // Word k of a buffer belongs to record debut_bloc + k.
    indice debut_tampon[2] = {0, 0};
    const auto produire_mots = [&](indice tampon, indice d, indice f) {
        mots_bruts(g, mots[tampon].get(), f - d);
        debut_tampon[tampon] = d;
    };
    const auto mot = [&](indice tampon, indice k) {
        return uniforme(temperer(mots[tampon][static_cast<std::size_t>(k - debut_tampon[tampon])]));
    };

    par_blocs(0, produire_mots, [&](indice tampon, indice d, indice f) {
        for (indice k = d; k < f; ++k)
            remplir(multiplieurs[k], impulsions[k], mot(tampon, k), motif, angle, noyau);
    });
    switch (loi.type_loi) {
        case 1: {
            const double s = std::sqrt(loi.p2);
            // A deviate kept from before is the first one, as in randn.
            const indice debut = g.valeur_disponible ? 1 : 0;
            if (debut == 1) multiplieurs[0].W = log_normal(randn(g), s, loi.p1);
            // Per record, the uniform of the pair it is built on and the
            // pair's s: x2 first, then x1, the other kept across blocks.
            std::unique_ptr<double[]> paires[2] = {
                std::make_unique<double[]>(static_cast<std::size_t>(2 * bloc)),
                std::make_unique<double[]>(static_cast<std::size_t>(2 * bloc))};
            bool en_attente = false;
            double x1_attente = 0.0, s_attente = 0.0;
            par_blocs(
                debut,
                [&](indice tampon, indice d, indice f) {
                    double* p = paires[tampon].get();
                    for (indice k = d; k < f; ++k, p += 2) {
                        if (en_attente) {
                            p[0] = x1_attente;
                            p[1] = s_attente;
                        } else {
                            paire_polaire(g, x1_attente, p[0], p[1]);
                            s_attente = p[1];
                        }
                        en_attente = !en_attente;
                    }
                    debut_tampon[tampon] = d;
                },
                [&](indice tampon, indice d, indice f) {
                    const double* p = paires[tampon].get() + 2 * (d - debut_tampon[tampon]);
                    for (indice k = d; k < f; ++k, p += 2)
                        multiplieurs[k].W = log_normal(p[0] * facteur_polaire(p[1]), s, loi.p1);
                });
            // randn leaves the last pair's x1 deviate behind, kept or spent.
            if (n > debut) {
                g.autre_valeur = x1_attente * facteur_polaire(s_attente);
                g.valeur_disponible = en_attente;
            }
            break;
        }
        case 2: {
            const double c = std::pow(1.0 + loi.p1, 1.0 / loi.p1);
            par_blocs(0, produire_mots, [&](indice tampon, indice d, indice f) {
                for (indice k = d; k < f; ++k)
                    multiplieurs[k].W = puissance_uniforme(mot(tampon, k), c, loi.p1);
            });
            break;
        }
        default:
            e.executer((n + bloc - 1) / bloc, [&](indice b) {
                for (indice k = b * bloc; k < std::min(n, (b + 1) * bloc); ++k)
                    multiplieurs[k].W = loi.p1;
            });
            break;
    }
}

}  // namespace simu_qr
