#include "synthese/plateforme.hpp"

#include <cstdint>
#include <limits>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace simu_qr {

double memoire_physique() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long taille_page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && taille_page > 0)
        return static_cast<double>(pages) * static_cast<double>(taille_page);
#endif
    return std::numeric_limits<double>::infinity();
}

void grandes_pages(void* debut, std::size_t octets) {
#if defined(MADV_HUGEPAGE)
    // Whole 2 MiB pages within the storage: at most one page of slack.
    constexpr std::uintptr_t page = std::uintptr_t{1} << 21;
    const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(debut) + page - 1) & ~(page - 1);
    const std::uintptr_t z = (reinterpret_cast<std::uintptr_t>(debut) + octets) & ~(page - 1);
    if (z > a) madvise(reinterpret_cast<void*>(a), z - a, MADV_HUGEPAGE);
#else
    (void)debut;
    (void)octets;
#endif
}

}  // namespace simu_qr
