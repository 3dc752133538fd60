#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/cibles.hpp"

namespace simu_qr {

// What the run asks of the system, with a fallback where a call is missing.

// Makes every thread of the process allocate from the C library's main
// heap, where it can say so (glibc): a thread's own heap arena reserves
// 64 MiB of address space, which a job under an address-space limit cannot
// spare, and whose reservation only succeeds when there is room, so that a
// plan could not count on it either way. For a program's main(), not a
// library inside a host. True when done.
bool un_seul_tas();

// Asks for large pages over [debut, debut + octets) where the system has
// them: far fewer page faults on storage written from the start.
void grandes_pages(void* debut, std::size_t octets);

// Makes the pages of a file mapped over [debut, debut + octets) ready to be
// written, in one call, where the system can (Linux 5.14 on); else the first
// writes fault them in as usual.
void preparer_ecriture(void* debut, std::size_t octets);

// Drops the entries of the pages of a mapping over [debut, debut + octets),
// a multiple of pages from a page's start, where the system can: a file's
// written pages stay in its cache, to be written back as after munmap, and
// other threads may do the same to other stretches at once.
void detacher_pages(void* debut, std::size_t octets);

// The place of the lowest bit set in a nonzero word.
inline int premier_bit(std::uint64_t mot) {
#if defined(__GNUC__)
    return __builtin_ctzll(mot);
#else
    int k = 0;
    for (; (mot & 1) == 0; mot >>= 1) ++k;
    return k;
#endif
}

// Tells the processor that this thread spins on a value another thread will
// change: it then yields its pipeline without asking the system anything.
inline void patienter() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#endif
}

// Asks the processor to bring the line of p in early, to read or to write.
inline void annoncer_lecture(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

inline void annoncer_ecriture(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

// x86's store past the cache (movnti) and the word it takes.
#if defined(__x86_64__) && defined(__GNUC__)
using mot_sans_cache = long long;
inline void stocker_sans_cache(long long* d, long long mot) { __builtin_ia32_movnti64(d, mot); }
#define SIMU_QR_SANS_CACHE 1
#elif defined(__i386__) && defined(__GNUC__) && defined(__SSE2__)
using mot_sans_cache = int;
inline void stocker_sans_cache(int* d, int mot) { __builtin_ia32_movnti(d, mot); }
#define SIMU_QR_SANS_CACHE 1
#endif

// Copies octets, a multiple of 8, from source to destination without
// bringing destination's lines into the cache, where the processor can
// (x86's movnti): records written once, tens of MiB of them, that only
// later steps read back then need no read of those lines from memory
// before they are written. Such stores are seen by other threads only
// after rendre_visibles() on the writing thread.
inline void ecrire_sans_cache(void* destination, const void* source, std::size_t octets) {
#if defined(SIMU_QR_SANS_CACHE)
    for (std::size_t k = 0; k < octets; k += sizeof(mot_sans_cache)) {
        mot_sans_cache mot;
        std::memcpy(&mot, static_cast<const char*>(source) + k, sizeof mot);
        stocker_sans_cache(reinterpret_cast<mot_sans_cache*>(static_cast<char*>(destination) + k), mot);
    }
#else
    std::memcpy(destination, source, octets);
#endif
}

// Orders the stores of ecrire_sans_cache before this thread's later ones,
// its end of a task included.
inline void rendre_visibles() {
#if defined(SIMU_QR_SANS_CACHE)
    __builtin_ia32_sfence();
#endif
}

// A thread with a small stack, whose start and end ask nothing of the heap:
// the C library then gives it no arena of its own (64 MiB of address space
// each), so that a run's address space stays close to its field. corps
// must not throw. Joined when destroyed; std::system_error when the system
// refuses a thread.
class fil {
public:
    fil(void (*corps)(void*), void* argument);
    // With a stack of pile bytes, whatever the process's stack limit (which
    // std::thread's stacks would take, 64 MiB under ulimit -s 65536).
    fil(void (*corps)(void*), void* argument, std::size_t pile);
    ~fil();
    fil(const fil&) = delete;
    fil& operator=(const fil&) = delete;

    struct systeme;

private:
    std::unique_ptr<systeme> s_;
};

}  // namespace simu_qr
