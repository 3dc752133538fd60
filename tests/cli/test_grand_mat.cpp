// A field over 4 GiB goes into a .mat that can be read back: the HDF5-based
// version 7.3, whose sizes do not wrap at 2^32 as version 5's do.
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

TEST(GrandMat, FieldOver4GiBIsReadBack) {
    const indice nx = 23202, ny = 23202;  // 4.3 GB of doubles
    const std::uint64_t octets = static_cast<std::uint64_t>(nx) * ny * 8;
    const fs::path dossier = fs::temp_directory_path();
    struct statvfs disque {};
    if (memoire_disponible() < static_cast<double>(octets + (std::uint64_t{3} << 30)) || statvfs(dossier.c_str(), &disque) != 0 ||
        static_cast<std::uint64_t>(disque.f_bavail) * disque.f_frsize < octets + (std::uint64_t{2} << 30))
        GTEST_SKIP() << "needs " << octets / (1 << 20) + 3072 << " MiB of free memory and " << octets / (1 << 20) + 2048
                     << " MiB of disk in " << dossier << ": not run";
    ASSERT_EQ(version_mat_pour(static_cast<std::uint64_t>(nx) * ny), version_mat::v73);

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
    EXPECT_EQ(Mat_GetVersion(mat), MAT_FT_MAT73);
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
    // Read back in slabs of columns, every node compared.
    const int colonnes = 512;
    std::vector<double> tranche(static_cast<std::size_t>(ny) * colonnes);
    std::uint64_t faux = 0;
    for (int i0 = 0; i0 < nx; i0 += colonnes) {
        int debut[2] = {0, i0}, pas[2] = {1, 1};
        int bord[2] = {static_cast<int>(ny), static_cast<int>(std::min<indice>(colonnes, nx - i0))};
        ASSERT_EQ(Mat_VarReadData(mat, qr, tranche.data(), debut, pas, bord), 0) << i0;
        for (std::uint64_t q = 0; q < static_cast<std::uint64_t>(bord[0]) * bord[1]; ++q)
            faux += tranche[q] != static_cast<double>(static_cast<std::uint64_t>(i0) * ny + q);
    }
    EXPECT_EQ(faux, 0u);
    Mat_VarFree(qr);
    Mat_Close(mat);
    fs::remove(chemin);
}
