#pragma once

namespace simu_qr {

// Descriptors 0 to 2 that the caller left closed go to /dev/null, so that no
// file the program opens can become its standard output.
void ouvrir_descripteurs_standard();

// SIGINT, SIGTERM and SIGHUP only raise a flag; the run sees it through its
// observer and the writers between blocks, so that everything is released
// and no file is left half-written. SIGPIPE and SIGXFSZ are ignored: a
// closed pipe or a file-size limit becomes an ordinary write error.
void installer_signaux();

// A stop asked by a signal or, in an ensemble, by a realisation that failed.
void demander_arret();
bool arret_demande_global();
// Throws the interruption error when a stop is asked.
void verifier_arret();

// 128 + the signal that asked for the stop, as shells report a process
// ended by it; 130 (SIGINT) when no signal was received.
int statut_interruption();

}  // namespace simu_qr
