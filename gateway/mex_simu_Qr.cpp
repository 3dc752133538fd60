// The extension's entry point: the host's arrays as plain views, the checks
// and the run of the core, and every failure turned into one host error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "mex.h"
#if defined(HAVE_OCTAVE)
#include "quit.h"
#else
extern "C" bool utIsInterruptPending(void);
#endif

#include "hotes/plafond_threads.hpp"
#include "hotes/verification_entrees.hpp"
#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"
#include "synthese/simulation.hpp"

namespace {

using namespace simu_qr;

classe_tableau classe_de(const mxArray* a) {
    switch (mxGetClassID(a)) {
        case mxDOUBLE_CLASS: return classe_tableau::double_;
        case mxSINGLE_CLASS: return classe_tableau::single_;
        case mxINT8_CLASS: return classe_tableau::int8;
        case mxUINT8_CLASS: return classe_tableau::uint8;
        case mxINT16_CLASS: return classe_tableau::int16;
        case mxUINT16_CLASS: return classe_tableau::uint16;
        case mxINT32_CLASS: return classe_tableau::int32;
        case mxUINT32_CLASS: return classe_tableau::uint32;
        case mxINT64_CLASS: return classe_tableau::int64;
        case mxUINT64_CLASS: return classe_tableau::uint64;
        case mxLOGICAL_CLASS: return classe_tableau::logique;
        default: return classe_tableau::autre;
    }
}

vue_tableau vue_de(const mxArray* a) {
    vue_tableau v;
    v.m = mxGetM(a);
    v.n = mxGetN(a);
    v.classe = classe_de(a);
    v.complexe = mxIsComplex(a);
    v.creux = mxIsSparse(a);
    // Refused arrays are never read, so their storage is not asked for.
    if (!v.complexe && !v.creux && v.classe != classe_tableau::autre) v.donnees = mxGetData(a);
    return v;
}

// Output 1 is ny rows by nx columns: the host's column order is the field's
// i·ny + j, so node (i, j) is element (j+1, i+1).
class sorties_hote : public sorties {
public:
    explicit sorties_hote(mxArray** plhs) : plhs_(plhs) {}

    zones_sorties allocation_sorties(indice nx, indice ny) override {
        plhs_[0] = mxCreateDoubleMatrix(static_cast<mwSize>(ny), static_cast<mwSize>(nx), mxREAL);
        double* const champ = mxGetPr(plhs_[0]);
        plhs_[1] = mxCreateDoubleMatrix(1, 1, mxREAL);
        return {champ, mxGetPr(plhs_[1])};
    }

private:
    mxArray** plhs_;
};

// Ctrl-C: the core asks between blocks and stops with every scratch array
// released.
class observateur_hote : public observateur {
public:
    bool arret_demande() override {
#if defined(HAVE_OCTAVE)
        return octave_interrupt_state > 0;
#else
        return utIsInterruptPending();
#endif
    }
};

indice threads_demandes() {
    return threads_environnement(std::getenv("SIMU_QR_THREADS"), plafond_threads());
}

void avertir(const message& m) { mexWarnMsgIdAndTxt(m.identifiant, "%s", m.texte); }

struct echec {
    char identifiant[128];
    char texte[1024];

    void copier(const char* id, const char* t) {
        std::snprintf(identifiant, sizeof identifiant, "%s", id);
        std::snprintf(texte, sizeof texte, "%s", t);
    }
};

// Every C++ object of a call lives here; false when the call failed, with the
// failure copied into e.
bool executer(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], echec& e) noexcept {
    try {
        vue_tableau vues[9];
        for (int k = 0; k < nrhs && k < 9; ++k) vues[k] = vue_de(prhs[k]);
        const parametres_simulation p = verification_entrees(nlhs, nrhs, vues, avertir);
        sorties_hote s(plhs);
        observateur_hote obs;
        simulation_Qr(p, s, options_simulation{&obs, threads_demandes()});
        return true;
    } catch (const erreur_simu& err) {
        e.copier(err.identifiant().c_str(), err.what());
    } catch (const std::bad_alloc&) {
        e.copier(messages::memoire.identifiant, messages::memoire.texte);
#if defined(HAVE_OCTAVE)
    } catch (const octave::execution_exception& err) {
        // A host error raised inside the call: a warning turned into an error
        // keeps its identifier; without one, it is an output that could not
        // be created. Its text loses the function's name that Octave has
        // already put before it.
        const std::string prefixe = std::string(mexFunctionName()) + ": ";
        const std::string texte = err.message(), id = err.identifier();
        e.copier(id.empty() ? messages::memoire.identifiant : id.c_str(),
                 texte.compare(0, prefixe.size(), prefixe) == 0 ? texte.c_str() + prefixe.size()
                                                                : texte.c_str());
#endif
    } catch (const std::exception& err) {
        e.copier(messages::interne.identifiant, err.what());
    } catch (...) {
        e.copier(messages::interne.identifiant, messages::interne.texte);
    }
    return false;
}

}  // namespace

// The host finds the entry point by name, even when the rest is hidden.
#if defined(__GNUC__)
#define EXPORTE __attribute__((visibility("default")))
#else
#define EXPORTE
#endif

extern "C" EXPORTE void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    echec e;
    if (executer(nlhs, plhs, nrhs, prhs, e)) return;
    mexErrMsgIdAndTxt(e.identifiant, "%s", e.texte);
}
