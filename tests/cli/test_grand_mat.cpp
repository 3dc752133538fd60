// Large fields go into .mat files that can be read back: the largest that
// version 5's signed 32-bit sizes hold, and beyond it the HDF5-based version
// 7.3, from 2 GiB (where matio's version 5 wrote a broken file) to over 4 GiB.
#include <gtest/gtest.h>
#include <matio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/fichiers.hpp"
#include "synthese/ressources.hpp"

using namespace simu_qr;
namespace fs = std::filesystem;

namespace {

void relire(indice nx, indice ny, int version) {
    const std::uint64_t octets = static_cast<std::uint64_t>(nx) * ny * 8;
    const fs::path dossier = fs::temp_directory_path();
    struct statvfs disque {};
    if (memoire_disponible() < static_cast<double>(octets + (std::uint64_t{3} << 30)) || statvfs(dossier.c_str(), &disque) != 0 ||
        static_cast<std::uint64_t>(disque.f_bavail) * disque.f_frsize < octets + (std::uint64_t{2} << 30))
        GTEST_SKIP() << "needs " << octets / (1 << 20) + 3072 << " MiB of free memory and " << octets / (1 << 20) + 2048
                     << " MiB of disk in " << dossier << ": not run";
    ASSERT_EQ(version_mat_pour(static_cast<std::uint64_t>(nx) * ny) == version_mat::v73, version == MAT_FT_MAT73);

    const fs::path chemin = dossier / ("simu_qr_grand_" + std::to_string(getpid()) + ".mat");
    {
        sorties_memoire s;
        const zones_sorties z = s.allocation_sorties(nx, ny);
        double* const champ = z.champ;
        double* const mot = z.mot;
        *mot = 123456789.0;
        // Every node its own place: a value that wrapped or moved shows.
        for (std::uint64_t k = 0; k < static_cast<std::uint64_t>(nx) * ny; ++k) champ[k] = static_cast<double>(k);
        const parametres_simulation p{1.0, 1.0, 0.5, 1.0 / 23201, {1, -0.1, 0.2, 4.0}, 0.0, 4, 0, 77};
        const echelle_couleurs e;
        fichier_atomique f(chemin.string());
        ecrire_champ(format_fichier::mat, f, contenu_fichier{vue_de(s), provenance{p, *mot, {}}, e});
        f.valider();
    }
    EXPECT_GT(fs::file_size(chemin), octets);

    mat_t* const mat = Mat_Open(chemin.c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(Mat_GetVersion(mat), version);
    matvar_t* const origine = Mat_VarRead(mat, "simu_qr");
    ASSERT_NE(origine, nullptr);
    const matvar_t* const graine = Mat_VarGetStructFieldByName(origine, "graine", 0);
    ASSERT_NE(graine, nullptr);
    EXPECT_EQ(*static_cast<const std::uint64_t*>(graine->data), 77u);
    Mat_VarFree(origine);
    matvar_t* const qr = Mat_VarReadInfo(mat, "Qr");
    ASSERT_NE(qr, nullptr);
    ASSERT_EQ(qr->rank, 2);
    EXPECT_EQ(qr->dims[0], static_cast<std::size_t>(ny));
    EXPECT_EQ(qr->dims[1], static_cast<std::size_t>(nx));
    // Read back in slabs of columns, every node compared; linearly, since
    // matio 1.5.23's slabs by rows and columns come back wrong in version 5
    // for any but the first columns.
    const indice colonnes = 512;
    std::vector<double> tranche(static_cast<std::size_t>(ny * colonnes));
    std::uint64_t faux = 0;
    for (indice i0 = 0; i0 < nx; i0 += colonnes) {
        const indice noeuds = ny * std::min(colonnes, nx - i0);
        ASSERT_EQ(Mat_VarReadDataLinear(mat, qr, tranche.data(), static_cast<int>(i0 * ny), 1,
                                        static_cast<int>(noeuds)),
                  0)
            << i0;
        for (indice q = 0; q < noeuds; ++q) faux += tranche[static_cast<std::size_t>(q)] != static_cast<double>(i0 * ny + q);
    }
    EXPECT_EQ(faux, 0u);
    Mat_VarFree(qr);
    Mat_Close(mat);
    fs::remove(chemin);
}

}  // namespace

TEST(GrandMat, LargeFieldsAreReadBack) {
    const struct {
        indice nx, ny;
        int version;
    } table[] = {
        {6197, 43317, MAT_FT_MAT5},    // 268435449 nodes: the largest version 5 holds
        {16384, 16384, MAT_FT_MAT73},  // 2 GiB of doubles
        {23202, 23202, MAT_FT_MAT73},  // 4.3 GB
    };
    for (const auto& k : table) {
        SCOPED_TRACE(std::to_string(k.nx) + " x " + std::to_string(k.ny));
        relire(k.nx, k.ny, k.version);
        if (HasFatalFailure() || IsSkipped()) return;
    }
}
