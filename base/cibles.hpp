#pragma once

// A function compiled twice, for AVX2 and for any x86-64 (or three times,
// with AVX-512 first), the version chosen when the program loads, by a
// resolver that the sanitizers' runtimes cannot run that early: none under
// them. Only for work whose every operation rounds alike in either (no
// fused multiply-add), or integer work.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define SIMU_QR_AVX2 __attribute__((target_clones("avx2", "default")))
#define SIMU_QR_AVX512 __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SIMU_QR_AVX2
#define SIMU_QR_AVX512
#endif

// AVX2 intrinsics in functions of their own, called where the processor
// has AVX2, which the program asks once: the dispatch needs no resolver.
// The same for AVX-512 (the subsets F, VL, BW and DQ).
#if defined(__x86_64__) && defined(__GNUC__)
#define SIMU_QR_INTRINSEQUES_AVX2 1
#define SIMU_QR_CIBLE_AVX2 __attribute__((target("avx2")))
#define SIMU_QR_CIBLE_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq")))
inline bool avx2_present() {
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
}
inline bool avx512_present() {
    static const bool present = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    return present;
}
#endif

// GCC's vector types (Clang's too), worked lane by lane: in an AVX2 clone
// its ymm registers, which bench/comparer_vitesse.sh's CORE count shows.
// MSVC has none; code that uses them keeps a plain path beside.
#if defined(__GNUC__)
#define SIMU_QR_VECTEURS 1
#endif
