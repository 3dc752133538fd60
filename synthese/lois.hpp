#pragma once
#include <cstdint>
#include <functional>

#include "aleatoire/generateur.hpp"
#include "synthese/impulsions.hpp"
#include "synthese/messages.hpp"
#include "base/types.hpp"

namespace simu_qr {

// Law of the multipliers: 1 log-normal (p1 = mu, p2 = sigma2), 2 power of a
// uniform (p1 = Temp), 3 constant (p1 = W0); densite is the pulse density.
struct parametres_loi {
    std::uint32_t type_loi;
    double p1;
    double p2;
    double densite;
};

struct loi_preparee {
    double puissance;
    double indicateur_convergence;
};

// Where the convergence warning goes; the call goes on after it.
using puits_avertissement = std::function<void(const message&)>;

// Checks the density then the law's own parameter (throws erreur_simu),
// derives the normalisation exponent and warns when convergence is doubtful.
loi_preparee preparation_loi(const parametres_loi& loi, const puits_avertissement& avertir);

// One record per kept pulse, at the pulse's position.
struct multiplieur {
    double x;
    double y;
    double taille;
    double W;
    double theta;
    // cos and sin of theta for the turned square, worked out once per pulse
    // rather than once per tile it meets; 0 for the other kernels.
    double cos_theta;
    double sin_theta;
    std::int8_t motif;
    std::int8_t angle;
    std::int16_t noyau;
};

// All orientations first, then all multipliers, in record order.
void tirer_multiplieurs(generateur& g, const impulsion* impulsions, indice n,
                        multiplieur* multiplieurs, parametres_loi loi, int motif, int angle,
                        int noyau);

class equipe;

// The orientations of n records, one uniform deviate each in record order,
// with the copies of the pulses and the run's codes; the arithmetic spread
// over the team. entre(fraction done) runs on the calling thread between blocks.
void tirer_orientations_equipe(equipe& e, generateur& g, const impulsion* impulsions, indice n,
                               multiplieur* multiplieurs, int motif, int angle, int noyau,
                               const std::function<void(double)>& entre);

// The W of n records in record order under the law, continuing g's stream
// (and its kept Gaussian deviate) exactly as the one-thread loop does.
void tirer_W_equipe(equipe& e, generateur& g, indice n, multiplieur* multiplieurs,
                    parametres_loi loi, const std::function<void(double)>& entre);

}  // namespace simu_qr
