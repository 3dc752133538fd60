#pragma once
#include <cstdint>
#include <memory>

#include "synthese/lois.hpp"
#include "synthese/types.hpp"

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

// Throws erreur_simu when a size does not fit or cannot be allocated.
dimensions_simulation dimensions(const parametres_simulation& p);

// Creates the two outputs: storage for nx·ny doubles, node (i, j) at i·ny + j,
// returned through champ, and the place of the generator word as the result.
class sorties {
public:
    virtual ~sorties() = default;
    virtual double* allocation_sorties(double*& champ, indice nx, indice ny) = 0;
};

// Both outputs owned in memory.
class sorties_memoire : public sorties {
public:
    double* allocation_sorties(double*& champ, indice nx, indice ny) override;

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

struct options_simulation {
    observateur* obs = nullptr;
    indice nombre_threads = 1;  // 0: every core; 1: everything on the calling thread
};

// Counts of one finished run, for summaries.
struct bilan_simulation {
    dimensions_simulation dimensions;
    indice nombre;  // kept pulses
};

bilan_simulation simulation_Qr(const parametres_simulation& p, sorties& s,
                               const options_simulation& options = {});

}  // namespace simu_qr
