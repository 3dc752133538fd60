// Prints what this process was given: its CPUs, then its bytes of memory.
#include <cstdio>

#include "synthese/ressources.hpp"

int main() {
    std::printf("%td %.17g\n", simu_qr::coeurs_disponibles(), simu_qr::memoire_disponible());
}
