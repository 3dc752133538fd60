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
    std::int8_t motif;
    std::int8_t angle;
    std::int16_t noyau;
};

// All orientations first, then all multipliers, in record order.
void tirer_multiplieurs(generateur& g, const impulsion* impulsions, indice n,
                        multiplieur* multiplieurs, parametres_loi loi, int motif, int angle,
                        int noyau);

// The cos and sin of a pulse's orientation, which only the turned square uses.
struct orientation {
    double cos_theta;
    double sin_theta;
};

// The multipliers of a batch of pulses as the application uses them, beside
// the pulses themselves, whose centres and sizes a record would only copy:
// W of each, and the orientations for the turned square only (null for the
// other kernels).
struct multiplieurs_lot {
    double* W = nullptr;
    orientation* orientations = nullptr;

    // Those of the pulses from the d-th on.
    multiplieurs_lot depuis(indice d) const { return {W + d, orientations ? orientations + d : nullptr}; }
};

class equipe;

// The orientations of n pulses, one uniform deviate each in pulse order,
// worked out for the turned square (noyau 1) only: for the other kernels
// the words are passed over. The arithmetic is spread over the team;
// entre(0) runs on the calling thread before the work is shared out. thetas,
// when given, also gets each turned square's orientation itself.
void tirer_orientations_equipe(equipe& e, generateur& g, indice n, int noyau, orientation* orientations,
                               const std::function<void(double)>& entre, double* thetas = nullptr);

// The W of n pulses in pulse order under the law, continuing g's stream
// (and its kept Gaussian deviate) exactly as the one-thread loop does;
// entre(0) as for the orientations.
void tirer_W_equipe(equipe& e, generateur& g, indice n, double* W, parametres_loi loi,
                    const std::function<void(double)>& entre);

}  // namespace simu_qr
