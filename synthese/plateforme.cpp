/*
 * Tunes memory through mallopt and madvise and runs threads over pthreads or std::thread. What
 * madvise returns is ignored, so a refused hint changes speed, not results, whereas a thread that
 * cannot start throws. Each fil owns a heap block that its thread works from, and its destructor
 * joins before that block is freed.
 */
#include "synthese/plateforme.hpp"

#include <cstdint>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#define SIMU_QR_PTHREAD 1
#else
#include <thread>
#endif

namespace simu_qr {

bool un_seul_tas() {
#if defined(M_ARENA_MAX)
    return mallopt(M_ARENA_MAX, 1) == 1;
#else
    return false;
#endif
}

void grandes_pages(void* debut, std::size_t octets) {
#if defined(MADV_HUGEPAGE)
    // Whole 2 MiB pages within the storage: at most one page of slack.
    constexpr std::uintptr_t page = std::uintptr_t{1} << 21;
    // Start rounds up and end rounds down: 6 MiB from address 3 MiB gives a = 4 MiB and z = 8 MiB.
    const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(debut) + page - 1) & ~(page - 1);
    const std::uintptr_t z = (reinterpret_cast<std::uintptr_t>(debut) + octets) & ~(page - 1);
    // Without a whole page inside, z - a could wrap round to a huge length.
    if (z > a) madvise(reinterpret_cast<void*>(a), z - a, MADV_HUGEPAGE);
#else
    (void)debut;
    (void)octets;
#endif
}

void preparer_ecriture(void* debut, std::size_t octets) {
#if defined(MADV_POPULATE_WRITE)
    madvise(debut, octets, MADV_POPULATE_WRITE);  // refused by older kernels: nothing lost
#else
    (void)debut;
    (void)octets;
#endif
}

void detacher_pages(void* debut, std::size_t octets) {
#if defined(MADV_DONTNEED)
    // Private anonymous memory would lose its contents here, so the range must be a shared file
    // mapping.
    madvise(debut, octets, MADV_DONTNEED);
#else
    (void)debut;
    (void)octets;
#endif
}

#if defined(SIMU_QR_PTHREAD)

// Tasks keep a few pages of locals; sanitizers' frames are larger.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::size_t pile_fil = std::size_t{8} << 20;
#else
constexpr std::size_t pile_fil = std::size_t{1} << 20;
#endif

struct fil::systeme {
    pthread_t id;
    void (*corps)(void*);
    void* argument;
};

fil::fil(void (*corps)(void*), void* argument) : fil(corps, argument, pile_fil) {}

fil::fil(void (*corps)(void*), void* argument, std::size_t pile) : s_(new systeme{{}, corps, argument}) {
    pthread_attr_t attributs;
    int e = pthread_attr_init(&attributs);
    if (e == 0) {
        pthread_attr_setstacksize(&attributs, pile);  // the default size when refused
        // The new thread may run before pthread_create has stored id, so it reads only corps and
        // argument, both set beforehand.
        e = pthread_create(&s_->id, &attributs, [](void* s) -> void* {
            const systeme& x = *static_cast<const systeme*>(s);
            x.corps(x.argument);
            return nullptr;
        }, s_.get());
        pthread_attr_destroy(&attributs);
    }
    // Throwing from the constructor skips the destructor, so no join is tried on a thread that
    // never started; s_ still frees its block.
    if (e != 0) throw std::system_error(e, std::generic_category(), "pthread_create");
}

fil::~fil() { pthread_join(s_->id, nullptr); }

#else

struct fil::systeme {
    std::thread t;
};

fil::fil(void (*corps)(void*), void* argument) : s_(new systeme{std::thread(corps, argument)}) {}

// std::thread takes no stack size, so the one asked for is dropped.
fil::fil(void (*corps)(void*), void* argument, std::size_t) : fil(corps, argument) {}

fil::~fil() { s_->t.join(); }

#endif

}  // namespace simu_qr
