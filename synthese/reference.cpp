/*
 * Computes the field in one straight sequence, passing a single generator from the positions to
 * the multipliers. Its state carries from call to call, so reordering the draws would change the
 * result for a given seed.
 */
#include "synthese/reference.hpp"

#include <cmath>
#include <ctime>
#include <vector>

#include "aleatoire/generateur.hpp"
#include "synthese/accumulation.hpp"
#include "synthese/impulsions.hpp"
#include "synthese/lois.hpp"

namespace simu_qr {

bilan_simulation simulation_reference(const parametres_simulation& p, sorties& s, bool periodique,
                                      double diviseur) {
    const dimensions_simulation d = dimensions(p, periodique);
    // Sized for every draw, since the number kept is known only afterwards; at least one element,
    // even with no draws.
    std::vector<impulsion> stock(static_cast<std::size_t>(std::max<indice>(d.n_tirages, 1)));
    liste_impulsions liste{stock.data(), 0};
    generateur g;
    // A zero seed takes the clock, so such runs differ from one second to another.
    rand_init(g, p.graine != 0 ? p.graine : static_cast<graine_t>(std::time(nullptr)));
    tirer_positions(g, d.n_tirages, 0.0, p.x_max, 0.0, p.y_max, d.K, p.r_min, periodique ? 0.0 : 1.0,
                    grille{d.nx, d.ny, p.dx, periodique}, liste);
    // Either the whole list or none of it counts as shaper pulses, as p has one motif.
    const indice n_shaper = est_shaper(p.motif) ? liste.nombre : 0;
    const zones_sorties zones = s.allocation_sorties(d.nx, d.ny);
    std::vector<multiplieur> multiplieurs(static_cast<std::size_t>(std::max<indice>(liste.nombre, 1)));
    tirer_multiplieurs(g, liste.impulsions, liste.nombre, multiplieurs.data(), p.parametres_loi,
                       static_cast<int>(p.motif), static_cast<int>(p.angle), d.noyau);
    (periodique ? calcul_Qr_tore : calcul_Qr)(p.dx, d.nx, d.ny, zones.champ, n_shaper, liste.impulsions,
                                              liste.nombre, multiplieurs.data());
    const double f = std::pow(p.r_min, p.puissance);
    for (indice k = 0; k < d.nx * d.ny; ++k) zones.champ[k] = zones.champ[k] / f;
    // Kept as a second division: dividing once by f * diviseur could round differently and break
    // the bitwise match with simulation_Qr.
    if (diviseur != 1.0)
        for (indice k = 0; k < d.nx * d.ny; ++k) zones.champ[k] = zones.champ[k] / diviseur;
    *zones.mot = get_mt(g);
    return bilan_simulation{d, liste.nombre, 1};
}

}  // namespace simu_qr
