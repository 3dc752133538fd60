#include "synthese/simulation.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <new>

#include "aleatoire/generateur.hpp"
#include "synthese/accumulation.hpp"
#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/impulsions.hpp"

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

double memoire_physique() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long taille_page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || taille_page <= 0) return std::numeric_limits<double>::infinity();
    return static_cast<double>(pages) * static_cast<double>(taille_page);
}

// Large pages where the system offers them: far fewer page faults, and
// since the storage is written from the start, at most one page of slack.
template <class T>
void grandes_pages(T* p, std::size_t taille) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t page = std::uintptr_t{1} << 21;
    const std::uintptr_t debut = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t fin = reinterpret_cast<std::uintptr_t>(p + taille) & ~(page - 1);
    if (fin > debut) madvise(reinterpret_cast<void*>(debut), fin - debut, MADV_HUGEPAGE);
#else
    (void)p;
    (void)taille;
#endif
}

// Room for n records, left uninitialised: the pulse list is sized for every
// draw but only the kept pulses are ever touched.
template <class T>
std::unique_ptr<T[]> reserver(indice n) {
    const std::size_t taille = static_cast<std::size_t>(std::max<indice>(n, 1));
    std::unique_ptr<T[]> p(new (std::nothrow) T[taille]);
    if (!p) throw erreur_simu(messages::memoire);
    grandes_pages(p.get(), taille);
    return p;
}

// First column of band b when n columns are cut into bandes nearly equal bands.
indice debut_bande(indice n, indice b, indice bandes) {
    return n / bandes * b + std::min(b, n % bandes);
}

void surveiller(observateur* obs, etape_simulation etape, double fraction) {
    if (!obs) return;
    if (obs->arret_demande()) throw erreur_simu(messages::interruption);
    obs->progression(etape, fraction);
}

}  // namespace

dimensions_simulation dimensions(const parametres_simulation& p) {
    dimensions_simulation d{};
    d.K = 1.0 / (p.r_min * p.r_min) - 1.0;
    d.nx = noeuds(p.x_max, p.dx);
    d.ny = noeuds(p.y_max, p.dx);
    const double noeuds_grille = static_cast<double>(d.nx) * static_cast<double>(d.ny);
    if (!(noeuds_grille <= static_cast<double>(indice_max) &&
          noeuds_grille <= static_cast<double>(std::numeric_limits<std::size_t>::max() / sizeof(double))))
        throw erreur_simu(messages::taille_grille);
    if (noeuds_grille * static_cast<double>(sizeof(double)) > memoire_physique())
        throw erreur_simu(messages::memoire);

    double t = 2.0 * p.parametres_loi.densite;
    t = t / 3.14159265358979;
    t = t * d.K;
    t = t * (p.x_max + 1.0);
    t = t * (p.y_max + 1.0);
    t = t + 0.5;
    const double tirages_max = static_cast<double>(
        std::min<std::size_t>(static_cast<std::size_t>(indice_max),
                              std::numeric_limits<std::size_t>::max() / sizeof(impulsion)));
    if (!(t < tirages_max)) throw erreur_simu(messages::nombre_tirages);
    d.n_tirages = static_cast<indice>(t);
    d.noyau = noyau_de(p.motif, p.angle);
    return d;
}

double* sorties_memoire::allocation_sorties(double*& champ_sortie, indice nx_, indice ny_) {
    champ.reset(new double[static_cast<std::size_t>(nx_ * ny_)]);
    grandes_pages(champ.get(), static_cast<std::size_t>(nx_ * ny_));
    nx = nx_;
    ny = ny_;
    champ_sortie = champ.get();
    return &mot;
}

namespace {

// One thread: the plain path, every step on the calling thread.
void synthese_un_thread(const parametres_simulation& p, const dimensions_simulation& d,
                        observateur* obs, generateur& g, liste_impulsions& liste,
                        const std::function<multiplieur*()>& sorties_et_multiplieurs,
                        double*& champ) {
    // Drawn in slices so that the observer is asked between them; the draws
    // follow one another exactly as in one call.
    constexpr indice tranche = indice{1} << 16;
    for (indice fait = 0; fait < d.n_tirages; fait += tranche) {
        surveiller(obs, etape_simulation::tirage_positions,
                   static_cast<double>(fait) / static_cast<double>(d.n_tirages));
        tirer_positions(g, std::min(tranche, d.n_tirages - fait), 0.0, p.x_max, 0.0, p.y_max, d.K,
                        p.r_min, 1.0, p.dx, liste, d.nx, d.ny);
    }
    const indice n_shaper = est_shaper(p.motif) ? liste.nombre : 0;

    multiplieur* const multiplieurs = sorties_et_multiplieurs();
    surveiller(obs, etape_simulation::tirage_multiplieurs, 0.0);
    tirer_multiplieurs(g, liste.impulsions, liste.nombre, multiplieurs, p.parametres_loi,
                       static_cast<int>(p.motif), static_cast<int>(p.angle), d.noyau);

    // Bands of columns, each filled whole, so that the observer can be asked
    // between them without changing any node.
    const indice bandes = std::min<indice>(d.nx, 16);
    for (indice b = 0; b < bandes; ++b) {
        surveiller(obs, etape_simulation::accumulation,
                   static_cast<double>(b) / static_cast<double>(bandes));
        calcul_Qr_tuile(p.dx, d.ny, champ, debut_bande(d.nx, b, bandes),
                        debut_bande(d.nx, b + 1, bandes), n_shaper, liste.impulsions,
                        liste.nombre, multiplieurs);
    }

    const double f = std::pow(p.r_min, p.puissance);
    const indice n_noeuds = d.nx * d.ny;
    for (indice k = 0; k < n_noeuds; ++k) champ[k] = champ[k] / f;
}

// The same operations on every value, spread over a team; the observer is
// asked from the calling thread only, between blocks.
void synthese_equipe(equipe& e, const parametres_simulation& p, const dimensions_simulation& d,
                     observateur* obs, generateur& g, liste_impulsions& liste,
                     const std::function<multiplieur*()>& sorties_et_multiplieurs,
                     double*& champ) {
    const auto suivi = [obs](etape_simulation etape) {
        return [obs, etape](double fraction) { surveiller(obs, etape, fraction); };
    };
    tirer_positions_parallele(e, g, d.n_tirages, 0.0, p.x_max, 0.0, p.y_max, d.K, p.r_min, 1.0,
                              p.dx, liste, d.nx, d.ny, suivi(etape_simulation::tirage_positions));
    const indice n_shaper = est_shaper(p.motif) ? liste.nombre : 0;

    multiplieur* const multiplieurs = sorties_et_multiplieurs();
    surveiller(obs, etape_simulation::tirage_multiplieurs, 0.0);
    tirer_multiplieurs_parallele(e, g, liste.impulsions, liste.nombre, multiplieurs,
                                 p.parametres_loi, static_cast<int>(p.motif),
                                 static_cast<int>(p.angle), d.noyau,
                                 suivi(etape_simulation::tirage_multiplieurs));

    calcul_Qr_parallele(e, p.dx, d.nx, d.ny, champ, n_shaper, liste.impulsions, liste.nombre,
                        multiplieurs, {}, suivi(etape_simulation::accumulation));

    const double f = std::pow(p.r_min, p.puissance);
    const indice n_noeuds = d.nx * d.ny;
    constexpr indice bloc = indice{1} << 16;
    e.executer((n_noeuds + bloc - 1) / bloc, [&](indice b) {
        for (indice k = b * bloc; k < std::min(n_noeuds, (b + 1) * bloc); ++k)
            champ[k] = champ[k] / f;
    });
}

}  // namespace

bilan_simulation simulation_Qr(const parametres_simulation& p, sorties& s,
                               const options_simulation& options) {
    const dimensions_simulation d = dimensions(p);
    observateur* const obs = options.obs;

    std::unique_ptr<impulsion[]> stock_impulsions = reserver<impulsion>(d.n_tirages);
    liste_impulsions liste{stock_impulsions.get(), 0};

    generateur g;
    rand_init(g, p.graine != 0 ? p.graine : static_cast<graine_t>(std::time(nullptr)));

    // The outputs are created after the draws, then the multipliers' room.
    double* champ = nullptr;
    double* mot = nullptr;
    std::unique_ptr<multiplieur[]> multiplieurs;
    const auto sorties_et_multiplieurs = [&]() {
        try {
            mot = s.allocation_sorties(champ, d.nx, d.ny);
        } catch (const std::bad_alloc&) {
            throw erreur_simu(messages::memoire);
        }
        multiplieurs = reserver<multiplieur>(liste.nombre);
        return multiplieurs.get();
    };

    const indice threads = threads_effectifs(options.nombre_threads);
    if (threads == 1) {
        synthese_un_thread(p, d, obs, g, liste, sorties_et_multiplieurs, champ);
    } else {
        equipe e(threads);
        synthese_equipe(e, p, d, obs, g, liste, sorties_et_multiplieurs, champ);
    }

    *mot = get_mt(g);
    return bilan_simulation{d, liste.nombre};
}

}  // namespace simu_qr
