// The compiled half of the Python package: numpy arrays as plain views, the
// checks shared with the extension, then the core with the GIL released; the
// field handed to numpy without a copy, and every failure raised once.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hotes/catalogue.hpp"
#include "hotes/ensemble.hpp"
#include "hotes/options.hpp"
#include "hotes/provenance.hpp"
#include "hotes/verification_entrees.hpp"
#include "theorie/theorie.hpp"
#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/lois.hpp"
#include "synthese/messages.hpp"
#include "synthese/plateforme.hpp"
#include "synthese/ressources.hpp"
#include "synthese/simulation.hpp"

namespace py = pybind11;
using namespace simu_qr;

namespace {

// The package's exception and warning classes, created at import and kept
// for the life of the process.
struct classes_python {
    py::handle erreur;       // ErreurSimu(ValueError)
    py::handle erreur_type;  // ErreurTypeSimu(ErreurSimu, TypeError): values of the wrong type
    py::handle avertissement;
    py::handle avertissement_graines;
} classes;

// An input that is no array of numbers, or an argument of the wrong type
// (type), is also a TypeError.
[[noreturn]] void lever(const erreur_simu& e, bool type = false) {
    const bool de_type = type || e.identifiant() == messages::classe.identifiant;
    const py::handle classe = de_type ? classes.erreur_type : classes.erreur;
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

graine_t graine_stricte(const py::handle& o, const std::string& nom, const py::handle& montre);
inline graine_t graine_stricte(const py::handle& o, const std::string& nom) { return graine_stricte(o, nom, o); }

// The nine inputs checked as the extension checks them. With graine_a_part
// (the keyword functions), the seed is read after the other eight by
// graine_stricte, and seed 0 is the clock's second, taken here so that the
// caller can tell which it was.
parametres_simulation verifier(const py::sequence& entrees, bool avertir, int niveau,
                               bool graine_a_part = false) {
    const int n = static_cast<int>(entrees.size());
    vue_tableau vues[9];
    for (int k = 0; k < n && k < 9; ++k) vues[k] = vue_de(entrees[static_cast<std::size_t>(k)]);
    const double une = 1.0;
    if (graine_a_part && n == 9) vues[8] = vue_tableau{1, 1, classe_tableau::double_, false, false, &une};
    parametres_simulation p =
        ou_lever([&] { return verification_entrees(2, n, vues, avertisseur(avertir, niveau)); });
    if (graine_a_part) {
        p.graine = graine_stricte(entrees[8], "graine");
        if (p.graine == 0) p.graine = static_cast<graine_t>(std::time(nullptr));
    }
    return p;
}

// The one place that meets the core's output interface: a run's field in
// storage of its own, handed to numpy at the end without a copy, or in a
// slice of an ensemble's array.
class sortie_numpy : public sorties {
public:
    sortie_numpy() = default;
    sortie_numpy(double* tranche, double octets) : tranche_(tranche), octets_tranche_(octets) {}

    zones_sorties allocation_sorties(indice nx, indice ny) override {
        if (!tranche_) return propre_.allocation_sorties(nx, ny);
        return {tranche_, &mot_tranche_};
    }

    double mot() const { return tranche_ ? mot_tranche_ : propre_.mot; }
    double octets_reserves() const override { return tranche_ ? octets_tranche_ : 0.0; }

    // (ny, nx) in Fortran order: element [j, i] is node (i, j) at i·ny + j.
    py::array_t<double> tableau() {
        const py::ssize_t nx = propre_.nx, ny = propre_.ny;
        double* const champ = propre_.champ.release();
        py::capsule proprietaire(champ, [](void* p) { delete[] static_cast<double*>(p); });
        return py::array_t<double>({ny, nx}, {py::ssize_t{8}, 8 * ny}, champ, proprietaire);
    }

private:
    sorties_memoire propre_;
    double* tranche_ = nullptr;
    double octets_tranche_ = 0.0;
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
    d["graine"] = static_cast<std::uint64_t>(p.graine);
    d["threads"] = b.threads;
    return d;
}

// How a field was made, from the record every writer uses: the same names,
// numbers as floats (a row as a list), the seed as an int.
py::dict provenance_python(const provenance& o) {
    py::dict d;
    for (const champ_provenance& c : champs_provenance(o)) {
        if (c.g == champ_provenance::genre::entier)
            d[c.nom] = c.entier;
        else if (c.g == champ_provenance::genre::booleen)
            d[c.nom] = c.entier != 0;
        else if (c.g == champ_provenance::genre::texte)
            d[c.nom] = c.texte;
        else if (c.reels.size() == 1)
            d[c.nom] = c.reels[0];
        else
            d[c.nom] = py::cast(c.reels);
    }
    return d;
}

// What a field is made of beyond the nine inputs: a torus, a mean-one
// field (divided by its exact E[Q]); and the provenance that says so.
struct forme_champ {
    bool periodique = false;
    bool moyenne = false;
    double diviseur = 1.0;

    forme_champ(const parametres_simulation& p, bool periodique_, const std::string& normalisation)
        : periodique(periodique_), moyenne(ou_lever([&] { return normalisation_moyenne("normalisation", normalisation); })) {
        ou_lever([&] { return dimensions(p, periodique); });
        if (moyenne) diviseur = ou_lever([&] { return esperance_champ(p, periodique); });
    }

    options_simulation options(observateur* obs, indice threads, bande_colonnes b = {}) const {
        options_simulation o{obs, threads, b};
        o.periodique = periodique;
        o.diviseur = diviseur;
        return o;
    }
    provenance origine(const parametres_simulation& p, double mot, bande_colonnes b = {}) const {
        return {p, mot, b, periodique, moyenne, diviseur};
    }
};

// A run's kept pulses in draw order, kept to be handed to numpy as records
// (x, y, taille, the turned square's orientation, W).
class catalogue_python : public catalogue_impulsions {
public:
    explicit catalogue_python(bool orientation) : orientation_(orientation) {}
    void debut(indice n) override {
        valeurs_.reserve(static_cast<std::size_t>(n) * champs_catalogue(orientation_).size());
    }
    void lot(const impulsion* p, const double* W, const double* theta, indice m) override {
        ajouter_enregistrements(valeurs_, p, W, theta, m);
    }
    py::array tableau() const {
        py::list champs;
        for (const char* nom : champs_catalogue(orientation_)) champs.append(py::make_tuple(nom, "<f8"));
        const py::module_ numpy = py::module_::import("numpy");
        const std::size_t n = valeurs_.size() / champs_catalogue(orientation_).size();
        py::array a = numpy.attr("empty")(static_cast<py::ssize_t>(n), numpy.attr("dtype")(champs));
        std::memcpy(a.mutable_data(), valeurs_.data(), valeurs_.size() * sizeof(double));
        return a;
    }

private:
    bool orientation_;
    std::vector<double> valeurs_;
};

// Columns [debut, fin) alone; fin 0: up to the last column. graine_a_part
// for the keyword functions (verifier). The catalogue, when asked for,
// comes last, else None.
py::tuple simulation(const py::sequence& entrees, indice threads, bool avertir, int niveau, indice debut,
                     indice fin, bool graine_a_part, bool periodique, const std::string& normalisation,
                     bool catalogue) {
    const parametres_simulation p = verifier(entrees, avertir, niveau, graine_a_part);
    const forme_champ forme(p, periodique, normalisation);
    sortie_numpy sortie;
    observateur_python obs;
    catalogue_python impulsions(p.motif == 1 && p.angle == 1);
    options_simulation o = forme.options(&obs, threads, {debut, fin});
    if (catalogue) o.catalogue = &impulsions;
    const bilan_simulation b = executer(obs, [&] { return simulation_Qr(p, sortie, o); });
    return py::make_tuple(sortie.tableau(), sortie.mot(), bilan_python(b, p),
                          provenance_python(forme.origine(p, sortie.mot(), {debut, fin})),
                          catalogue ? py::object(impulsions.tableau()) : py::none());
}

py::dict grille_python(const py::sequence& entrees, bool avertir, int niveau, bool graine_a_part, bool periodique,
                       const std::string& normalisation) {
    const parametres_simulation p = verifier(entrees, avertir, niveau, graine_a_part);
    const forme_champ forme(p, periodique, normalisation);
    py::dict d = bilan_python(bilan_simulation{dimensions(p, periodique), 0, 0}, p);
    py::dict origine = provenance_python(forme.origine(p, 0.0));
    origine.attr("pop")("mot");  // not known before the run
    d["provenance"] = origine;
    return d;
}

// The model's predictions under the names of simu_qr --theorie's lines, read
// back from those very lines so that both give the same keys and bits
// (%.17g reads back exactly); and the orders' values again keyed by the
// order itself, 'K', 'K_tilde' and 'moment_fini'.
// normalisation is checked here, the field over its E[Q] made on the Python side.
py::dict theorie_python(const py::sequence& entrees, const std::vector<double>& ordres, bool avertir,
                        int niveau, bool periodique, const std::string& normalisation) {
    const parametres_simulation p = verifier(entrees, avertir, niveau);
    ou_lever([&] { return normalisation_moyenne("normalisation", normalisation); });
    const theorie_champ t = ou_lever([&] { return theorie(p, ordres, periodique); });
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
std::vector<double> boites_python(const py::sequence& entrees, int q, const std::vector<indice>& cotes,
                                  bool periodique) {
    const parametres_simulation p = verifier(entrees, false, 1);
    return ou_lever([&] {
        py::gil_scoped_release libre;
        return moments_boites_attendus(p, q, cotes, periodique);
    });
}

// E[Q(u) Q(u + h)] and Cov[log Q(u), log Q(u + h)] at each h = (hx, hy).
py::tuple deux_points_python(const py::sequence& entrees, const std::vector<double>& hx,
                             const std::vector<double>& hy, bool periodique) {
    const parametres_simulation p = verifier(entrees, false, 1);
    std::vector<decalage> h;
    for (std::size_t k = 0; k < hx.size() && k < hy.size(); ++k) h.push_back({hx[k], hy[k]});
    const auto calculer = [&] {
        py::gil_scoped_release libre;
        return std::make_pair(deux_points_Q(p, h, periodique), covariance_log_Q(p, h, periodique));
    };
    const auto v = ou_lever(calculer);
    return py::make_tuple(v.first, v.second);
}

// ---- Seeds, counts and ensembles ----

// A seed of the keyword functions: a whole number from 0 to 2^64 - 1, read
// exactly from a Python int, a float or element 0 of an array of numbers;
// other values are refused as the extension refuses its ninth input. A
// refusal shows montre.
graine_t graine_stricte(const py::handle& o, const std::string& nom, const py::handle& montre) {
    const auto refus = [&] { lever(refus_graine(nom, py::repr(montre).cast<std::string>())); };
    if (py::isinstance<py::int_>(o)) {
        const unsigned long long g = PyLong_AsUnsignedLongLong(o.ptr());
        if (g == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            refus();
        }
        return static_cast<graine_t>(g);
    }
    if (py::isinstance<py::float_>(o)) {
        graine_t g;
        if (!graine_entiere(o.cast<double>(), g)) refus();
        return g;
    }
    // Arrays, and numpy's scalars as arrays of one.
    const py::array a = py::isinstance<py::array>(o) || !PyObject_HasAttrString(o.ptr(), "dtype")
                            ? py::reinterpret_borrow<py::object>(o)
                            : py::array::ensure(o);
    const vue_tableau v = vue_de(a ? py::handle(a) : o);
    const graine_t g = ou_lever([&] { return lecture_graine(v); });  // the class and empty refusals
    graine_t entiere;
    if (!graine_entiere(element_reel(v, 0), entiere) && v.classe != classe_tableau::uint64) refus();
    return g;
}

// The seeds of an ensemble: a range, kept as one (start, step, count), or
// the elements of a one-dimensional array, each read as graine_stricte
// reads one; checked once, with the GIL, and then read without it.
class suite_graines {
public:
    explicit suite_graines(const py::handle& graines) {
        if (PyRange_Check(graines.ptr())) {
            n_ = py::len(graines);
            if (n_ == 0) return;
            // Every seed lies between the first and the last.
            debut_ = graine_stricte(graines[py::int_(0)], "graines");
            graine_stricte(graines[py::int_(-1)], "graines");
            // The step modulo 2^64: the seeds, in range, come out exact.
            pas_ = static_cast<graine_t>(PyLong_AsUnsignedLongLongMask(graines.attr("step").ptr()));
            if (graines.attr("__contains__")(0).cast<bool>()) zero_ = graines.attr("index")(0).cast<indice>();
            return;
        }
        const bool tableau = py::isinstance<py::array>(graines);
        if (!tableau || py::reinterpret_borrow<py::array>(graines).ndim() != 1)
            lever(erreur_argument("graines: a sequence of seeds is expected, not " +
                                  (tableau ? "an array of shape " + py::str(graines.attr("shape")).cast<std::string>()
                                           : py::repr(graines).cast<std::string>())),
                  true);
        const auto a = py::reinterpret_borrow<py::array>(graines);
        n_ = static_cast<indice>(a.shape(0));
        // Numbers in the array's own storage; any other objects (ints beyond
        // 64 bits, strings) read one by one, refused as a single seed is.
        if (a.dtype().kind() == 'O') {
            for (indice k = 0; k < n_; ++k) valeurs_.push_back(graine_stricte(a[py::int_(k)], "graines"));
        } else {
            vue_ = vue_de(a);
            taille_element_ = static_cast<std::size_t>(a.itemsize());
            for (indice k = 0; k < n_; ++k)
                graine_stricte(a[py::slice(k, k + 1, 1)], "graines", a[py::int_(k)]);
        }
        for (indice k = 0; k < n_ && zero_ < 0; ++k)
            if ((*this)(k) == 0) zero_ = k;
    }

    indice taille() const { return n_; }

    graine_t operator()(indice k) const {
        if (!valeurs_.empty()) return valeurs_[static_cast<std::size_t>(k)];
        if (vue_.donnees) {
            vue_tableau un = vue_;
            un.m = un.n = 1;
            un.donnees = static_cast<const unsigned char*>(vue_.donnees) + static_cast<std::size_t>(k) * taille_element_;
            return lecture_graine(un);
        }
        return static_cast<graine_t>(debut_ + static_cast<graine_t>(k) * pas_);
    }

    // Seed 0 takes the clock, which realisations cannot share.
    void refuser_zero() const {
        if (zero_ >= 0)
            lever(erreur_argument("graines: seed 0 (at position " + std::to_string(zero_) +
                                  ") would take the clock; an ensemble needs seeds from 1 on"));
    }

    // Two seeds equal modulo 2^32, the generator's seed, give the same field.
    bool memes_mots(graine_t& a, graine_t& b) const {
        if (n_ < 2) return false;
        if (!vue_.donnees && valeurs_.empty()) {
            // k·step ≡ 0 (mod 2^32) first at k = 2^32 / gcd(step, 2^32).
            const std::uint64_t bas = static_cast<std::uint64_t>(pas_) & 0xffffffffu;
            const std::uint64_t periode = bas == 0 ? 1 : (std::uint64_t{1} << 32) >> premier_bit(bas);
            if (static_cast<std::uint64_t>(n_) <= periode) return false;
            a = (*this)(0);
            b = (*this)(static_cast<indice>(periode));
            return true;
        }
        std::vector<std::pair<std::uint32_t, indice>> mots;
        mots.reserve(static_cast<std::size_t>(n_));
        for (indice k = 0; k < n_; ++k) mots.emplace_back(static_cast<std::uint32_t>((*this)(k)), k);
        std::sort(mots.begin(), mots.end());
        for (std::size_t q = 1; q < mots.size(); ++q)
            if (mots[q].first == mots[q - 1].first) {
                a = (*this)(std::min(mots[q - 1].second, mots[q].second));
                b = (*this)(std::max(mots[q - 1].second, mots[q].second));
                return true;
            }
        return false;
    }

private:
    indice n_ = 0;
    graine_t debut_ = 0, pas_ = 0;
    vue_tableau vue_{};
    std::size_t taille_element_ = 0;
    std::vector<graine_t> valeurs_;
    indice zero_ = -1;
};

// The seeds of an ensemble, once the nine inputs are checked: none may take
// the clock, and two that make the same field are warned of.
suite_graines verifier_graines(const py::handle& graines_python, bool avertir, int niveau) {
    suite_graines graines(graines_python);
    graines.refuser_zero();
    graine_t a, b;
    if (avertir && graines.memes_mots(a, b) &&
        PyErr_WarnEx(classes.avertissement_graines.ptr(), texte_graines_egales(a, b).c_str(), niveau) < 0)
        throw py::error_already_set();
    return graines;
}

// Realisations computed several at once, sharing the cores: the calling
// thread asks for Ctrl-C while the places work. The fields, and each one's
// generator word.
py::tuple ensemble(const py::sequence& entrees, const py::handle& graines_python, indice threads,
                   double memoire, bool avertir, int niveau, bool periodique, const std::string& normalisation,
                   bool catalogue) {
    const parametres_simulation p = verifier(entrees, avertir, niveau);
    const forme_champ forme(p, periodique, normalisation);
    const suite_graines graines = verifier_graines(graines_python, avertir, niveau);
    const indice n = graines.taille();
    const dimensions_simulation d = ou_lever([&] { return dimensions(p, periodique); });
    const indice noeuds = d.nx * d.ny;
    // At most memoire bytes (0: what the job has), the array of every field
    // included, and room for at least one realisation's scratch.
    const memoire_job m = memoire_du_job();
    const double champs = static_cast<double>(n) * static_cast<double>(noeuds) * 8.0;
    const double octets = (memoire > 0.0 ? std::min(memoire, m.octets) : m.octets) - champs;
    const double adresses = m.adresses - champs;
    const indice n_threads = threads_effectifs(threads);
    const besoin_realisation besoin = besoin_de(d, d.nx, false, true);
    if (n > 0 && !realisation_tenable(n_threads, besoin, octets, adresses))
        lever(refus_memoire(champs + besoin.octets, octets + champs));
    const plan_ensemble plan = planifier(n, n_threads, besoin, octets, adresses);

    std::unique_ptr<double[]> tableau(
        new (std::nothrow) double[static_cast<std::size_t>(std::max<indice>(1, n * noeuds))]);
    if (!tableau) lever(erreur_simu(messages::memoire));
    std::vector<double> mots(static_cast<std::size_t>(n));
    std::vector<catalogue_python> catalogues(catalogue ? static_cast<std::size_t>(n) : 0,
                                             catalogue_python(d.noyau == 1));
    observateur_python obs;
    const realisation_ensemble realiser = [&](indice k, indice t, observateur& drapeau) {
        parametres_simulation pk = p;
        pk.graine = graines(k);
        sortie_numpy tranche(tableau.get() + k * noeuds, static_cast<double>(noeuds) * sizeof(double));
        options_simulation o = forme.options(&drapeau, t);
        if (catalogue) o.catalogue = &catalogues[static_cast<std::size_t>(k)];
        simulation_Qr(pk, tranche, o);
        mots[static_cast<std::size_t>(k)] = tranche.mot();
    };
    executer(obs, [&] { executer_ensemble(n, plan, realiser, &obs); });

    // Slice k in the core's own order: (n, ny, nx), each slice Fortran-ordered.
    double* const donnees = tableau.release();
    py::capsule proprietaire(donnees, [](void* q) { delete[] static_cast<double*>(q); });
    const py::ssize_t nx = d.nx, ny = d.ny;
    py::list tableaux_catalogue;
    for (const catalogue_python& c : catalogues) tableaux_catalogue.append(c.tableau());
    return py::make_tuple(py::array_t<double>({static_cast<py::ssize_t>(n), ny, nx},
                                              {8 * nx * ny, py::ssize_t{8}, 8 * ny}, donnees, proprietaire),
                          py::array_t<double>(static_cast<py::ssize_t>(n), mots.data()),
                          catalogue ? py::object(tableaux_catalogue) : py::none());
}

py::dict option_python(const option_hote& o) {
    static const char* const genres[] = {"reel", "code", "graine", "compte", "drapeau", "choix"};
    py::dict d;
    d["nom"] = o.nom;
    d["nom_cli"] = o.nom_cli;
    d["genre"] = genres[static_cast<int>(o.genre)];
    d["defaut"] = o.defaut;
    d["aide"] = o.aide;
    return d;
}

}  // namespace

PYBIND11_MODULE(_simu_qr, m) {
    m.doc() = "simu_qr's compiled core; use the functions of the package simu_qr.";
    m.attr("__version__") = version_simu_qr;
    const py::object erreur = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "simu_qr.ErreurSimu",
        "A refused input or a run that cannot be made: the message is the system's own text, "
        ".identifiant its identifier (simu_Qr:x_max, ...).",
        PyExc_ValueError, nullptr));
    const py::tuple bases = py::make_tuple(erreur, py::reinterpret_borrow<py::object>(PyExc_TypeError));
    const py::object erreur_type = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "simu_qr.ErreurTypeSimu",
        "A value of the wrong type: an input that is not an array of real numbers (identifier "
        "simu_Qr:classe), or an argument that is not a count or a number (simu_Qr:argument).",
        bases.ptr(), nullptr));
    const py::object avertissement = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "simu_qr.AvertissementConvergence",
        "The law's parameters make convergence doubtful; the run goes on.", PyExc_RuntimeWarning,
        nullptr));
    const py::object avertissement_graines = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "simu_qr.AvertissementGraines",
        "Seeds of one ensemble equal modulo 2^32, which give the same field; the run goes on.",
        PyExc_UserWarning, nullptr));
    if (!erreur || !erreur_type || !avertissement || !avertissement_graines) throw py::error_already_set();
    erreur.attr("identifiant") = py::none();
    erreur_type.attr("identifiant") = messages::classe.identifiant;
    avertissement.attr("identifiant") = messages::convergence.identifiant;
    avertissement_graines.attr("identifiant") = identifiant_graines_egales;
    classes = {erreur.inc_ref(), erreur_type.inc_ref(), avertissement.inc_ref(), avertissement_graines.inc_ref()};
    m.attr("ErreurSimu") = erreur;
    m.attr("ErreurTypeSimu") = erreur_type;
    m.attr("AvertissementConvergence") = avertissement;
    m.attr("AvertissementGraines") = avertissement_graines;
    m.attr("IDENTIFIANT_ARGUMENT") = identifiant_argument;

    m.def("simulation", &simulation, py::arg("entrees"), py::arg("threads"), py::arg("avertir"),
          py::arg("niveau"), py::arg("debut") = 0, py::arg("fin") = 0, py::arg("graine_a_part") = false,
          py::arg("periodique") = false, py::arg("normalisation") = "aucune", py::arg("catalogue") = false,
          "One run from the nine inputs: (field, word, summary, provenance, catalogue or None). The field "
          "is (ny, nx), Fortran order; with fin > 0 only the columns [debut, fin); graine_a_part: the "
          "seed read strictly, after the others.");
    m.def(
        "options",
        [] {
            py::list l;
            for (const option_hote& o : options_entrees) l.append(option_python(o));
            for (const option_hote* o : {&option_threads, &option_periodique, &option_normalisation})
                l.append(option_python(*o));
            return l;
        },
        "The options shared with the command line: name, option, kind, default, help.");
    m.def(
        "compte",
        [](const std::string& nom, const std::string& texte, indice bas, indice haut) {
            return ou_lever([&] { return compte_du_texte(nom, texte, bas, haut); });
        },
        py::arg("nom"), py::arg("texte"), py::arg("bas"), py::arg("haut"),
        "A count written in digits, from bas to haut, refused naming the argument as the command line does.");
    m.def(
        "threads",
        [](const std::string& nom, const std::string& texte) {
            return ou_lever([&] { return threads_du_texte(nom, texte); });
        },
        py::arg("nom"), py::arg("texte"), "A thread count, 0 (every core) to the ceiling.");
    m.def("theorie", &theorie_python, py::arg("entrees"), py::arg("q"), py::arg("avertir"),
          py::arg("niveau"), py::arg("periodique") = false, py::arg("normalisation") = "aucune",
          "The model's predictions for the checked inputs, on a torus with periodique; runs nothing.");
    m.def("moments_boites", &boites_python, py::arg("entrees"), py::arg("q"), py::arg("cotes"),
          py::arg("periodique") = false,
          "E[(mean of Q over b x b nodes)^q] for q = 1, 2 at each side b, for the run's number of draws.");
    m.def("deux_points", &deux_points_python, py::arg("entrees"), py::arg("hx"), py::arg("hy"),
          py::arg("periodique") = false,
          "(E[Q(u) Q(u + h)], Cov[log Q(u), log Q(u + h)]) at each h = (hx, hy), in the domain's units.");
    m.def("grille", &grille_python, py::arg("entrees"), py::arg("avertir"), py::arg("niveau"),
          py::arg("graine_a_part") = false, py::arg("periodique") = false, py::arg("normalisation") = "aucune",
          "The checks and the sizes of a run, without running it; with graine_a_part, the seed "
          "read strictly and the clock's taken for 0.");
    m.def(
        "verifier_graines",
        [](const py::handle& graines, bool avertir, int niveau) { return verifier_graines(graines, avertir, niveau).taille(); },
        py::arg("graines"), py::arg("avertir"), py::arg("niveau"),
        "The seeds of an ensemble checked as ensemble() checks them; their count.");
    m.def("ensemble", &ensemble, py::arg("entrees"), py::arg("graines"), py::arg("threads"),
          py::arg("memoire"), py::arg("avertir"), py::arg("niveau"), py::arg("periodique") = false,
          py::arg("normalisation") = "aucune", py::arg("catalogue") = false,
          "One run per seed into one (N, ny, nx) array: (fields, their generator words, their "
          "catalogues or None).");
    m.def(
        "plan_ensemble",
        [](indice n, indice threads, double octets_par_realisation, double octets) {
            const plan_ensemble plan = planifier(n, threads, {octets_par_realisation, octets_par_realisation}, octets,
                                                 std::numeric_limits<double>::infinity());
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
