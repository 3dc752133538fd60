// The compiled half of the Python package: numpy arrays as plain views, the
// checks shared with the extension, then the core with the GIL released; the
// field handed to numpy without a copy, and every failure raised once.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hotes/verification_entrees.hpp"
#include "theorie/theorie.hpp"
#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/lois.hpp"
#include "synthese/messages.hpp"
#include "synthese/simulation.hpp"

namespace py = pybind11;
using namespace simu_qr;

namespace {

// The package's exception and warning classes, created at import and kept
// for the life of the process.
struct classes_python {
    py::handle erreur;       // ErreurSimu(ValueError)
    py::handle erreur_type;  // ErreurTypeSimu(ErreurSimu, TypeError): inputs that are not numbers
    py::handle avertissement;
} classes;

constexpr const char* identifiant_classe = "simu_Qr:classe";

[[noreturn]] void lever(const erreur_simu& e) {
    const py::handle classe = e.identifiant() == identifiant_classe ? classes.erreur_type : classes.erreur;
    py::object x = classe(py::str(e.what()));
    x.attr("identifiant") = py::str(e.identifiant());
    PyErr_SetObject(classe.ptr(), x.ptr());
    throw py::error_already_set();
}

classe_tableau classe_de(const py::dtype& t) {
    const auto taille = t.itemsize();
    switch (t.kind()) {
        case 'b': return classe_tableau::logique;
        case 'f': return taille == 8 ? classe_tableau::double_
                         : taille == 4 ? classe_tableau::single_
                                       : classe_tableau::autre;
        case 'c': return classe_tableau::double_;  // refused as complex
        case 'i':
            switch (taille) {
                case 1: return classe_tableau::int8;
                case 2: return classe_tableau::int16;
                case 4: return classe_tableau::int32;
                case 8: return classe_tableau::int64;
            }
            break;
        case 'u':
            switch (taille) {
                case 1: return classe_tableau::uint8;
                case 2: return classe_tableau::uint16;
                case 4: return classe_tableau::uint32;
                case 8: return classe_tableau::uint64;
            }
            break;
    }
    return classe_tableau::autre;
}

// The Python side hands native-order, Fortran-contiguous arrays, or the
// object itself when it is not an array of numbers at all. An (m, n, …) array
// is m rows by the product of the rest, as the extension's hosts count it.
vue_tableau vue_de(const py::handle& o) {
    vue_tableau v;
    v.classe = classe_tableau::autre;
    if (!py::isinstance<py::array>(o)) return v;
    const auto a = py::reinterpret_borrow<py::array>(o);
    v.m = a.ndim() == 0 ? 1 : static_cast<std::uint64_t>(a.shape(0));
    v.n = 1;
    for (py::ssize_t k = 1; k < a.ndim(); ++k) v.n *= static_cast<std::uint64_t>(a.shape(k));
    if (a.ndim() == 1) std::swap(v.m, v.n);  // a sequence is a row
    v.classe = classe_de(a.dtype());
    v.complexe = a.dtype().kind() == 'c';
    if (v.classe != classe_tableau::autre && !v.complexe) v.donnees = a.data();
    return v;
}

// The convergence warning through Python's warnings; a filter that turns it
// into an error ends the call there, as in the extension's hosts.
puits_avertissement avertisseur(bool actif, int niveau) {
    return [actif, niveau](const message& m) {
        if (actif && PyErr_WarnEx(classes.avertissement.ptr(), m.texte, niveau) < 0)
            throw py::error_already_set();
    };
}

// A step of the core that may refuse, with its refusal raised in Python.
template <class Etape>
auto ou_lever(Etape&& etape) {
    try {
        return etape();
    } catch (const erreur_simu& e) {
        lever(e);
    }
}

parametres_simulation verifier(const py::sequence& entrees, bool avertir, int niveau) {
    const int n = static_cast<int>(entrees.size());
    vue_tableau vues[9];
    for (int k = 0; k < n && k < 9; ++k) vues[k] = vue_de(entrees[static_cast<std::size_t>(k)]);
    return ou_lever([&] { return verification_entrees(2, n, vues, avertisseur(avertir, niveau)); });
}

// The one place that meets the core's output interface: a run's field in
// storage of its own, handed to numpy at the end without a copy, or in a
// slice of an ensemble's array.
class sortie_numpy : public sorties {
public:
    explicit sortie_numpy(double* tranche = nullptr) : tranche_(tranche) {}

    zones_sorties allocation_sorties(indice nx, indice ny) override {
        if (!tranche_) return propre_.allocation_sorties(nx, ny);
        return {tranche_, &mot_tranche_};
    }

    double mot() const { return tranche_ ? mot_tranche_ : propre_.mot; }

    // (ny, nx) in Fortran order: element [j, i] is node (i, j) at i·ny + j.
    py::array_t<double> tableau() {
        const py::ssize_t nx = propre_.nx, ny = propre_.ny;
        double* const champ = propre_.champ.release();
        py::capsule proprietaire(champ, [](void* p) { delete[] static_cast<double*>(p); });
        return py::array_t<double>({ny, nx}, {py::ssize_t{8}, 8 * ny}, champ, proprietaire);
    }

private:
    sorties_memoire propre_;
    double* tranche_;
    double mot_tranche_ = 0.0;
};

// Ctrl-C: the core asks between blocks, from the calling thread; the GIL is
// taken back only for the question. What the signal handler raised
// (KeyboardInterrupt) is kept and raised once everything is released.
class observateur_python : public observateur {
public:
    bool arret_demande() override {
        if (signal_) return true;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) signal_.emplace();
        return signal_.has_value();
    }
    void relancer_signal() {
        if (signal_) throw *signal_;
    }

private:
    std::optional<py::error_already_set> signal_;
};

// The run and the Python error it ends with, raised with the GIL held.
template <class Run>
auto executer(observateur_python& obs, Run&& run) {
    try {
        py::gil_scoped_release libre;
        return run();
    } catch (const erreur_simu& e) {
        obs.relancer_signal();
        lever(e);
    } catch (const std::bad_alloc&) {
        lever(erreur_simu(messages::memoire));
    }
}

py::dict bilan_python(const bilan_simulation& b, const parametres_simulation& p) {
    py::dict d;
    d["nx"] = b.dimensions.nx;
    d["ny"] = b.dimensions.ny;
    d["n_tirages"] = b.dimensions.n_tirages;
    d["nombre"] = b.nombre;
    d["puissance"] = p.puissance;
    return d;
}

// Columns [debut, fin) alone; fin 0: up to the last column.
py::tuple simulation(const py::sequence& entrees, indice threads, bool avertir, int niveau, indice debut,
                     indice fin) {
    const parametres_simulation p = verifier(entrees, avertir, niveau);
    sortie_numpy sortie;
    observateur_python obs;
    const bilan_simulation b = executer(
        obs, [&] { return simulation_Qr(p, sortie, options_simulation{&obs, threads, {debut, fin}}); });
    return py::make_tuple(sortie.tableau(), sortie.mot(), bilan_python(b, p));
}

py::dict grille_python(const py::sequence& entrees, bool avertir, int niveau) {
    const parametres_simulation p = verifier(entrees, avertir, niveau);
    return bilan_python(bilan_simulation{ou_lever([&] { return dimensions(p); }), 0}, p);
}

// The model's predictions under the names of simu_qr --theorie's lines, read
// back from those very lines so that both give the same keys and bits
// (%.17g reads back exactly); and the orders' values again keyed by the
// order itself, 'K', 'K_tilde' and 'moment_fini'.
py::dict theorie_python(const py::sequence& entrees, const std::vector<double>& ordres, bool avertir,
                        int niveau) {
    const parametres_simulation p = verifier(entrees, avertir, niveau);
    const theorie_champ t = ou_lever([&] { return theorie(p, ordres); });
    const std::string lignes = lignes_theorie(t);
    const py::object entier = py::module_::import("builtins").attr("int");
    py::dict d;
    std::size_t debut = 0;
    for (std::size_t fin; (fin = lignes.find('\n', debut)) != std::string::npos; debut = fin + 1) {
        const std::string ligne = lignes.substr(debut, fin - debut);
        const std::size_t deux_points = ligne.find(": ");
        const std::string nom = ligne.substr(0, deux_points), valeur = ligne.substr(deux_points + 2);
        if (valeur == "oui" || valeur == "non")
            d[nom.c_str()] = valeur == "oui";
        else if (nom == "n_tirages" && std::isfinite(t.n_tirages))
            d[nom.c_str()] = entier(valeur);  // beyond 2^63 too
        else
            d[nom.c_str()] = std::strtod(valeur.c_str(), nullptr);
    }
    py::dict K, K_tilde, fini;
    for (const ordre_theorie& o : t.ordres) {
        K[py::float_(o.q)] = o.K;
        K_tilde[py::float_(o.q)] = o.K_tilde;
        fini[py::float_(o.q)] = o.moment_fini;
    }
    d["K"] = K;
    d["K_tilde"] = K_tilde;
    d["moment_fini"] = fini;
    return d;
}

// E[(box mean)^q] at each side in nodes.
std::vector<double> boites_python(const py::sequence& entrees, int q, const std::vector<indice>& cotes) {
    const parametres_simulation p = verifier(entrees, false, 1);
    return ou_lever([&] {
        py::gil_scoped_release libre;
        return moments_boites_attendus(p, q, cotes);
    });
}

// E[Q(u) Q(u + h)] and Cov[log Q(u), log Q(u + h)] at each h = (hx, hy).
py::tuple deux_points_python(const py::sequence& entrees, const std::vector<double>& hx,
                             const std::vector<double>& hy) {
    const parametres_simulation p = verifier(entrees, false, 1);
    std::vector<decalage> h;
    for (std::size_t k = 0; k < hx.size() && k < hy.size(); ++k) h.push_back({hx[k], hy[k]});
    const auto calculer = [&] {
        py::gil_scoped_release libre;
        return std::make_pair(deux_points_Q(p, h), covariance_log_Q(p, h));
    };
    const auto v = ou_lever(calculer);
    return py::make_tuple(v.first, v.second);
}

// ---- Ensembles: several realisations in flight, sharing the cores ----

// MemAvailable where Linux gives it, else the free pages.
double memoire_disponible() {
    std::ifstream f("/proc/meminfo");
    for (std::string ligne; std::getline(f, ligne);) {
        double ko = 0.0;
        if (std::sscanf(ligne.c_str(), "MemAvailable: %lf kB", &ko) == 1) return ko * 1024.0;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES), taille = sysconf(_SC_PAGESIZE);
    return pages > 0 && taille > 0 ? static_cast<double>(pages) * static_cast<double>(taille) : 0.0;
}

struct plan_ensemble {
    indice en_vol;                      // realisations computed at once
    std::vector<indice> threads_place;  // threads of the realisations at each place
};

// Every core busy whatever the count, and never more in flight than the
// scratch memory allows (at least one).
plan_ensemble planifier(indice n, indice threads, double octets_par_realisation, double octets) {
    const double tenables = std::floor(octets / octets_par_realisation);
    indice en_vol = std::min(n, threads);
    if (tenables < static_cast<double>(en_vol)) en_vol = static_cast<indice>(std::max(tenables, 0.0));
    plan_ensemble plan{std::max<indice>(en_vol, 1), {}};
    const indice places = plan.en_vol;
    for (indice s = 0; s < places; ++s)
        plan.threads_place.push_back(std::max<indice>(1, threads / places + (s < threads % places ? 1 : 0)));
    return plan;
}

class observateur_drapeau : public observateur {
public:
    explicit observateur_drapeau(const std::atomic<bool>& arret) : arret_(arret) {}
    bool arret_demande() override { return arret_; }

private:
    const std::atomic<bool>& arret_;
};

// The seeds read one by one as the single run reads its ninth input.
std::vector<graine_t> graines_de(const py::handle& graines) {
    const vue_tableau v = vue_de(graines);
    const std::size_t n = static_cast<std::size_t>(v.m * v.n);
    const std::size_t taille = py::isinstance<py::array>(graines)
                                   ? static_cast<std::size_t>(py::reinterpret_borrow<py::array>(graines).itemsize())
                                   : 0;
    return ou_lever([&] {
        if (v.classe == classe_tableau::autre || v.complexe) lecture_graine(v);  // the class refusal
        std::vector<graine_t> r;
        for (std::size_t k = 0; k < n; ++k) {
            vue_tableau un = v;
            un.m = un.n = 1;
            un.donnees = static_cast<const unsigned char*>(v.donnees) + k * taille;
            r.push_back(lecture_graine(un));
        }
        return r;
    });
}

// Realisation k into slice k: the places take the next realisation as they
// finish, until none is left, an error or a stop.
class places_ensemble {
public:
    places_ensemble(const parametres_simulation& p, const std::vector<graine_t>& graines, double* base,
                    indice noeuds)
        : p_(p), graines_(graines), base_(base), noeuds_(noeuds) {}

    void place(indice threads) {
        observateur_drapeau drapeau(arret_);
        try {
            for (indice k; !arret_ && (k = suivante_++) < static_cast<indice>(graines_.size());) {
                parametres_simulation pk = p_;
                pk.graine = graines_[static_cast<std::size_t>(k)];
                sortie_numpy tranche(base_ + k * noeuds_);
                simulation_Qr(pk, tranche, options_simulation{&drapeau, threads});
            }
        } catch (...) {
            std::lock_guard<std::mutex> l(verrou_);
            if (!erreur_) erreur_ = std::current_exception();
            arret_ = true;
        }
        std::lock_guard<std::mutex> l(verrou_);
        --actives_;
        fin_.notify_all();
    }

    // The places started, then waited for while the calling thread asks
    // for Ctrl-C; the first error, or the stop, passed on.
    void executer(const plan_ensemble& plan, observateur_python& obs) {
        std::vector<std::thread> equipe;
        {
            std::unique_lock<std::mutex> l(verrou_);
            try {
                for (indice s = 0; s < plan.en_vol; ++s) {
                    equipe.emplace_back(&places_ensemble::place, this, plan.threads_place[static_cast<std::size_t>(s)]);
                    ++actives_;
                }
            } catch (const std::system_error&) {
                if (equipe.empty()) erreur_ = std::make_exception_ptr(erreur_simu(messages::memoire));
            }
            while (actives_ > 0) {
                if (fin_.wait_for(l, std::chrono::milliseconds(20), [&] { return actives_ == 0; })) break;
                l.unlock();
                if (obs.arret_demande()) arret_ = true;
                l.lock();
            }
        }
        for (std::thread& t : equipe) t.join();
        if (arret_ && !erreur_) throw erreur_simu(messages::interruption);
        if (erreur_) std::rethrow_exception(erreur_);
    }

private:
    const parametres_simulation& p_;
    const std::vector<graine_t>& graines_;
    double* const base_;
    const indice noeuds_;
    std::atomic<indice> suivante_{0};
    std::atomic<bool> arret_{false};
    std::mutex verrou_;
    std::condition_variable fin_;
    indice actives_ = 0;
    std::exception_ptr erreur_;
};

py::array ensemble(const py::sequence& entrees, const py::handle& graines_python, indice threads,
                   double memoire, bool avertir, int niveau) {
    const parametres_simulation p = verifier(entrees, avertir, niveau);
    const std::vector<graine_t> graines = graines_de(graines_python);
    const indice n = static_cast<indice>(graines.size());
    const dimensions_simulation d = ou_lever([&] { return dimensions(p); });
    const indice noeuds = d.nx * d.ny;
    // At most memoire bytes (0: the memory available), the array of every
    // field included, and room for at least one realisation's scratch.
    const double permis = memoire > 0.0 ? std::min(memoire, memoire_disponible()) : memoire_disponible();
    const double reste = permis - static_cast<double>(n) * static_cast<double>(noeuds) * 8.0;
    const double par_realisation = octets_hors_champ(d);
    if (n > 0 && !(reste >= par_realisation)) lever(erreur_simu(messages::memoire));
    const plan_ensemble plan = planifier(n, threads_effectifs(threads), par_realisation, reste);

    std::unique_ptr<double[]> champs(new (std::nothrow) double[static_cast<std::size_t>(std::max<indice>(1, n * noeuds))]);
    if (!champs) lever(erreur_simu(messages::memoire));
    observateur_python obs;
    places_ensemble places(p, graines, champs.get(), noeuds);
    executer(obs, [&] { places.executer(plan, obs); });

    // Slice k in the core's own order: (n, ny, nx), each slice Fortran-ordered.
    double* const donnees = champs.release();
    py::capsule proprietaire(donnees, [](void* q) { delete[] static_cast<double*>(q); });
    const py::ssize_t nx = d.nx, ny = d.ny;
    return py::array_t<double>({static_cast<py::ssize_t>(n), ny, nx},
                               {8 * nx * ny, py::ssize_t{8}, 8 * ny}, donnees, proprietaire);
}

}  // namespace

PYBIND11_MODULE(_simu_qr, m) {
    m.doc() = "simu_qr's compiled core; use the functions of the package simu_qr.";
    const py::object erreur = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "simu_qr.ErreurSimu",
        "A refused input or a run that cannot be made: the message is the system's own text, "
        ".identifiant its identifier (simu_Qr:x_max, ...).",
        PyExc_ValueError, nullptr));
    const py::tuple bases = py::make_tuple(erreur, py::reinterpret_borrow<py::object>(PyExc_TypeError));
    const py::object erreur_type = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "simu_qr.ErreurTypeSimu", "An input that is not an array of real numbers (identifier simu_Qr:classe).",
        bases.ptr(), nullptr));
    const py::object avertissement = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "simu_qr.AvertissementConvergence",
        "The law's parameters make convergence doubtful; the run goes on.", PyExc_RuntimeWarning,
        nullptr));
    if (!erreur || !erreur_type || !avertissement) throw py::error_already_set();
    erreur.attr("identifiant") = py::none();
    erreur_type.attr("identifiant") = identifiant_classe;
    avertissement.attr("identifiant") = messages::convergence.identifiant;
    classes = {erreur.inc_ref(), erreur_type.inc_ref(), avertissement.inc_ref()};
    m.attr("ErreurSimu") = erreur;
    m.attr("ErreurTypeSimu") = erreur_type;
    m.attr("AvertissementConvergence") = avertissement;

    m.def("simulation", &simulation, py::arg("entrees"), py::arg("threads"), py::arg("avertir"),
          py::arg("niveau"), py::arg("debut") = 0, py::arg("fin") = 0,
          "One run from the nine inputs: (field, word, summary). The field is (ny, nx), Fortran order; "
          "with fin > 0 only the columns [debut, fin).");
    m.def("theorie", &theorie_python, py::arg("entrees"), py::arg("q"), py::arg("avertir"),
          py::arg("niveau"), "The model's predictions for the checked inputs; runs nothing.");
    m.def("moments_boites", &boites_python, py::arg("entrees"), py::arg("q"), py::arg("cotes"),
          "E[(mean of Q over b x b nodes)^q] for q = 1, 2 at each side b, for the run's number of draws.");
    m.def("deux_points", &deux_points_python, py::arg("entrees"), py::arg("hx"), py::arg("hy"),
          "(E[Q(u) Q(u + h)], Cov[log Q(u), log Q(u + h)]) at each h = (hx, hy), in the domain's units.");
    m.def("grille", &grille_python, py::arg("entrees"), py::arg("avertir"), py::arg("niveau"),
          "The checks and the sizes of a run, without running it.");
    m.def("ensemble", &ensemble, py::arg("entrees"), py::arg("graines"), py::arg("threads"),
          py::arg("memoire"), py::arg("avertir"), py::arg("niveau"),
          "One run per seed into one (N, ny, nx) array.");
    m.def(
        "graines",
        [](const py::handle& graines) {
            const std::vector<graine_t> g = graines_de(graines);
            return py::array_t<std::uint64_t>(static_cast<py::ssize_t>(g.size()), g.data());
        },
        py::arg("graines"), "The seeds as the runs take them, checked like the ninth input.");
    m.def(
        "plan_ensemble",
        [](indice n, indice threads, double octets_par_realisation, double octets) {
            const plan_ensemble plan = planifier(n, threads, octets_par_realisation, octets);
            py::list threads_place;
            for (indice t : plan.threads_place) threads_place.append(t);
            return py::make_tuple(plan.en_vol, threads_place);
        },
        py::arg("n"), py::arg("threads"), py::arg("octets_par_realisation"), py::arg("octets"),
        "(realisations at once, threads of each place) for n realisations.");
    m.def(
        "octets_realisation",
        [](const py::sequence& entrees) {
            const parametres_simulation p = verifier(entrees, false, 1);
            return octets_hors_champ(ou_lever([&] { return dimensions(p); }));
        },
        py::arg("entrees"), "Scratch bytes one realisation of these inputs needs beside its field.");
}
