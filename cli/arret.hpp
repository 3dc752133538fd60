#pragma once

namespace simu_qr {

// Ctrl-C only raises a flag; the run sees it through its observer and the
// writers between blocks, so that everything is released and no file is left
// half-written.
void installer_arret_sur_sigint();

// A stop asked by Ctrl-C or, in an ensemble, by a realisation that failed.
void demander_arret();
bool arret_demande_global();
// Throws the interruption error when a stop is asked.
void verifier_arret();

}  // namespace simu_qr
