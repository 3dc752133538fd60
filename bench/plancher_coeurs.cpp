// What every core at once leaves of one core's speed, on this machine: the
// C library's exp on independent values, which only the arithmetic units
// bound, and a chain of dependent integer multiply-adds, which only the
// clock does, each timed on one thread and on every core at once. Where the
// first slows and the second does not, the cores share their arithmetic
// units (hardware threads of the same cores, or other machines' jobs on
// them): a step bound by arithmetic cannot then run as many times faster
// as there are cores, and its CPU-seconds grow by as much. Then how long a
// call of the team takes, a task of 20 us for each of its threads, right
// after the call before it and once its threads have slept: what each step
// of a run pays beyond its work. Prints the figures; nothing here passes or
// fails.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "synthese/equipe.hpp"

namespace {

using horloge = std::chrono::steady_clock;

// The best of a few rounds of f(thread) on that many threads at once: the
// seconds of the slowest thread.
template <class F>
double secondes(int threads, F f) {
    double meilleure = 1e30;
    for (int tour = 0; tour < 5; ++tour) {
        std::vector<std::thread> fils;
        const auto debut = horloge::now();
        for (int k = 0; k < threads; ++k) fils.emplace_back(f, k);
        for (std::thread& t : fils) t.join();
        meilleure = std::min(meilleure, std::chrono::duration<double>(horloge::now() - debut).count());
    }
    return meilleure;
}

constexpr long n_exp = 20000000, n_chaine = 400000000;
volatile double puits_exp;
volatile std::uint64_t puits_chaine;

void exps(int k) {
    double somme = 0.0;
    for (long i = 0; i < n_exp; ++i) somme += std::exp(static_cast<double>(i) * 1e-9 + k);
    puits_exp = somme;
}

void chaine(int k) {
    std::uint64_t x = static_cast<std::uint64_t>(k) + 1;
    for (long i = 0; i < n_chaine; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    puits_chaine = x;
}

void attendre(double secondes) {
    const auto debut = horloge::now();
    while (std::chrono::duration<double>(horloge::now() - debut).count() < secondes) {
    }
}

// The median of 200 calls of the team, each task 20 us long, the calling
// thread alone for pause seconds before each.
double appel_equipe(simu_qr::equipe& e, double pause) {
    std::vector<double> t;
    for (int k = 0; k < 200; ++k) {
        attendre(pause);
        const auto debut = horloge::now();
        e.executer(e.taille(), [](simu_qr::indice) { attendre(20e-6); });
        t.push_back(std::chrono::duration<double>(horloge::now() - debut).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    const int coeurs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const double exp_1 = secondes(1, exps) / n_exp * 1e9, exp_n = secondes(coeurs, exps) / n_exp * 1e9;
    const double ch_1 = secondes(1, chaine) / n_chaine * 1e9, ch_n = secondes(coeurs, chaine) / n_chaine * 1e9;
    std::printf("exp, independent calls: %.2f ns each on one thread, %.2f on each of %d at once\n", exp_1, exp_n,
                coeurs);
    std::printf("dependent integer multiply-adds: %.3f ns each on one thread, %.3f on each of %d at once\n", ch_1,
                ch_n, coeurs);
    std::printf("a step bound by arithmetic: at most %.1f times faster on %d threads (%.2f x cores), "
                "its CPU-seconds at least %.2f x those of one thread\n",
                coeurs * exp_1 / exp_n, coeurs, exp_1 / exp_n, exp_n / exp_1);
    simu_qr::equipe e(coeurs);
    std::printf("a call of the team of %d, a task of 20 us each (its work alone: 20 us): %.0f us right after "
                "the call before, %.0f us once its threads have slept\n",
                coeurs, appel_equipe(e, 0.0) * 1e6, appel_equipe(e, 500e-6) * 1e6);
    return 0;
}
