// The command line's rules that need no run: which .mat version a field
// takes, the ceiling on threads, the extension's reading of SIMU_QR_THREADS.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "cli/fichiers.hpp"
#include "gateway/plafond_threads.hpp"

using namespace simu_qr;

// A version-5 variable's byte count is 32 bits: Qr's element is 48 bytes of
// flags, dimensions, name and data tag, then 8 bytes per node.
TEST(FormatMat, Version73OnlyWhenVersion5CannotHoldTheField) {
    const struct {
        std::uint64_t noeuds;
        version_mat attendue;
    } table[] = {
        {1, version_mat::v5},
        {513 * 513, version_mat::v5},
        {(0xffffffffull - 48) / 8, version_mat::v5},  // 536870905 nodes: 4294967288 bytes
        {(0xffffffffull - 48) / 8 + 1, version_mat::v73},
        {23170ull * 23170, version_mat::v5},  // just under 4 GiB of doubles
        {23202ull * 23202, version_mat::v73},
        {std::uint64_t{1} << 40, version_mat::v73},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(k.noeuds);
        EXPECT_EQ(version_mat_pour(k.noeuds), k.attendue);
        // The rule in bytes: what version 5 would have to count.
        EXPECT_EQ(48 + 8 * k.noeuds <= 0xffffffffull, k.attendue == version_mat::v5);
    }
}

TEST(Threads, CeilingIsASmallMultipleOfTheCores) {
    const unsigned coeurs = std::thread::hardware_concurrency();
    EXPECT_EQ(plafond_threads(), threads_par_coeur_max * static_cast<indice>(coeurs > 0 ? coeurs : 1));
    EXPECT_GE(threads_par_coeur_max, 1);
    EXPECT_LE(threads_par_coeur_max, 8);
}

TEST(Threads, ExtensionReadsItsVariableWithinTheCeiling) {
    const indice plafond = 60;
    const struct {
        const char* texte;
        indice attendu;
    } table[] = {
        {nullptr, 0},       {"", 0},      {"3", 3},        {"0", 0},
        {"60", 60},         {"61", 60},   {"100000", 60},  {"9223372036854775807", 60},
        {"99999999999999999999", 60},     {"-1", 0},       {"abc", 0},
        {"3x", 0},          {"1.5", 0},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(k.texte ? k.texte : "unset");
        EXPECT_EQ(threads_environnement(k.texte, plafond), k.attendu);
    }
}
