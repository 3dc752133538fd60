#pragma once
// The team's steps over whole arrays, for the tests and benchmarks that
// hold them against the one-thread steps.
#include <algorithm>
#include <functional>

#include "synthese/accumulation.hpp"
#include "synthese/equipe.hpp"
#include "synthese/lois.hpp"

namespace simu_qr {

// Columns per tile and pulses per batch; 0 leaves the choice to the run.
struct decoupage {
    indice largeur_tuile = 0;
    indice lot = 0;
};

// The whole grid as calcul_Qr makes it, the accumulation spread over the team.
inline void calcul_Qr_equipe(equipe& e, double dx, indice nx, indice ny, double* Qr, indice n_shaper,
                             const impulsion* impulsions, indice nombre,
                             const multiplieur* multiplieurs, decoupage coupe = {}) {
    const champ_tuiles c = decoupage_tuiles(dx, ny, Qr, 0, nx, e.taille(), coupe.largeur_tuile);
    const indice lot = coupe.lot > 0 ? coupe.lot : std::max<indice>(nombre, 1);
    const auto sans_suivi = [](double) {};
    remplir_champ(e, c, valeur_neutre(n_shaper > 0));
    if (n_shaper > 0) {
        appliquer_impulsions(e, c, impulsions, multiplieurs, n_shaper, lot, sans_suivi);
        exponentier_champ(e, c);
    }
    const indice debut = std::max<indice>(n_shaper, 0);
    appliquer_impulsions(e, c, impulsions + debut, multiplieurs + debut, nombre - debut, lot, sans_suivi);
}

// The records and the generator as tirer_multiplieurs leaves them, the
// draws spread over the team.
inline void tirer_multiplieurs_equipe(equipe& e, generateur& g, const impulsion* impulsions, indice n,
                                      multiplieur* multiplieurs, parametres_loi loi, int motif,
                                      int angle, int noyau) {
    const auto sans_suivi = [](double) {};
    tirer_orientations_equipe(e, g, impulsions, n, multiplieurs, motif, angle, noyau, sans_suivi);
    tirer_W_equipe(e, g, n, multiplieurs, loi, sans_suivi);
}

}  // namespace simu_qr
