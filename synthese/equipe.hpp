#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/types.hpp"
#include "synthese/plateforme.hpp"

namespace simu_qr {

// 0 asks for every core the process was given (coeurs_disponibles).
indice threads_effectifs(indice demande);

// The threads of one run. Plain threads rather than OpenMP: the
// extension lives inside a host (Octave, MATLAB) that has its own threads
// and its own OpenMP runtime, which a second runtime in the same process
// would fight with.
class equipe {
public:
    // Fewer threads than asked when the system refuses to create more.
    // sonde(), asked on the calling thread only and at most every few
    // milliseconds, says whether the work must stop.
    explicit equipe(indice nombre_threads, std::function<bool()> sonde = {});
    ~equipe();
    equipe(const equipe&) = delete;
    equipe& operator=(const equipe&) = delete;

    indice taille() const { return static_cast<indice>(ouvriers_.size()) + 1; }
    // The parts a step's work is cut into: several per thread, so that
    // uneven parts even out.
    indice parts() const { return 4 * taille(); }

    // Runs tache(k) for every k in [0, n), the tasks taken in increasing
    // order by every thread, the calling one included; returns when all are
    // done and rethrows the first exception a task threw.
    void executer(indice n, const std::function<void(indice)>& tache);

    // Called often from inside tasks, on any thread: throws the interruption
    // error once a stop has been asked, so that a long task ends early.
    void controle() {
        if (abandon_.load(std::memory_order_relaxed)) interrompre();
        if (std::this_thread::get_id() == appelant_ && (++appels_controle_ & 15) == 0) sonder();
    }

private:
    void travailler();
    void boucle_ouvrier();
    void sonder();  // calling thread only
    [[noreturn]] static void interrompre();

    std::vector<std::unique_ptr<fil>> ouvriers_;
    std::mutex verrou_;
    std::condition_variable debut_;
    std::condition_variable fin_;
    const std::function<void(indice)>* tache_ = nullptr;
    indice n_taches_ = 0;
    std::atomic<indice> suivante_{0};
    std::atomic<unsigned long> appel_{0};
    std::atomic<indice> absents_{0};  // workers not yet done with the current call
    indice dormeurs_ = 0;             // workers asleep on debut_, under verrou_
    bool appelant_dort_ = false;      // under verrou_
    std::atomic<bool> arret_{false};
    std::exception_ptr erreur_;

    std::function<bool()> sonde_;
    std::thread::id appelant_ = std::this_thread::get_id();
    std::atomic<bool> abandon_{false};
    unsigned appels_controle_ = 0;                            // calling thread only
    std::chrono::steady_clock::time_point derniere_sonde_{};  // calling thread only
};

// The buffers of one kind that a pipeline's blocks use in turn: block b has
// buffer b % N, so that blocks in flight together never share one.
template <class T, int N>
struct anneau {
    static constexpr int profondeur = N;
    T tampons[N];

    T& operator[](indice b) { return tampons[b % N]; }
    const T& operator[](indice b) const { return tampons[b % N]; }
    T* begin() { return tampons; }
    T* end() { return tampons + N; }
};

// Counts to places: the k-th of n counts, compte(k), becomes depuis plus
// the counts before it; returns depuis plus all of them.
template <class Compte>
indice en_places(indice n, indice depuis, Compte&& compte) {
    for (indice k = 0; k < n; ++k) {
        indice& c = compte(k);
        const indice m = c;
        c = depuis;
        depuis += m;
    }
    return depuis;
}

// Runs blocks 0..n_blocs-1 through one sequential producer and parallel
// stages, parts[s] tasks for stage s. At step t one thread runs produire(t)
// while the others run traiter(s, t - 1 - s, part) for every stage s and
// part; entre(t) runs on the calling thread before step t. An empty
// produire stands for no producer; a step with nothing to run is passed
// over, its entre(t) still run. A block is in flight for parts.size() + 1
// steps: that many buffers of each kind suffice.
void pipeline(equipe& e, indice n_blocs, const std::vector<indice>& parts,
              const std::function<void(indice)>& produire,
              const std::function<void(int, indice, indice)>& traiter,
              const std::function<void(indice)>& entre);

}  // namespace simu_qr
