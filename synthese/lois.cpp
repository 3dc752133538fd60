#include "synthese/lois.hpp"

#include <cmath>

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

void tirer_multiplieurs(generateur& g, const impulsion* impulsions, indice n,
                        multiplieur* multiplieurs, parametres_loi loi, int motif, int angle,
                        int noyau) {
    if (n <= 0) return;
    for (indice k = 0; k < n; ++k) {
        multiplieur& m = multiplieurs[k];
        m.x = impulsions[k].x;
        m.y = impulsions[k].y;
        m.taille = impulsions[k].taille;
        m.theta = randu(g) * 6.28318530717958;
        m.motif = static_cast<std::int8_t>(motif);
        m.angle = static_cast<std::int8_t>(angle);
        m.noyau = static_cast<std::int16_t>(noyau);
    }
    switch (loi.type_loi) {
        case 1: {
            const double s = std::sqrt(loi.p2);
            for (indice k = 0; k < n; ++k) multiplieurs[k].W = std::exp(randn(g) * s + loi.p1);
            break;
        }
        case 2: {
            const double c = std::pow(1.0 + loi.p1, 1.0 / loi.p1);
            for (indice k = 0; k < n; ++k) multiplieurs[k].W = std::pow(randu(g) * c, loi.p1);
            break;
        }
        default:
            for (indice k = 0; k < n; ++k) multiplieurs[k].W = loi.p1;
            break;
    }
}

}  // namespace simu_qr
