#pragma once
#include <functional>
#include <vector>

#include "base/types.hpp"
#include "synthese/simulation.hpp"

namespace simu_qr {

// How many realisations of an ensemble are computed at once, and the
// threads of each place.
struct plan_ensemble {
    indice en_vol;
    std::vector<indice> threads_place;
};

// What one realisation in flight takes: its resident bytes (its field when
// the front end holds one per realisation, and the run's scratch), and its
// address space, which adds the stack and the heap arena of its thread.
struct besoin_realisation {
    double octets;
    double adresses;
};

// For a run of these dimensions over colonnes columns; champ_par_realisation
// when each realisation holds its own field (the command line's files)
// rather than a slice of one result; arene when each thread may get a heap
// arena of its own (un_seul_tas() not in force).
besoin_realisation besoin_de(const dimensions_simulation& d, indice colonnes, bool champ_par_realisation,
                             bool arene);

// Every thread busy whatever n, and never more in flight than the bytes and
// the address space left hold, the threads' own stacks counted apart: at
// least one, which the caller checks fits (realisation_tenable).
plan_ensemble planifier(indice n, indice threads, const besoin_realisation& besoin, double octets,
                        double adresses);
bool realisation_tenable(indice threads, const besoin_realisation& besoin, double octets, double adresses);

// Realisation k of an ensemble on threads threads; obs asks for the stop.
using realisation_ensemble = std::function<void(indice k, indice threads, observateur& obs)>;

// Realisations 0 to n - 1 on the plan's places, each place taking the next
// one as it finishes, until none is left, an error or a stop; fewer places
// when the system refuses threads (none: the memory error). The calling
// thread waits, asking appelant every 20 ms whether to stop. The first
// error is rethrown once every place is done; a stop without one throws
// the interruption error.
void executer_ensemble(indice n, const plan_ensemble& plan, const realisation_ensemble& realiser,
                       observateur* appelant);

}  // namespace simu_qr
