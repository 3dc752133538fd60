#include "synthese/simulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "aleatoire/generateur.hpp"
#include "synthese/accumulation.hpp"
#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/impulsions.hpp"
#include "synthese/constantes.hpp"
#include "synthese/plateforme.hpp"
#include "synthese/ressources.hpp"

namespace simu_qr {

namespace {

constexpr indice indice_max = std::numeric_limits<indice>::max();
// The host creates matrices with 32-bit dimensions.
constexpr double dimension_max = 2147483647.0;

// trunc(etendue/dx) + 1, refused before converting when it does not fit.
indice noeuds(double etendue, double dx) {
    const double q = etendue / dx;
    if (!(q < dimension_max)) throw erreur_simu(messages::taille_grille);
    return static_cast<indice>(q) + 1;
}

// round(etendue/dx) nodes around a torus: the extent must be a whole number
// of steps, within the rounding of the quotient.
indice noeuds_tore(double etendue, double dx) {
    const double q = etendue / dx;
    if (!(q < dimension_max)) throw erreur_simu(messages::taille_grille);
    const double n = std::nearbyint(q);
    if (!(n >= 1.0 && std::fabs(q - n) <= 1e-9 * n)) throw erreur_simu(messages::periodique);
    return static_cast<indice>(n);
}

// Room for n records of a batch, left uninitialised: only the kept pulses
// are ever written. None for n = 0.
template <class T>
std::unique_ptr<T[]> reserver(indice n) {
    if (n <= 0) return nullptr;
    const std::size_t taille = static_cast<std::size_t>(n);
    std::unique_ptr<T[]> p(new (std::nothrow) T[taille]);
    if (!p) throw erreur_simu(messages::memoire);
    grandes_pages(p.get(), taille * sizeof(T));
    return p;
}

void surveiller(observateur* obs, etape_simulation etape, double fraction) {
    if (!obs) return;
    if (obs->arret_demande()) throw erreur_simu(messages::interruption);
    obs->progression(etape, fraction);
}

}  // namespace

double tirages_avant_troncature(const parametres_simulation& p, double K, bool periodique) {
    double t = 2.0 * p.parametres_loi.densite;
    t = t / pi_ecrit;
    t = t * K;
    t = t * (periodique ? p.x_max : p.x_max + 1.0);
    t = t * (periodique ? p.y_max : p.y_max + 1.0);
    return t + 0.5;
}

dimensions_simulation dimensions(const parametres_simulation& p, bool periodique) {
    dimensions_simulation d{};
    d.K = 1.0 / (p.r_min * p.r_min) - 1.0;
    d.nx = periodique ? noeuds_tore(p.x_max, p.dx) : noeuds(p.x_max, p.dx);
    d.ny = periodique ? noeuds_tore(p.y_max, p.dx) : noeuds(p.y_max, p.dx);
    const double noeuds_grille = static_cast<double>(d.nx) * static_cast<double>(d.ny);
    if (!(noeuds_grille <= static_cast<double>(indice_max) &&
          noeuds_grille <= static_cast<double>(std::numeric_limits<std::size_t>::max() / sizeof(double))))
        throw erreur_simu(messages::taille_grille);

    const double t = tirages_avant_troncature(p, d.K, periodique);
    const double tirages_max = static_cast<double>(
        std::min<std::size_t>(static_cast<std::size_t>(indice_max),
                              std::numeric_limits<std::size_t>::max() / sizeof(impulsion)));
    if (!(t < tirages_max)) throw erreur_simu(messages::nombre_tirages);
    d.n_tirages = static_cast<indice>(t);
    d.noyau = noyau_de(p.motif, p.angle);
    return d;
}

zones_sorties sorties_memoire::allocation_sorties(indice nx_, indice ny_) {
    champ.reset(new double[static_cast<std::size_t>(nx_ * ny_)]);
    grandes_pages(champ.get(), static_cast<std::size_t>(nx_ * ny_) * sizeof(double));
    nx = nx_;
    ny = ny_;
    return {champ.get(), &mot};
}

bande_colonnes bande_de(const bande_colonnes& demandee, const dimensions_simulation& d, double deja) {
    const bande_colonnes b{demandee.debut, demandee.fin == 0 ? d.nx : demandee.fin};
    if (!(0 <= b.debut && b.debut < b.fin && b.fin <= d.nx)) throw erreur_simu(messages::colonnes);
    const double octets = static_cast<double>(b.fin - b.debut) * static_cast<double>(d.ny) *
                          static_cast<double>(sizeof(double));
    if (octets > memoire_disponible() + deja) throw erreur_simu(messages::memoire);
    return b;
}

namespace {

// Pulses of one batch: drawn, given their multipliers and applied together.
// Its room is what bounds the run's memory beyond the field.
struct lot_impulsions {
    lot_impulsions(indice n, bool tourne, bool thetas_gardes)
        : place(n),
          impulsions(reserver<impulsion>(n)),
          W(reserver<double>(n)),
          orientations(reserver<orientation>(tourne ? n : 0)),
          thetas(reserver<double>(tourne && thetas_gardes ? n : 0)) {}

    multiplieurs_lot multiplieurs() const { return {W.get(), orientations.get()}; }

    indice place;
    std::unique_ptr<impulsion[]> impulsions;
    std::unique_ptr<double[]> W;
    std::unique_ptr<orientation[]> orientations;  // the turned square's only
    std::unique_ptr<double[]> thetas;             // its orientations themselves, for a catalogue
};

// The bytes of a pulse in a batch; a catalogue keeps the turned square's
// orientations beside their cos and sin.
indice octets_par_impulsion(const dimensions_simulation& d, bool catalogue = false) {
    const bool tourne = d.noyau == 1;
    return sizeof(impulsion) + sizeof(double) + (tourne ? sizeof(orientation) : 0) +
           (tourne && catalogue ? sizeof(double) : 0);
}

// The counting pass's marks: the generator as each block of draws begins,
// and how many pulses the block keeps.
indice octets_reperes(const dimensions_simulation& d) {
    const indice bloc = bloc_tirages(d.n_tirages);
    const indice marques = d.n_tirages > 0 ? (d.n_tirages + bloc - 1) / bloc : 0;
    return marques * static_cast<indice>(sizeof(generateur) + sizeof(indice));
}

// Room for 40 MiB of records less the counting pass's marks, and a
// twenty-fifth of the field's size, and for 10 MiB more from a field of 128
// MiB on (a twelfth of a smaller one, so that a narrow band's run keeps its
// bound), unless the caller says how many: with the kept-draw bits, the run
// then holds at most the field, a tenth of it and 64 MiB, while batches stay
// large, since each brings the field back from memory (4096², 15 threads:
// 40 MiB of room and 10 more ran 1.03-1.04x faster than 40; 1.12x with 60
// more). The marks, as many as the whole grid's draws ask for whatever the
// band, reach 20 MiB from 537 M draws on (14500² with r_min = dx on a unit
// square): a band of 1024 columns of 16384² held 219.5 MiB against its
// bound of 204.8 before they counted here.
indice impulsions_par_lot(const dimensions_simulation& d, indice octets_champ, indice demandees,
                          bool catalogue = false) {
    constexpr indice octets_fixes = indice{40} << 20, octets_en_plus = indice{10} << 20;
    const indice octets = octets_fixes - octets_reperes(d) + std::min(octets_en_plus, octets_champ / 12) +
                          octets_champ / 25;
    const indice place = demandees > 0 ? demandees
                                       : std::clamp<indice>(octets / octets_par_impulsion(d, catalogue),
                                                            indice{1} << 12, indice{1} << 24);
    return std::max<indice>(std::min(place, d.n_tirages), 1);
}

lot_impulsions lot_pour(const dimensions_simulation& d, indice octets_champ, indice demandees, bool catalogue) {
    return lot_impulsions(impulsions_par_lot(d, octets_champ, demandees, catalogue), d.noyau == 1, catalogue);
}

// Draws whose bits the counting pass keeps, so that drawing them again works
// out only the kept ones: a bit for every draw, within a twentieth of the
// field whatever its size, 3.2 draws a node (with r_min = dx on a unit
// square there are 2.55: every one).
indice bits_connus(indice octets_champ) { return octets_champ / 20 * 8; }

// The three places of the stream the run draws from: all positions first,
// then all orientations, then all multipliers.
struct curseurs {
    generateur positions, orientations, multiplieurs;
};

std::function<void(double)> suivi(observateur* obs, etape_simulation etape, double debut = 0.0,
                                  double poids = 1.0) {
    return [=](double fraction) { surveiller(obs, etape, debut + poids * fraction); };
}

// Where the batches stand in the draws, and the counting pass's marks.
struct suite_tirages {
    reperes_tirages reperes;
    indice b = 0;          // the block of the next draw
    indice dans_bloc = 0;  // its draws already taken
    indice gardees = 0;    // and the pulses they kept

    bool fini() const { return b >= reperes.n_blocs(); }
    indice gardees_bloc(indice k) const { return reperes.gardees[static_cast<std::size_t>(k)]; }
};

// Whole blocks from suite.b on, as many as the room holds; returns how many
// pulses they keep.
indice blocs_entiers(equipe& e, const plan_tirages& plan, suite_tirages& suite, impulsion* gardees,
                     indice libre) {
    indice n = 0;
    for (indice pris = 0; suite.b + n < suite.reperes.n_blocs(); ++n) {
        pris += suite.gardees_bloc(suite.b + n);
        if (pris > libre) break;
    }
    const indice m = tirer_blocs(e, plan, suite.reperes, suite.b, n, gardees);
    suite.b += n;
    return m;
}

// Fills the batch with the kept pulses of the next draws: whole blocks while
// they fit; a block larger than a whole batch goes in pieces that the room
// is sure to hold, from its mark on. Returns how many.
indice remplir_lot(equipe& e, generateur& positions, const plan_tirages& plan, suite_tirages& suite,
                   lot_impulsions& lot, const std::function<void(double)>& entre) {
    indice m = 0;
    while (!suite.fini()) {
        if (suite.dans_bloc == 0) {
            entre(0.0);
            const indice n = blocs_entiers(e, plan, suite, lot.impulsions.get() + m, lot.place - m);
            m += n;
            if (n > 0 || suite.fini()) continue;
            if (m > 0) break;  // the block starts the next batch
            positions = suite.reperes.departs[static_cast<std::size_t>(suite.b)];
        }
        if (lot.place - m < (lot.place + 3) / 4) break;
        const indice n = std::min(lot.place - m, suite.reperes.taille(suite.b) - suite.dans_bloc);
        const indice gardees = tirer_positions_equipe(e, positions, plan, n, lot.impulsions.get() + m, entre);
        m += gardees;
        suite.gardees += gardees;
        suite.dans_bloc += n;
        if (suite.dans_bloc == suite.reperes.taille(suite.b)) {
            if (suite.gardees != suite.gardees_bloc(suite.b)) throw erreur_simu(messages::interne);
            suite.dans_bloc = suite.gardees = 0;
            ++suite.b;
        }
    }
    return m;
}

// The draws of a run: its three cursors, and where the batches stand.
struct tirages_run {
    curseurs c;
    suite_tirages suite;
    indice nombre;  // kept pulses
};

// Seeds the stream and passes once over the positions, counting the kept
// pulses: that count places the multipliers in the stream. It keeps which
// draws are kept for as many as bits_connus(octets_champ) allows.
tirages_run compter_tirages(equipe& e, const plan_tirages& plan, const parametres_simulation& p,
                            const dimensions_simulation& d, indice octets_champ, observateur* obs) {
    generateur g;
    rand_init(g, p.graine != 0 ? p.graine : static_cast<graine_t>(std::time(nullptr)));
    tirages_run t{{g, g, g}, {}, 0};
    t.suite.reperes.bits_max = bits_connus(octets_champ);
    t.nombre = tirer_positions_equipe(e, t.c.orientations, plan, d.n_tirages, nullptr,
                                      suivi(obs, etape_simulation::tirage_positions), &t.suite.reperes);
    t.c.multiplieurs = t.c.orientations;
    avancer(t.c.multiplieurs, t.nombre);
    return t;
}

// Batch after batch: the kept pulses drawn, given their orientations and
// multipliers, and applied to the field, which the first pulses applied
// fill with neutre first; a run with none fills it apart.
void appliquer_lots(equipe& e, const plan_tirages& plan, const parametres_simulation& p, int noyau,
                    tirages_run& t, lot_impulsions& lot, const std::function<const champ_tuiles&()>& champ,
                    double neutre, observateur* obs, catalogue_impulsions* catalogue) {
    const double total = static_cast<double>(std::max<indice>(t.nombre, 1));
    indice appliquees = 0;
    while (!t.suite.fini()) {
        const auto entre = suivi(obs, etape_simulation::accumulation, appliquees / total, 0.0);
        const indice m = remplir_lot(e, t.c.positions, plan, t.suite, lot, entre);
        tirer_orientations_equipe(e, t.c.orientations, m, noyau, lot.orientations.get(), entre, lot.thetas.get());
        tirer_W_equipe(e, t.c.multiplieurs, m, lot.W.get(), p.parametres_loi, entre);
        if (catalogue) catalogue->lot(lot.impulsions.get(), lot.W.get(), lot.thetas.get(), m);
        appliquer_impulsions(e, champ(), lot.impulsions.get(), lot.multiplieurs(), noyau, m, m,
                             suivi(obs, etape_simulation::accumulation, appliquees / total, m / total),
                             appliquees == 0 ? std::optional<double>(neutre) : std::nullopt);
        appliquees += m;
    }
    if (appliquees == 0) remplir_champ(e, champ(), neutre);
}

zones_sorties zones_de(sorties& s, indice nx, indice ny) {
    try {
        return s.allocation_sorties(nx, ny);
    } catch (const std::bad_alloc&) {
        throw erreur_simu(messages::memoire);
    }
}

}  // namespace

double octets_hors_champ(const dimensions_simulation& d) {
    constexpr double tampons_equipe = 32.0 * 1024 * 1024;
    const indice octets_champ = d.nx * d.ny * static_cast<indice>(sizeof(double));
    const indice lot = impulsions_par_lot(d, octets_champ, 0);
    const indice bits = std::min(d.n_tirages, bits_connus(octets_champ));
    return static_cast<double>(lot) * static_cast<double>(octets_par_impulsion(d)) +
           static_cast<double>(octets_reperes(d)) + static_cast<double>(bits) / 8.0 + tampons_equipe;
}

bilan_simulation simulation_Qr(const parametres_simulation& p, sorties& s,
                               const options_simulation& options) {
    const bool tore = options.periodique;
    const dimensions_simulation d = dimensions(p, tore);
    const bande_colonnes bande = bande_de(options.colonnes, d, s.octets_reserves());
    const indice colonnes = bande.fin - bande.debut;
    observateur* const obs = options.obs;
    const indice octets_champ = colonnes * d.ny * static_cast<indice>(sizeof(double));
    lot_impulsions lot = lot_pour(d, octets_champ, options.impulsions_par_lot, options.catalogue != nullptr);
    equipe e(threads_effectifs(options.nombre_threads),
             obs ? std::function<bool()>([obs] { return obs->arret_demande(); }) : nullptr);
    // A torus's centres cover the domain alone: no margin.
    const plan_tirages plan(0.0, p.x_max, 0.0, p.y_max, d.K, p.r_min, tore ? 0.0 : 1.0,
                            grille{d.nx, d.ny, p.dx, tore});
    tirages_run t = compter_tirages(e, plan, p, d, octets_champ, obs);
    if (options.catalogue) options.catalogue->debut(t.nombre);
    surveiller(obs, etape_simulation::tirage_multiplieurs, 0.0);

    // The field is asked for once the first batch is drawn, so that an
    // output that reserves its room beside the run has those draws to do it
    // in too (4096² disc, 15 threads, medians of twelve: asked at 34 ms and
    // the room ready 36 ms later, now asked at 42 ms and ready 27 ms later).
    std::optional<zones_sorties> zones;
    std::optional<champ_tuiles> champ;
    const auto obtenir_champ = [&]() -> const champ_tuiles& {
        if (!champ) {
            zones = zones_de(s, colonnes, d.ny);
            champ = decoupage_tuiles(p.dx, d.ny, zones->champ, bande.debut, bande.fin, e.taille(), 0,
                                     tore ? d.nx : 0);
        }
        return *champ;
    };
    const bool log_additif = est_shaper(p.motif) && t.nombre > 0;
    appliquer_lots(e, plan, p, d.noyau, t, lot, obtenir_champ, valeur_neutre(log_additif), obs,
                   options.catalogue);

    // One last pass: the sums of logarithms exponentiated, then every node
    // divided, and divided again by a divisor asked for.
    const double f = std::pow(p.r_min, p.puissance);
    const double diviseur = options.diviseur;
    pour_chaque_tuile(e, obtenir_champ(), [f, diviseur, log_additif](double* debut, double* fin) {
        if (log_additif)
            for (double* v = debut; v != fin; ++v) *v = std::exp(*v) / f;
        else
            for (double* v = debut; v != fin; ++v) *v = *v / f;
        if (diviseur != 1.0)
            for (double* v = debut; v != fin; ++v) *v = *v / diviseur;
    });
    *zones->mot = get_mt(t.c.multiplieurs);
    return bilan_simulation{d, t.nombre, e.taille()};
}

}  // namespace simu_qr
