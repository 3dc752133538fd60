#pragma once
#include <cstdint>
#include <memory>

#include "synthese/lois.hpp"
#include "base/types.hpp"

namespace simu_qr {

// The validated inputs of one synthesis.
struct parametres_simulation {
    double x_max;
    double y_max;
    double r_min;
    double dx;
    simu_qr::parametres_loi parametres_loi;
    double puissance;
    std::uint32_t motif;
    std::uint32_t angle;
    graine_t graine;  // 0: seed from the clock
};

// What a run derives from its parameters before it allocates anything.
struct dimensions_simulation {
    double K;
    indice nx;
    indice ny;
    indice n_tirages;
    int noyau;
};

// The count of draws before it is truncated: 2 densite / pi_ecrit · K · A +
// 0.5, A the area the centres are drawn over: the domain widened by half
// the largest size on every side, (x_max + 1)(y_max + 1), or on a torus
// (periodique) the domain alone, x_max · y_max.
double tirages_avant_troncature(const parametres_simulation& p, double K, bool periodique);

// Throws erreur_simu when a size does not fit. On a torus the grid has
// round(x_max/dx) × round(y_max/dx) nodes, the domain a whole number of
// steps along each axis (refused otherwise).
dimensions_simulation dimensions(const parametres_simulation& p, bool periodique = false);

// The most memory a whole-field run of these dimensions takes beyond its
// field, with its batches sized from the memory budget: one batch of pulses,
// the counting pass's marks and a few MiB of the team's buffers.
double octets_hors_champ(const dimensions_simulation& d);

// The storage of the two outputs: nx·ny doubles for the field, node (i, j)
// at i·ny + j, and one double for the generator word.
struct zones_sorties {
    double* champ;
    double* mot;
};

// Creates the two outputs; nx is the number of columns made (a band's width).
class sorties {
public:
    virtual ~sorties() = default;
    virtual zones_sorties allocation_sorties(indice nx, indice ny) = 0;
    // Bytes of the field's storage these outputs hold already (a file
    // mapped, a slice of an ensemble's array): the memory check does not
    // count them again.
    virtual double octets_reserves() const { return 0.0; }
};

// Both outputs owned in memory.
class sorties_memoire : public sorties {
public:
    zones_sorties allocation_sorties(indice nx, indice ny) override;

    double Qr(indice i, indice j) const { return champ[static_cast<std::size_t>(i * ny + j)]; }

    indice nx = 0;
    indice ny = 0;
    std::unique_ptr<double[]> champ;
    double mot = 0.0;
};

enum class etape_simulation { tirage_positions, tirage_multiplieurs, accumulation };

// Lets a caller follow a run and stop it; a stop ends the run with the
// interruption error, every scratch array released.
class observateur {
public:
    virtual ~observateur() = default;
    // fraction of the step done, from 0 to 1
    virtual void progression(etape_simulation, double /*fraction*/) {}
    virtual bool arret_demande() { return false; }
};

// Columns [debut, fin) of the field; fin = 0 stands for nx, the last column
// included. Such a band alone is made, bit for bit the same columns as the
// whole field's, with memory for its columns only.
struct bande_colonnes {
    indice debut = 0;
    indice fin = 0;
};

// The band asked for (a fin of 0: up to the last column), checked against the
// grid and its field against the memory the job has left beside deja, the
// bytes of it already held; throws erreur_simu.
bande_colonnes bande_de(const bande_colonnes& demandee, const dimensions_simulation& d, double deja = 0.0);

// Receives a run's kept pulses in draw order, batch after batch, on the
// calling thread.
class catalogue_impulsions {
public:
    virtual ~catalogue_impulsions() = default;
    // Before the first batch: how many pulses the run keeps.
    virtual void debut(indice nombre) = 0;
    // A batch's m pulses: centre, size and footprint, W, and the turned
    // square's orientations theta (null for the other kernels, which draw
    // them without using them).
    virtual void lot(const impulsion* impulsions, const double* W, const double* theta, indice m) = 0;
};

struct options_simulation {
    observateur* obs = nullptr;
    indice nombre_threads = 1;  // 0: every core; 1: a team of one, the calling thread
    bande_colonnes colonnes{};  // the whole field by default
    indice impulsions_par_lot = 0;  // pulses drawn and applied together; 0: from the memory budget
    // The domain [0, x_max) × [0, y_max) as a torus: round(x_max/dx) ×
    // round(y_max/dx) nodes, centres drawn over the domain alone, footprints
    // wrapping around it (dimensions(p, true)).
    bool periodique = false;
    // Every node is divided by it after r_min^puissance (a field's E[Q] to
    // make its mean 1); 1 leaves the field as specified.
    double diviseur = 1.0;
    catalogue_impulsions* catalogue = nullptr;
};

// Counts of one finished run, for summaries.
struct bilan_simulation {
    dimensions_simulation dimensions;
    indice nombre;   // kept pulses
    indice threads;  // the team's, the calling thread included
};

bilan_simulation simulation_Qr(const parametres_simulation& p, sorties& s,
                               const options_simulation& options = {});

}  // namespace simu_qr
