#pragma once
// The team's steps over whole arrays, for the tests and benchmarks that
// hold them against the one-thread steps.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "synthese/accumulation.hpp"
#include "synthese/equipe.hpp"
#include "synthese/lois.hpp"

namespace simu_qr {

// Columns per tile and pulses per batch; 0 leaves the choice to the run.
struct decoupage {
    indice largeur_tuile = 0;
    indice lot = 0;
};

// The multipliers of a batch as the team's steps make them: W of each
// pulse, and the turned square's cos and sin of theta.
struct multiplieurs_equipe {
    std::vector<double> W;
    std::vector<orientation> orientations;  // empty unless the kernel is 1

    multiplieurs_lot lot() { return {W.data(), orientations.empty() ? nullptr : orientations.data()}; }
};

// The batch's form of n records.
inline multiplieurs_equipe multiplieurs_de(const multiplieur* m, indice n, int noyau) {
    multiplieurs_equipe r;
    for (indice k = 0; k < n; ++k) {
        r.W.push_back(m[k].W);
        if (noyau == 1) r.orientations.push_back({std::cos(m[k].theta), std::sin(m[k].theta)});
    }
    return r;
}

// The whole grid as calcul_Qr makes it, the accumulation spread over the
// team; every record has the same kernel.
inline void calcul_Qr_equipe(equipe& e, double dx, indice nx, indice ny, double* Qr, indice n_shaper,
                             const impulsion* impulsions, indice nombre,
                             const multiplieur* multiplieurs, decoupage coupe = {}) {
    const champ_tuiles c = decoupage_tuiles(dx, ny, Qr, 0, nx, e.taille(), coupe.largeur_tuile);
    const indice lot = coupe.lot > 0 ? coupe.lot : std::max<indice>(nombre, 1);
    const int noyau = nombre > 0 ? multiplieurs[0].noyau : 0;
    multiplieurs_equipe m = multiplieurs_de(multiplieurs, nombre, noyau);
    const auto sans_suivi = [](double) {};
    // The first batch fills the tiles, as a run's first batch fills its field.
    if (nombre <= 0) remplir_champ(e, c, valeur_neutre(false));
    const double neutre = valeur_neutre(n_shaper > 0);
    if (n_shaper > 0) {
        appliquer_impulsions(e, c, impulsions, m.lot(), noyau, n_shaper, lot, sans_suivi, neutre);
        exponentier_champ(e, c);
    }
    const indice debut = std::max<indice>(n_shaper, 0);
    appliquer_impulsions(e, c, impulsions + debut, m.lot().depuis(debut), noyau, nombre - debut, lot,
                         sans_suivi, n_shaper > 0 ? std::nullopt : std::optional<double>(neutre));
}

// The batch's multipliers of n pulses and the generator as
// tirer_multiplieurs leaves them, the draws spread over the team.
inline multiplieurs_equipe tirer_multiplieurs_equipe(equipe& e, generateur& g, indice n, parametres_loi loi,
                                                     int noyau) {
    const auto sans_suivi = [](double) {};
    const std::size_t taille = static_cast<std::size_t>(std::max<indice>(n, 0));
    multiplieurs_equipe m{std::vector<double>(taille), std::vector<orientation>(noyau == 1 ? taille : 0)};
    tirer_orientations_equipe(e, g, n, noyau, m.orientations.data(), sans_suivi);
    tirer_W_equipe(e, g, n, m.W.data(), loi, sans_suivi);
    return m;
}

}  // namespace simu_qr
