// The command line's rules that need no run: which .mat version a field
// takes, the ceiling on threads, the extension's reading of SIMU_QR_THREADS,
// the mapped .npy, the sidecar's checksum.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "cli/fichiers.hpp"
#include "hotes/plafond_threads.hpp"
#include "tests/cgroup_essai.hpp"

using namespace simu_qr;

// A version-5 variable's byte count is 32 bits, of which matio and MATLAB use
// 31: Qr's element is 48 bytes of flags, dimensions, name and data tag, then
// 8 bytes per node.
TEST(FormatMat, Version73OnlyWhenVersion5CannotHoldTheField) {
    const struct {
        std::uint64_t noeuds;
        version_mat attendue;
    } table[] = {
        {1, version_mat::v5},
        {513 * 513, version_mat::v5},
        {(0x7fffffffull - 48) / 8, version_mat::v5},  // 268435449 nodes: 2147483592 bytes
        {(0x7fffffffull - 48) / 8 + 1, version_mat::v73},
        {16384ull * 16384, version_mat::v73},  // 2 GiB of doubles
        {23170ull * 23170, version_mat::v73},
        {std::uint64_t{1} << 40, version_mat::v73},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(k.noeuds);
        EXPECT_EQ(version_mat_pour(k.noeuds), k.attendue);
        // The rule in bytes: what version 5 would have to count.
        EXPECT_EQ(48 + 8 * k.noeuds <= 0x7fffffffull, k.attendue == version_mat::v5);
    }
}

// The job's cores, not the machine's: a one-CPU cgroup quota brings the
// ceiling down to one core's threads.
// Pieces checksummed side by side and joined give zlib's checksum of the
// whole in one call, whatever the team, for lengths that do not split
// evenly, and continuing from the checksum of earlier bytes.
TEST(Crc32, PiecesSideBySideGiveZlibsOneCallChecksum) {
    std::vector<unsigned char> octets((std::size_t{21} << 20) + 13);
    std::mt19937 g(7);
    for (unsigned char& o : octets) o = static_cast<unsigned char>(g());
    const auto zlib_seul = [&](std::size_t n, uLong depuis) {
        return static_cast<std::uint32_t>(crc32(depuis, octets.data(), static_cast<uInt>(n)));
    };
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4} << 20, (std::size_t{4} << 20) + 1,
                                octets.size()})
        for (const indice threads : {1, 2, 3, 7, 15})
            for (const std::uint32_t depuis : {0u, 0x9e3779b9u}) {
                SCOPED_TRACE(std::to_string(n) + " bytes, " + std::to_string(threads) + " threads, from " +
                             std::to_string(depuis));
                EXPECT_EQ(crc32_donnees(octets.data(), n, depuis, threads), zlib_seul(n, depuis));
            }
}

TEST(Threads, CeilingIsASmallMultipleOfTheJobsCores) {
    {
        const cgroup_essai un_coeur("0::/job\n", {{"job/cpu.max", "100000 100000\n"}});
        EXPECT_EQ(plafond_threads(), threads_par_coeur_max);
    }
    EXPECT_EQ(plafond_threads(), threads_par_coeur_max * coeurs_disponibles());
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

// The run's field is the .npy's mapped temporary file: what the run writes
// through the pointer it gets is the file, header before it, after terminer().
TEST(NpyMappe, TheRunWritesIntoTheFileItself) {
    std::string modele = (std::filesystem::temp_directory_path() / "simu_qr_npy.XXXXXX").string();
    ASSERT_NE(mkdtemp(&modele[0]), nullptr);
    const std::filesystem::path dossier = modele, chemin = dossier / "f.npy";
    {
        fichier_atomique f(chemin.string());
        sorties_npy_mappees s(f, 3, 2, true);
        const zones_sorties z = s.allocation_sorties(3, 2);
        double* const champ = z.champ;
        double* const mot = z.mot;
        for (int k = 0; k < 6; ++k) champ[k] = 0.5 + k;
        *mot = 7.0;
        EXPECT_EQ(s.vue().champ, champ);
        EXPECT_EQ(s.vue().mot, 7.0);
        double lu_pendant = 0.0;  // read on another thread while the pages go out
        s.terminer([&] { lu_pendant = s.vue().champ[5]; });
        EXPECT_EQ(lu_pendant, 5.5);
        f.valider();
    }
    std::ifstream lu(chemin, std::ios::binary);
    const std::string octets{std::istreambuf_iterator<char>(lu), std::istreambuf_iterator<char>()};
    ASSERT_GE(octets.size(), 10u);
    EXPECT_EQ(octets.substr(0, 6), "\x93NUMPY");
    const std::size_t debut = 10 + (static_cast<unsigned char>(octets[8]) | static_cast<unsigned char>(octets[9]) << 8);
    EXPECT_EQ(debut % 64, 0u);
    ASSERT_EQ(octets.size(), debut + 6 * sizeof(double));
    EXPECT_NE(octets.find("'shape': (2, 3)"), std::string::npos);
    for (int k = 0; k < 6; ++k) {
        double v;
        std::memcpy(&v, octets.data() + debut + k * sizeof(double), sizeof v);
        EXPECT_EQ(v, 0.5 + k);
    }
    std::filesystem::remove_all(dossier);
}
