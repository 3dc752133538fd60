// Speed of each step of a synthesis with one thread and with every core, the
// generator beside std::mt19937, and the resident peak of whole runs. Prints
// a table of ratios measured in this one run; nothing here passes or fails.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aleatoire/generateur.hpp"
#include "synthese/accumulation.hpp"
#include "synthese/equipe.hpp"
#include "synthese/impulsions.hpp"
#include "synthese/lois.hpp"
#include "synthese/simulation.hpp"
#include "tests/etapes_equipe.hpp"

using namespace simu_qr;

namespace {

const indice coeurs = threads_effectifs(0);
// Nodes along one side of the square grid.
const indice grilles[] = {1024, 4096};
const char* const noms_noyaux[] = {"square", "turned square", "disc", "cos2 shaper", "exp shaper"};
// The two codes of each kernel, in the order of noms_noyaux: one index serves both arrays, so they
// must change together.
const std::uint32_t formes[][2] = {{1, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}};
// The law's number comes first and is its index plus 1, which is how the figures' names print it.
const parametres_loi lois[] = {{1, -0.05, 0.1, 1.0}, {2, 0.6, 0.0, 1.0}, {3, 0.8, 0.0, 1.0}};
const auto sans_suivi = [](double) {};

parametres_simulation parametres(indice grille, int noyau, int loi) {
    // The nodes span the unit side with both ends included: 1024 nodes give 1023 steps of 1/1023.
    // The same value serves as r_min and as dx, so the smallest pulses are on the scale of the
    // grid.
    const double dx = 1.0 / static_cast<double>(grille - 1);
    const parametres_loi l = lois[loi];
    return {1.0, 1.0, dx, dx, l, preparation_loi(l, nullptr).puissance,
            formes[noyau][0], formes[noyau][1], 12345};
}

// The pulses and multipliers of one grid, drawn once for the step figures.
struct preparation {
    indice grille = 0;
    dimensions_simulation d{};
    std::unique_ptr<impulsion[]> impulsions;
    std::unique_ptr<multiplieur[]> multiplieurs;
    liste_impulsions liste;
    generateur apres_positions;
};
std::unique_ptr<preparation> prepare;

// Builds the shared pulses once per grid and returns the same record until another grid is asked
// for. The reference is good until the next call with another grid, or until synthese drops the
// record.
preparation& preparer(indice grille) {
    if (prepare && prepare->grille == grille) return *prepare;
    // The old grid's arrays go before the new ones are made, so the two are not held together.
    prepare.reset();
    auto p = std::make_unique<preparation>();
    const parametres_simulation s = parametres(grille, 0, 0);
    p->grille = grille;
    p->d = dimensions(s);
    // Room for one pulse per draw. The list starts at 0, and the count it holds after the drawing
    // sizes multiplieurs.
    p->impulsions.reset(new impulsion[static_cast<std::size_t>(p->d.n_tirages)]);
    p->liste = {p->impulsions.get(), 0};
    rand_init(p->apres_positions, s.graine);
    tirer_positions(p->apres_positions, p->d.n_tirages, 0.0, 1.0, 0.0, 1.0, p->d.K, s.r_min, 1.0,
                    s.dx, p->liste, p->d.nx, p->d.ny);
    p->multiplieurs.reset(new multiplieur[static_cast<std::size_t>(p->liste.nombre)]);
    // Works on a copy: apres_positions must stay just after the positions, where each multiplier
    // measure starts again.
    generateur g = p->apres_positions;
    tirer_multiplieurs(g, p->impulsions.get(), p->liste.nombre, p->multiplieurs.get(), lois[0], 1,
                       0, 0);
    // Published only when complete, so an exception on the way leaves prepare empty rather than
    // half filled.
    prepare = std::move(p);
    return *prepare;
}

// Times the drawing of positions, by the plain function on one thread and by the team otherwise.
// It writes into the shared impulsions array, but with the seed preparer used, and leaves the
// count in p.liste alone.
void positions(benchmark::State& etat, indice grille, indice threads) {
    preparation& p = preparer(grille);
    const parametres_simulation s = parametres(grille, 0, 0);
    // Made before the timed loop, so that starting the threads is not counted.
    equipe e(threads);
    for (auto _ : etat) {
        // A fresh generator each time, so that every iteration draws from the same point of the
        // stream.
        generateur g;
        rand_init(g, s.graine);
        liste_impulsions liste{p.impulsions.get(), 0};
        if (threads == 1)
            tirer_positions(g, p.d.n_tirages, 0.0, 1.0, 0.0, 1.0, p.d.K, s.r_min, 1.0, s.dx, liste,
                            p.d.nx, p.d.ny);
        else
            liste.nombre = tirer_positions_equipe(
                e, g, plan_tirages(0.0, 1.0, 0.0, 1.0, p.d.K, s.r_min, 1.0, simu_qr::grille{p.d.nx, p.d.ny, s.dx}),
                p.d.n_tirages, liste.impulsions, sans_suivi);
        benchmark::DoNotOptimize(liste.nombre);
    }
    etat.counters["draws"] = static_cast<double>(p.d.n_tirages);
}

void multiplicateurs(benchmark::State& etat, indice grille, int loi, indice threads) {
    preparation& p = preparer(grille);
    // A buffer of its own, so that the shared multiplieurs keep their contents.
    std::unique_ptr<multiplieur[]> m(new multiplieur[static_cast<std::size_t>(p.liste.nombre)]);
    equipe e(threads);
    for (auto _ : etat) {
        // Each iteration starts again from the state left by the positions. The copy of the 624
        // words is timed too, but is small beside the draws.
        generateur g = p.apres_positions;
        if (threads == 1) {
            tirer_multiplieurs(g, p.impulsions.get(), p.liste.nombre, m.get(), lois[loi], 1, 0, 0);
            benchmark::DoNotOptimize(m[0].W);
        } else {
            benchmark::DoNotOptimize(tirer_multiplieurs_equipe(e, g, p.liste.nombre, lois[loi], 0).W[0]);
        }
    }
    etat.counters["pulses"] = static_cast<double>(p.liste.nombre);
}

// Times the summing of the pulses into the field. The records are drawn again for this kernel
// before the loop, over the shared multiplieurs, so a later accumulation must redraw its own, as
// this one does.
void accumulation(benchmark::State& etat, indice grille, int noyau, indice threads) {
    preparation& p = preparer(grille);
    const indice n = p.liste.nombre;
    generateur g = p.apres_positions;  // the kernel's own records: its codes and its products
    tirer_multiplieurs(g, p.impulsions.get(), n, p.multiplieurs.get(), lois[0],
                       static_cast<int>(formes[noyau][0]), static_cast<int>(formes[noyau][1]), noyau);
    // Kernels 3 and 4, the two shapers, count all n pulses as shaper pulses; the first three
    // kernels count none.
    const indice n_shaper = noyau >= 3 ? n : 0;
    // Allocated without being filled, so the first iteration also pays for the first touch of its
    // pages.
    std::unique_ptr<double[]> champ(new double[static_cast<std::size_t>(p.d.nx * p.d.ny)]);
    equipe e(threads);
    for (auto _ : etat) {
        if (threads == 1)
            calcul_Qr(1.0 / static_cast<double>(grille - 1), p.d.nx, p.d.ny, champ.get(), n_shaper,
                      p.impulsions.get(), n, p.multiplieurs.get());
        else
            calcul_Qr_equipe(e, 1.0 / static_cast<double>(grille - 1), p.d.nx, p.d.ny, champ.get(),
                             n_shaper, p.impulsions.get(), n, p.multiplieurs.get());
        benchmark::DoNotOptimize(champ[0]);
    }
}

// VmRSS or VmHWM of this process, in bytes.
double memoire(const char* cle) {
    // The file is read word by word. The key must carry its colon, as in "VmRSS:", because the
    // name and the colon form one word; the number after it is in kB, so 2048 gives 2097152 bytes.
    // A missing key or an unreadable file gives 0.
    std::ifstream f("/proc/self/status");
    std::string mot;
    while (f >> mot)
        if (mot == cle) {
            double ko = 0;
            f >> ko;
            return ko * 1024.0;
        }
    return 0.0;
}

// On Linux, writing 5 here brings VmHWM back down to the present resident size. The temporary
// stream closes at the end of the statement, so the reset is done before the caller reads any
// figure.
void remettre_pic() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Measures a whole simulation: its time through the loop, and its memory as the peak above what
// was resident just before. The counters hold the last iteration's values; main asks for one
// iteration of these figures.
void synthese(benchmark::State& etat, indice grille, int noyau, int loi, indice threads) {
    // The step figures' arrays are released first, so that they do not sit in memory during a
    // whole run.
    prepare.reset();
    const parametres_simulation s = parametres(grille, noyau, loi);
    double pic = 0.0, sortie = 0.0;
    for (auto _ : etat) {
        sorties_memoire out;
        // The order matters: the peak is reset, the base is read, then the run starts. Without the
        // reset, an earlier and larger run would still set the peak.
        remettre_pic();
        const double avant = memoire("VmRSS:");
        const bilan_simulation b = simulation_Qr(s, out, {nullptr, threads});
        pic = memoire("VmHWM:") - avant;
        // The field alone: 1024 x 1024 nodes of 8 bytes are 8388608 bytes.
        sortie = static_cast<double>(b.dimensions.nx * b.dimensions.ny) * sizeof(double);
    }
    etat.counters["peak"] = pic;
    etat.counters["output"] = sortie;
}

void mots_randu(benchmark::State& etat) {
    generateur g;
    rand_init(g, 1);
    std::uint32_t somme = 0;
    for (auto _ : etat)
        for (int k = 0; k < (1 << 20); ++k) somme += mot_suivant(g);
    // The sum is handed over as used, without which the compiler could drop the draws.
    benchmark::DoNotOptimize(somme);
    // Each iteration draws 2^20 words.
    etat.SetItemsProcessed(etat.iterations() << 20);
}

void mots_mt19937(benchmark::State& etat) {
    std::mt19937 g(1);
    std::uint32_t somme = 0;
    for (auto _ : etat)
        for (int k = 0; k < (1 << 20); ++k) somme += static_cast<std::uint32_t>(g());
    benchmark::DoNotOptimize(somme);
    etat.SetItemsProcessed(etat.iterations() << 20);
}

// Keeps every run's time per iteration and counters by name.
class collecte : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Keyed by the registered name alone, without the suffixes the library adds for
            // iterations and real time, so that nom finds it again. The value is in the run's
            // unit, milliseconds here.
            temps[r.run_name.function_name] = r.GetAdjustedRealTime();
            for (const auto& c : r.counters) compteurs[r.run_name.function_name][c.first] = c.second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> temps;
    std::map<std::string, std::map<std::string, double>> compteurs;
};

// The one place where a name is built: registration and both tables go through it, so a change
// here keeps them matched. Example: "pulses/1024/threads:1".
std::string nom(const std::string& figure, indice grille, indice threads) {
    return figure + "/" + std::to_string(grille) + "/threads:" + std::to_string(threads);
}

}  // namespace

int main(int argc, char** argv) {
    // Large blocks straight from the system, so that freed ones leave the
    // resident set and each run's peak is its own.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::RegisterBenchmark("randu", mots_randu)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("std::mt19937", mots_mt19937)->Unit(benchmark::kMillisecond);
    // Every figure, by name, with what measures it on a grid with t threads.
    using mesure = std::function<void(benchmark::State&, indice, indice)>;
    // A vector, so that the tables keep this order.
    std::vector<std::pair<std::string, mesure>> figures;
    figures.emplace_back("pulses", [](benchmark::State& s, indice g, indice t) { positions(s, g, t); });
    for (int loi = 0; loi < 3; ++loi)
        figures.emplace_back("multipliers law " + std::to_string(loi + 1),
                             [loi](benchmark::State& s, indice g, indice t) {
                                 multiplicateurs(s, g, loi, t);
                             });
    for (int noyau = 0; noyau < 5; ++noyau)
        figures.emplace_back(std::string("accumulation ") + noms_noyaux[noyau],
                             [noyau](benchmark::State& s, indice g, indice t) {
                                 accumulation(s, g, noyau, t);
                             });
    // The "run " prefix is more than a label: it sets the iteration count and selects the rows of
    // the memory table.
    for (int noyau = 0; noyau < 5; ++noyau)
        for (int loi = 0; loi < 3; ++loi)
            figures.emplace_back(std::string("run ") + noms_noyaux[noyau] + ", law " +
                                     std::to_string(loi + 1),
                                 [noyau, loi](benchmark::State& s, indice g, indice t) {
                                     synthese(s, g, noyau, loi, t);
                                 });
    for (indice grille : grilles)
        for (const auto& f : figures) {
            // rfind from position 0 tests for a prefix. Whole runs and grids above 1024 get one
            // iteration, the rest three: "pulses" has three at 1024 and one at 4096.
            const int iterations = grille > 1024 || f.first.rfind("run ", 0) == 0 ? 1 : 3;
            for (indice t : {indice{1}, coeurs}) {
                const mesure m = f.second;
                // Real time is used because the CPU time of the calling thread would miss the work
                // of the others.
                benchmark::RegisterBenchmark(nom(f.first, grille, t).c_str(),
                                             [m, grille, t](benchmark::State& s) { m(s, grille, t); })
                    ->Iterations(iterations)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    benchmark::Initialize(&argc, argv);
    collecte c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::printf("\n%-36s %6s %11s %11s %8s %8s\n", "figure", "grid", "1 thread", "all cores",
                "ratio", "/cores");
    for (indice grille : grilles)
        for (const auto& f : figures) {
            const auto un = c.temps.find(nom(f.first, grille, 1));
            const auto tous = c.temps.find(nom(f.first, grille, coeurs));
            // A filter on the command line can leave a figure unmeasured: its row is skipped.
            if (un == c.temps.end() || tous == c.temps.end()) continue;
            // 200 ms on one thread against 50 ms on 8 gives 4.00x, and 0.50 per core.
            const double r = un->second / tous->second;
            std::printf("%-36s %5ld² %8.1f ms %8.1f ms %7.2fx %8.2f\n", f.first.c_str(),
                        static_cast<long>(grille), un->second, tous->second, r,
                        r / static_cast<double>(coeurs));
        }
    const auto ru = c.temps.find("randu"), mt = c.temps.find("std::mt19937");
    // An iteration is 1048576 words and its time is in milliseconds, so 1048.576 over the time
    // gives Mwords/s: 2 ms is 524. The last figure divides times, so above 1 means that randu is
    // the faster.
    if (ru != c.temps.end() && mt != c.temps.end())
        std::printf("\nrandu: %.0f Mwords/s, std::mt19937: %.0f Mwords/s, ours / std::mt19937: %.2f\n",
                    1048.576 / ru->second, 1048.576 / mt->second, mt->second / ru->second);

    // The bound a run keeps to: the field, a tenth of it and 64 MiB.
    std::printf("\n%-36s %6s %8s %10s %10s %14s %8s\n", "peak resident memory", "grid", "threads",
                "peak MB", "output MB", "1.1F+64MiB MB", "ratio");
    for (indice grille : grilles)
        for (const auto& f : figures) {
            if (f.first.rfind("run ", 0) != 0) continue;
            for (indice t : {indice{1}, coeurs}) {
                const auto it = c.compteurs.find(nom(f.first, grille, t));
                if (it == c.compteurs.end()) continue;
                const double pic = it->second["peak"], sortie = it->second["output"];
                // For 4096² the field takes 134.2 MB and the bound is 147.6 + 67.1 = 214.7 MB; a
                // ratio below 1 keeps within it.
                const double borne = 1.1 * sortie + 64.0 * 1048576.0;
                std::printf("%-36s %5ld² %8ld %10.1f %10.1f %14.1f %8.3f\n", f.first.c_str(),
                            static_cast<long>(grille), static_cast<long>(t), pic / 1e6, sortie / 1e6,
                            borne / 1e6, pic / borne);
            }
        }
    return 0;
}
