// simu_qr end to end: the built binary run with arguments, its files read
// back by independent readers and compared with the library's own run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <matio.h>
#include <netcdf.h>
#include <png.h>
#include <sys/mount.h>
#include <zlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "cli/palette.hpp"
#include "hotes/plafond_threads.hpp"
#include "synthese/lois.hpp"
#include "synthese/messages.hpp"
#include "synthese/simulation.hpp"

#include "tests/cli/lancement.hpp"

using namespace simu_qr;
using namespace essais_cli;
namespace fs = std::filesystem;

namespace {


// Seventeen significant digits bring any finite double back to the same bits when it is parsed, so
// the binary and the library start from identical inputs. 0.05 is written 0.050000000000000003. A
// NaN gives text such as "nan". The longest output, sign, digits and exponent, is 24 characters
// and fits the buffer.
std::string texte(double v) {
    char s[40];
    std::snprintf(s, sizeof s, "%.17g", v);
    return s;
}

// One set of the nine inputs, as options and as the library's parameters.
struct entrees {
    // A case states only what differs from these values. The meaning of p1 and p2 follows loi: the
    // refusals tested below name p2 as sigma2 under law 1, and p1 as Temp under law 2 and as W0
    // under law 3.
    double x_max = 1, y_max = 0.5, r_min = 0.05, dx = 0.01;
    std::uint32_t loi = 1;
    double p1 = -0.1, p2 = 0.2, densite = 2;
    std::uint32_t motif = 2, angle = 0;
    // Not 0, so the default case never takes the clock and its field can be made again.
    graine_t graine = 5;

    // Each name is directly followed by its value, the layout avec relies on to replace one value.
    // Negative numbers go as arguments of their own, such as "--p1" then "-0.10000000000000001",
    // so the binary must not take them for options.
    std::vector<std::string> options() const {
        return {"--x-max", texte(x_max), "--y-max", texte(y_max), "--r-min", texte(r_min), "--dx",
                texte(dx), "--loi", std::to_string(loi), "--p1", texte(p1), "--p2", texte(p2),
                "--densite", texte(densite), "--motif", std::to_string(motif), "--angle",
                std::to_string(angle), "--graine", std::to_string(graine)};
    }
    // The seed is an argument rather than the member, so that realisation k, or a seed the binary
    // took from the clock and told, can be rebuilt from the same entries.
    parametres_simulation parametres(graine_t g) const {
        // Both initialiser lists are positional: they must follow the order of the members in
        // parametres_loi and parametres_simulation. Two doubles swapped here would still compile
        // and give another field.
        const parametres_loi l{loi, p1, p2, densite};
        return {x_max, y_max, r_min, dx, l, preparation_loi(l, nullptr).puissance, motif, angle, g};
    }
};

// The field and word in s stay alive beside the counts in bilan, so a test can compare files and
// printed summary with one and the same run.
struct reference {
    sorties_memoire s;
    bilan_simulation bilan;
};

// Runs with the default options: the calling thread alone, the whole field, no torus, divisor 1.
// Comparing it with a binary on several threads therefore also checks that the team's size changes
// no bit. graine must not be 0, or the run would take the clock and match nothing.
reference reference_de(const entrees& e, graine_t graine) {
    reference r;
    r.bilan = simulation_Qr(e.parametres(graine), r.s);
    return r;
}

// Compares storage, not values: with == a NaN node would differ from itself and 0 would equal -0.
// Both arrays must hold n doubles.
bool memes_bits(const double* a, const double* b, std::size_t n) {
    return std::memcmp(a, b, n * sizeof(double)) == 0;
}

std::size_t noeuds(const sorties_memoire& s) { return static_cast<std::size_t>(s.nx * s.ny); }

// A reader of what numpy's format 1.0 holds: little-endian float64 in either order.
std::vector<double> lire_npy(const fs::path& chemin, indice& lignes, indice& colonnes) {
    // The file is a magic string and version on 8 bytes, a header length on 2, the header's text,
    // then the data. The expectations record a fault without stopping, so a bad file is reported
    // in as many respects as can be read.
    const std::string octets = contenu(chemin);
    EXPECT_GE(octets.size(), 10u);
    // The explicit length of 8 keeps the final zero byte, the minor version; built from the
    // literal alone, the string would end before it.
    EXPECT_EQ(octets.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // Little-endian: low byte first. The casts to unsigned char keep a byte of 0x80 or more from
    // being extended with its sign. Bytes 0x76 and 0x00 give 118, so the data start at 10 + 118 =
    // 128, a multiple of 64 as the check below wants.
    const std::size_t longueur = static_cast<unsigned char>(octets[8]) |
                                 static_cast<std::size_t>(static_cast<unsigned char>(octets[9])) << 8;
    const std::string entete = octets.substr(10, longueur);
    EXPECT_EQ((10 + longueur) % 64, 0u);
    EXPECT_EQ(entete.back(), '\n');
    EXPECT_NE(entete.find("'descr': '<f8'"), std::string::npos) << entete;
    // When the flag is not found as True the data are read as row after row.
    const bool fortran = entete.find("'fortran_order': True") != std::string::npos;
    long m = 0, n = 0;
    EXPECT_EQ(std::sscanf(entete.c_str() + entete.find("'shape': ("), "'shape': (%ld, %ld)", &m, &n), 2);
    lignes = m;
    colonnes = n;
    std::vector<double> brut(static_cast<std::size_t>(m * n));
    // Equality, not a lower bound: bytes left over after the last value are a fault as much as
    // missing ones.
    EXPECT_EQ(octets.size(), 10 + longueur + brut.size() * sizeof(double));
    std::memcpy(brut.data(), octets.data() + 10 + longueur, brut.size() * sizeof(double));
    // Column-major, as the field itself: element [j, i] at j + i·m.
    std::vector<double> colonnes_majeures(brut.size());
    // Both orders end in one layout, so that callers compare with the library's array directly.
    // With m = 2 and n = 3, element [1, 0] is value 3 of a row-major file and value 1 of a
    // column-major one; either way it lands at 1 + 0·2 = 1.
    for (long j = 0; j < m; ++j)
        for (long i = 0; i < n; ++i)
            colonnes_majeures[static_cast<std::size_t>(j + i * m)] =
                brut[static_cast<std::size_t>(fortran ? j + i * m : j * n + i)];
    return colonnes_majeures;
}

// Qr(y, x), x and y of a NetCDF file, row after row.
struct champ_nc {
    // Node (i, j) is at j·nx + i in qr, whereas the library keeps it at i·ny + j: the two arrays
    // cannot be compared in one block.
    std::vector<double> qr, x, y;
};

// An open that fails leaves id at -1 and gives three empty vectors, which the caller's size checks
// then catch. The coordinates are read first because their lengths give the size of qr.
champ_nc lire_nc(const fs::path& chemin) {
    champ_nc c;
    int id = -1, var = -1;
    EXPECT_EQ(nc_open(chemin.c_str(), NC_NOWRITE, &id), NC_NOERR);
    if (id < 0) return c;
    // Each name is looked up twice, as a dimension for the length and as a variable for the
    // values: that pairing is what makes x and y coordinate variables. The vector must have its
    // full size before the library writes into it.
    for (auto [nom, valeurs] : {std::pair<const char*, std::vector<double>*>{"x", &c.x}, {"y", &c.y}}) {
        int dim = -1;
        std::size_t n = 0;
        EXPECT_EQ(nc_inq_dimid(id, nom, &dim), NC_NOERR);
        EXPECT_EQ(nc_inq_dimlen(id, dim, &n), NC_NOERR);
        valeurs->resize(n);
        EXPECT_EQ(nc_inq_varid(id, nom, &var), NC_NOERR);
        EXPECT_EQ(nc_get_var_double(id, var, valeurs->data()), NC_NOERR);
    }
    c.qr.resize(c.x.size() * c.y.size());
    EXPECT_EQ(nc_inq_varid(id, "Qr", &var), NC_NOERR);
    EXPECT_EQ(nc_get_var_double(id, var, c.qr.data()), NC_NOERR);
    nc_close(id);
    return c;
}

struct variable_mat {
    std::size_t lignes = 0, colonnes = 0;
    std::vector<double> valeurs;
};

// A variable that cannot be read is recorded as a failure and left out of the map, so callers test
// count or let at() throw rather than read an empty array as a field.
std::map<std::string, variable_mat> lire_mat(const fs::path& chemin) {
    std::map<std::string, variable_mat> r;
    mat_t* const mat = Mat_Open(chemin.c_str(), MAT_ACC_RDONLY);
    EXPECT_NE(mat, nullptr);
    if (!mat) return r;
    EXPECT_EQ(Mat_GetVersion(mat), MAT_FT_MAT5);
    for (const char* nom : {"Qr", "mot"}) {
        matvar_t* const v = Mat_VarRead(mat, nom);
        EXPECT_NE(v, nullptr) << nom;
        if (!v) continue;
        EXPECT_EQ(v->class_type, MAT_C_DOUBLE);
        EXPECT_EQ(v->rank, 2);
        EXPECT_FALSE(v->isComplex);
        // The values are copied into the map because Mat_VarFree below releases the array d points
        // into. MATLAB stores columns one after the other, the same order as the library's field,
        // so no reordering is needed.
        variable_mat& x = r[nom];
        x.lignes = v->dims[0];
        x.colonnes = v->dims[1];
        const double* d = static_cast<const double*>(v->data);
        x.valeurs.assign(d, d + x.lignes * x.colonnes);
        Mat_VarFree(v);
    }
    Mat_Close(mat);
    return r;
}

struct image {
    png_uint_32 largeur = 0, hauteur = 0;
    std::vector<png_byte> rgb;
    // Rows are counted from the top, three bytes a pixel with no padding. In an image 10 wide,
    // column 2 of row 1 starts at byte 3·(10 + 2) = 36. Neither index is checked: callers first
    // compare the image's size with the grid's.
    couleur pixel(indice colonne, indice ligne) const {
        const std::size_t k = 3 * (static_cast<std::size_t>(ligne) * largeur + static_cast<std::size_t>(colonne));
        return {rgb[k], rgb[k + 1], rgb[k + 2]};
    }
};

// Uses libpng's simplified reader, which has to go in this order: begin fills the size, the format
// asked for is set, and only then does PNG_IMAGE_SIZE give the right number of bytes. Whatever
// pixel type the file has, the result is 8-bit RGB.
image lire_png(const fs::path& chemin) {
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    image r;
    EXPECT_TRUE(png_image_begin_read_from_file(&p, chemin.c_str())) << p.message;
    p.format = PNG_FORMAT_RGB;
    r.largeur = p.width;
    r.hauteur = p.height;
    r.rgb.resize(PNG_IMAGE_SIZE(p));
    EXPECT_TRUE(png_image_finish_read(&p, nullptr, r.rgb.data(), 0, nullptr)) << p.message;
    return r;
}

// Cuts each "name: value" line at its first ": " and skips lines without one. A name seen twice
// keeps its last value, so the lines of an ensemble, which all begin with "realisation: ", would
// overwrite each other here; tests of ensembles search the text instead.
std::map<std::string, std::string> bilan(const std::string& sortie) {
    std::map<std::string, std::string> r;
    std::istringstream lignes(sortie);
    for (std::string l; std::getline(lignes, l);) {
        const std::size_t deux_points = l.find(": ");
        if (deux_points != std::string::npos) r[l.substr(0, deux_points)] = l.substr(deux_points + 2);
    }
    return r;
}



}  // namespace

// Every format against the library's own run with the same seed, the CLI on
// every core; one case per kind of field, zeros and NaN nodes among them.
TEST_F(Cli, EachFormatHoldsTheLibrarysField) {
    struct cas {
        const char* nom;
        entrees e;
    };
    // Each case starts from the default entries and changes a few of them, so a failure points at
    // the law or kernel its name tells.
    std::vector<cas> table(5);
    table[0] = {"disc, law 1", {}};
    table[1] = {"turned squares", {}};
    table[1].e.motif = 1;
    table[1].e.angle = 1;
    table[2] = {"cos^2 shaper, law 2", {}};
    table[2].e.loi = 2;
    table[2].e.p1 = 0.5;
    table[2].e.motif = 3;
    table[3] = {"constant 0: zero nodes", {}};
    table[3].e.loi = 3;
    table[3].e.p1 = 0.0;
    table[3].e.densite = 0.5;
    table[4] = {"NaN mu: every node NaN", {}};
    // The field is then NaN throughout, which checks three things at once: NaN goes through every
    // format with its bits, takes its own colour in the PNG, and leaves min and max as NaN.
    table[4].e.p1 = std::nan("");
    table[4].e.motif = 4;

    for (const cas& k : table) {
        SCOPED_TRACE(k.nom);
        const reference ref = reference_de(k.e, k.e.graine);
        const sorties_memoire& s = ref.s;
        // One launch writes all four formats, so they must agree on a single run and not merely on
        // equal runs.
        const resultat r = lancer(plus(k.e.options(), {"-o", chemin("f.npy"), "-o", chemin("f.mat"), "-o",
                                                       chemin("f.png"), "-o", chemin("f.nc")}));
        ASSERT_EQ(r.statut, 0) << r.erreurs;
        EXPECT_EQ(r.erreurs, "");  // no warning, and no progress off a terminal

        indice m = 0, n = 0;
        const std::vector<double> npy = lire_npy(chemin("f.npy"), m, n);
        // The array in the file has shape (ny, nx): a row is one y, a column one x.
        EXPECT_EQ(m, s.ny);
        EXPECT_EQ(n, s.nx);
        EXPECT_TRUE(memes_bits(npy.data(), s.champ.get(), noeuds(s)));

        const auto mat = lire_mat(chemin("f.mat"));
        ASSERT_EQ(mat.count("Qr"), 1u);
        EXPECT_EQ(mat.at("Qr").lignes, static_cast<std::size_t>(s.ny));
        EXPECT_EQ(mat.at("Qr").colonnes, static_cast<std::size_t>(s.nx));
        EXPECT_TRUE(memes_bits(mat.at("Qr").valeurs.data(), s.champ.get(), noeuds(s)));
        ASSERT_EQ(mat.count("mot"), 1u);
        // The generator word is compared by value, as a 1 by 1 double would be read in MATLAB.
        EXPECT_EQ(mat.at("mot").valeurs, std::vector<double>{s.mot});

        // Qr(y, x) with its coordinate variables, as the NetCDF library reads it.
        const champ_nc nc = lire_nc(chemin("f.nc"));
        // Fatal checks here, since the loops below index nc.qr with the reference's nx and ny.
        ASSERT_EQ(nc.y.size(), static_cast<std::size_t>(s.ny));
        ASSERT_EQ(nc.x.size(), static_cast<std::size_t>(s.nx));
        // The result is gathered in one flag, so that a wrong file gives one failure and not one
        // for each node. The comparison is by bytes for the sake of the NaN case.
        bool memes = true;
        for (indice j = 0; j < s.ny; ++j)
            for (indice i = 0; i < s.nx; ++i)
                memes = memes && std::memcmp(&nc.qr[static_cast<std::size_t>(j * s.nx + i)], &s.champ[i * s.ny + j],
                                             sizeof(double)) == 0;
        EXPECT_TRUE(memes);
        // Exact equality: the last coordinate must be the index times dx in a single product.
        // Adding dx step after step would in general round to another double.
        EXPECT_EQ(nc.x.back(), static_cast<double>(s.nx - 1) * k.e.dx);
        EXPECT_EQ(nc.y.back(), static_cast<double>(s.ny - 1) * k.e.dx);

        // Where the smallest and the largest node lie, and what colour they take.
        const image png = lire_png(chemin("f.png"));
        ASSERT_EQ(png.largeur, static_cast<png_uint_32>(s.nx));
        ASSERT_EQ(png.hauteur, static_cast<png_uint_32>(s.ny));
        // -1 means no node with a number was met yet; it stays so for the field of NaN, and the
        // colour checks are then skipped. The sign is tested before Qr(i_min, j_min) is called,
        // which keeps that call from reading at a negative index.
        indice i_min = -1, j_min = -1, i_max = -1, j_max = -1;
        for (indice i = 0; i < s.nx; ++i)
            for (indice j = 0; j < s.ny; ++j) {
                const double v = s.Qr(i, j);
                if (std::isnan(v)) {
                    // NaN has no place on the colour scale and takes a colour of its own, checked
                    // at each such node.
                    EXPECT_EQ(png.pixel(i, s.ny - 1 - j), gris_nan);
                    continue;
                }
                if (i_min < 0 || v < s.Qr(i_min, j_min)) i_min = i, j_min = j;
                if (i_max < 0 || v > s.Qr(i_max, j_max)) i_max = i, j_max = j;
            }
        // y up: node (i, j) is on row ny - 1 - j, counted from the top.
        if (i_min >= 0) {
            EXPECT_EQ(png.pixel(i_min, s.ny - 1 - j_min), viridis(0.0));
            // The brightest colour is asked for only where the range is real: a constant field has
            // no width to spread, and a smallest value of 0 has no logarithm. In those cases the
            // colour of the largest node is left unchecked.
            if (s.Qr(i_max, j_max) > s.Qr(i_min, j_min) && s.Qr(i_min, j_min) > 0.0) {
                EXPECT_EQ(png.pixel(i_max, s.ny - 1 - j_max), viridis(1.0));
            }
        }

        const auto b = bilan(r.sortie);
        EXPECT_EQ(b.at("nx"), std::to_string(s.nx));
        EXPECT_EQ(b.at("ny"), std::to_string(s.ny));
        EXPECT_EQ(b.at("n_tirages"), std::to_string(ref.bilan.dimensions.n_tirages));
        EXPECT_EQ(b.at("nombre"), std::to_string(ref.bilan.nombre));
        // The exponent comes from the law alone, so the seed passed is of no account. parametres
        // only builds the record: a 0 starts no run and reads no clock.
        EXPECT_EQ(b.at("puissance"), texte(k.e.parametres(0).puissance));
        EXPECT_EQ(std::stod(b.at("get_mt")), s.mot);
        EXPECT_EQ(b.at("graine"), std::to_string(k.e.graine));
        // Sums in storage order, first node to last, exactly as statistiques_de does, because the
        // printed mean is compared digit for digit and another order could round differently.
        // Starting from NaN, fmin and fmax take the first number they meet and stay NaN if there
        // is none.
        double somme = 0.0, mini = std::nan(""), maxi = std::nan("");
        for (std::size_t q = 0; q < noeuds(s); ++q) {
            somme += s.champ[q];
            mini = std::fmin(mini, s.champ[q]);
            maxi = std::fmax(maxi, s.champ[q]);
        }
        EXPECT_EQ(b.at("min"), texte(mini));
        EXPECT_EQ(b.at("max"), texte(maxi));
        EXPECT_EQ(b.at("mean"), texte(somme / static_cast<double>(noeuds(s))));
        // The duration changes from run to run, so only its presence is checked.
        EXPECT_EQ(b.count("seconds"), 1u);
    }
}

TEST_F(Cli, QuietPrintsNothingAndDefaultsNeedNoWarning) {
    const resultat r = lancer({"--quiet", "-o", chemin("d.npy")});
    EXPECT_EQ(r.statut, 0);
    EXPECT_EQ(r.sortie, "");
    EXPECT_EQ(r.erreurs, "");
    // The .npy format has no place for the parameters, so a .json of the same base name comes with
    // it, even when --quiet is given.
    EXPECT_EQ(fichiers(dossier), (std::vector<std::string>{"d.json", "d.npy"}));
}

// Only the presence of each word is checked, which leaves the wording and layout of the help free
// to change.
TEST_F(Cli, HelpExplainsTheLaws) {
    const resultat r = lancer({"--help"});
    EXPECT_EQ(r.statut, 0);
    for (const char* mot : {"--x-max", "--graine", "--realisations", "--threads", "mu", "sigma2", "Temp",
                            "W0", "NaN", ".npy", ".mat", ".png"})
        EXPECT_NE(r.sortie.find(mot), std::string::npos) << mot;
}

// Each refusal: its status, its exact text, in the extension's order, and no file.
TEST_F(Cli, ErrorsAndWarnings) {
    // The expected texts are built from the library's own messages, so a reworded message needs no
    // change here; what is fixed is the prefix and the single newline at the end.
    const auto erreur = [](const message& m) { return std::string("simu_qr: ") + m.texte + "\n"; };
    const std::string avertissement = std::string("simu_qr: warning: ") + messages::convergence.texte + "\n";
    // The cap depends on the CPUs of the machine running the tests, so it is worked out here and
    // not written as a number.
    const std::string plafond =
        std::to_string(plafond_threads()) + " (" + std::to_string(threads_par_coeur_max) + " threads per core)";
    const auto echelle = [](const std::string& t) {
        return "simu_qr: --echelle: '" + t + "' is not min:max with 0 < min < max, both finite\n";
    };
    // Rows with two faults fix which one is told: x_max 0 with motif 5 names x_max, and a
    // convergence warning is printed before the error that follows it. Reading comes before
    // checking: 1e-400 is below the smallest double and refused as text, whereas 1e-310 is a
    // subnormal, passes as a number, and is refused later for the grid it would need.
    const struct {
        std::vector<std::string> arguments;
        int statut;
        std::string erreurs;
    } table[] = {
        {{"--x-max", "0"}, 2, erreur(messages::x_max)},
        {{"--x-max", "-1"}, 2, erreur(messages::x_max)},
        {{"--x-max", "nan"}, 2, erreur(messages::x_max)},
        {{"--y-max", "0"}, 2, erreur(messages::y_max)},
        {{"--r-min", "0"}, 2, erreur(messages::r_min)},
        {{"--r-min", "1"}, 2, erreur(messages::r_min_un)},
        {{"--dx", "-0.5"}, 2, erreur(messages::dx)},
        {{"--loi", "4"}, 2, erreur(messages::loi_inconnue)},
        {{"--loi", "0.5"}, 2, erreur(messages::loi_inconnue)},
        {{"--densite", "0"}, 2, erreur(messages::densite)},
        {{"--p2", "-0.1"}, 2, erreur(messages::sigma2)},
        {{"--loi", "2", "--p1", "0"}, 2, erreur(messages::temp)},
        {{"--loi", "3", "--p1", "1"}, 2, erreur(messages::w0)},
        {{"--motif", "5"}, 2, erreur(messages::motif_inconnu)},
        {{"--angle", "2"}, 2, erreur(messages::angle_valeur)},
        {{"--angle", "-1"}, 2, erreur(messages::angle_valeur)},
        {{"--x-max", "0", "--motif", "5"}, 2, erreur(messages::x_max)},
        {{"--loi", "3", "--p1", "0.5", "--densite", "4.1", "--motif", "5"}, 2,
         avertissement + erreur(messages::motif_inconnu)},
        {{"--dx", "1e-10"}, 2, erreur(messages::taille_grille)},
        {{"--x-max", "abc"}, 2, "simu_qr: --x-max: 'abc' is not a number\n"},
        {{"--dx", "0.01x"}, 2, "simu_qr: --dx: '0.01x' is not a number\n"},
        {{"--graine", ""}, 2, "simu_qr: --graine: '' is not a number\n"},
        {{"-o", "champ.txt"}, 2, "simu_qr: 'champ.txt': the name must end in .npy, .mat, .png or .nc\n"},
        {{"--realisations", "2", "--graine", "0"}, 2,
         "simu_qr: --realisations needs a non-zero --graine (realisation k takes graine + k - 1)\n"},
        {{"--realisations", "0"}, 2, "simu_qr: --realisations: 0 is not 1 or more\n"},
        {{"--threads", "-2"}, 2, "simu_qr: --threads: -2 is not 0 or more\n"},
        {{"--realisations", "two"}, 2, "simu_qr: --realisations: 'two' is not a count\n"},
        {{"--bogus"}, 2, "simu_qr: The following argument was not expected: --bogus\n"},
        // Numbers: plain decimals only, nothing lost to overflow or underflow.
        {{"--p1", "1e309"}, 2, "simu_qr: --p1: '1e309' is too large for a double\n"},
        {{"--p2", "-1e400"}, 2, "simu_qr: --p2: '-1e400' is too large for a double\n"},
        {{"--dx", "1e-400"}, 2, "simu_qr: --dx: '1e-400' is too small for a double (it would be 0)\n"},
        {{"--dx", "1e-310"}, 2, erreur(messages::taille_grille)},  // subnormal, kept
        {{"--p2", "0e-400", "--motif", "5"}, 2, erreur(messages::motif_inconnu)},  // 0 is no underflow
        {{"--x-max", "0x10"}, 2, "simu_qr: --x-max: '0x10' is not a number\n"},
        {{"--x-max", " 1"}, 2, "simu_qr: --x-max: ' 1' is not a number\n"},
        {{"--x-max", "1 "}, 2, "simu_qr: --x-max: '1 ' is not a number\n"},
        {{"--graine", "0x1p3"}, 2, "simu_qr: --graine: '0x1p3' is not a number\n"},
        {{"--x-max", "-inf"}, 2, erreur(messages::x_max)},
        {{"--x-max", "Infinity"}, 2, erreur(messages::taille_grille)},
        {{"--densite", "NaN"}, 2, erreur(messages::densite)},
        // Counts: threads capped, nothing the C++ library has to refuse.
        {{"--threads", "100000"}, 2, "simu_qr: --threads: 100000 is more than " + plafond + "\n"},
        {{"--threads", "9223372036854775807"}, 2,
         "simu_qr: --threads: 9223372036854775807 is more than " + plafond + "\n"},
        {{"--threads", "99999999999999999999"}, 2,
         "simu_qr: --threads: 99999999999999999999 is more than " + plafond + "\n"},
        {{"--threads", "-99999999999999999999"}, 2, "simu_qr: --threads: -99999999999999999999 is not 0 or more\n"},
        {{"--threads", "1.5"}, 2, "simu_qr: --threads: '1.5' is not a count\n"},
        {{"--realisations", "1e9"}, 2, "simu_qr: --realisations: '1e9' is not a count\n"},
        // The PNG's colour range.
        {{"--echelle", "1"}, 2, echelle("1")},
        {{"--echelle", "0:1"}, 2, echelle("0:1")},
        {{"--echelle", "2:1"}, 2, echelle("2:1")},
        {{"--echelle", "1:inf"}, 2, echelle("1:inf")},
        {{"--echelle", "a:1"}, 2, "simu_qr: --echelle: 'a' is not a number\n"},
    };
    for (const auto& k : table) {
        // Two outputs are asked for in every row, in the same folder. It has to be empty after
        // each run, so a file left by one refusal, temporary or not, is caught at once.
        const resultat r = lancer(plus(k.arguments, {"-o", chemin("f.npy"), "-o", chemin("f.png")}));
        SCOPED_TRACE(k.arguments[0] + " " + (k.arguments.size() > 1 ? k.arguments[1] : ""));
        EXPECT_EQ(r.statut, k.statut);
        EXPECT_EQ(r.erreurs, k.erreurs);
        EXPECT_EQ(r.sortie, "");
        EXPECT_EQ(fichiers(dossier), std::vector<std::string>{});
    }
    // A warning alone: the run goes on.
    const resultat r = lancer({"--loi", "3", "--p1", "0.5", "--densite", "4.1", "-q"});
    // The same law and density as in the row of the table that also has a bad motif: alone, they
    // warn and still end with status 0.
    EXPECT_EQ(r.statut, 0);
    EXPECT_EQ(r.erreurs, avertissement);
}

// A refused run and a file that cannot be written both leave the existing
// file as it was, and no file of the run, finished or temporary.
TEST_F(Cli, FailuresKeepExistingFiles) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the binary starts.
    std::ofstream(chemin("f.npy")) << "kept";
    EXPECT_EQ(lancer({"--motif", "5", "-o", chemin("f.npy")}).statut, 2);
    // The path that fails is the last of three: the outputs named before it are writable, and must
    // nevertheless be neither replaced nor created.
    const resultat r = lancer({"-o", chemin("f.npy"), "-o", chemin("g.png"), "-o", chemin("absent/h.mat")});
    // Status 1 stands for a file or stream that could not be written, status 2 for inputs that
    // were refused.
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.erreurs, "simu_qr: cannot write '" + chemin("absent/h.mat") + "': No such file or directory\n");
    EXPECT_EQ(fichiers(dossier), std::vector<std::string>{"f.npy"});
    EXPECT_EQ(contenu(chemin("f.npy")), "kept");
    // Replaced once a run succeeds.
    EXPECT_EQ(lancer({"-q", "--x-max", "0.1", "--y-max", "0.1", "-o", chemin("f.npy")}).statut, 0);
    EXPECT_NE(contenu(chemin("f.npy")), "kept");
    // A replaced file must still be readable by its owner, whatever way the new one was put in its
    // place.
    EXPECT_EQ(fs::status(chemin("f.npy")).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

// Realisation k is the library's run with seed graine + k - 1, whatever
// thread it ran on.
TEST_F(Cli, EnsembleEqualsTheSingleRuns) {
    // Three realisations from seed 11 use 11, 12 and 13, which the loop rebuilds one by one.
    entrees e;
    e.graine = 11;
    const resultat r = lancer(plus(e.options(), {"--realisations", "3", "--threads", "2", "-o",
                                                 chemin("e.npy"), "-o", chemin("e.mat")}));
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    // The number goes before the extension, on four digits, and each realisation's .npy has its
    // own .json. fichiers sorts the names, so the list does not depend on which thread finished
    // first.
    EXPECT_EQ(fichiers(dossier),
              (std::vector<std::string>{"e_0001.json", "e_0001.mat", "e_0001.npy", "e_0002.json", "e_0002.mat",
                                        "e_0002.npy", "e_0003.json", "e_0003.mat", "e_0003.npy"}));
    std::istringstream lignes(r.sortie);
    std::vector<std::string> par_realisation;
    for (std::string l; std::getline(lignes, l);)
        if (l.rfind("realisation: ", 0) == 0) par_realisation.push_back(l);
    ASSERT_EQ(par_realisation.size(), 3u);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        // For k = 3 the seed is 11 + 2 = 13. The reference is made afresh each time, so a state
        // carried from one realisation to the next in the binary would show up as different bits.
        const reference ref = reference_de(e, e.graine + static_cast<graine_t>(k - 1));
        const std::string numero = "e_000" + std::to_string(k);
        indice m = 0, n = 0;
        const std::vector<double> npy = lire_npy(chemin(numero + ".npy"), m, n);
        ASSERT_EQ(npy.size(), noeuds(ref.s));
        EXPECT_TRUE(memes_bits(npy.data(), ref.s.champ.get(), noeuds(ref.s)));
        const auto mat = lire_mat(chemin(numero + ".mat"));
        EXPECT_EQ(mat.at("mot").valeurs, std::vector<double>{ref.s.mot});
        // Line k - 1 must be that of realisation k: with two threads the runs may finish in
        // another order, yet the summary is expected in the order of the realisations.
        const std::string& l = par_realisation[static_cast<std::size_t>(k - 1)];
        // rfind with position 0 tests only the start of the line. What follows the count of pulses
        // is not compared.
        EXPECT_EQ(l.rfind("realisation: " + std::to_string(k) + "  graine: " +
                              std::to_string(e.graine + static_cast<graine_t>(k - 1)) +
                              "  nombre: " + std::to_string(ref.bilan.nombre) + "  ",
                          0),
                  0u)
            << l;
    }
}



// Replaces the value that follows option in arguments.
std::vector<std::string> avec(std::vector<std::string> a, const std::string& option, const std::string& valeur) {
    // Works on its own copy, so the caller's list is unchanged. An option that is absent is
    // appended with its value; one that is present must have a value after it, which is what
    // options() gives.
    const auto o = std::find(a.begin(), a.end(), option);
    if (o == a.end()) return plus(a, {option, valeur});
    *(o + 1) = valeur;
    return a;
}

// Every run tells the seed it used, the clock's too, with a warning when
// the seed given was not 0 but the conversion sent it to the clock; that
// seed remakes the field. Seeds in plain digits are taken exactly.
TEST_F(Cli, EverySeedUsedIsToldAndRemakesTheField) {
    // 9007199254740993 read as a double would become 9007199254740992, and 18446744073709551615 is
    // the largest 64-bit seed, so these rows fail if plain digits pass through a double. One more
    // than that maximum goes to the clock. A "0" asks for the clock openly and gives no warning;
    // the other clock rows do.
    const struct {
        const char* texte;
        bool horloge;
        graine_t graine;
    } table[] = {
        {"5", false, 5},
        {"1e3", false, 1000},
        {"9007199254740993", false, 9007199254740993u},  // 2^53 + 1, not a double
        {"18446744073709551615", false, 18446744073709551615u},
        {"0", true, 0},
        {"0.5", true, 0},
        {"1e30", true, 0},
        {"inf", true, 0},
        {"18446744073709551616", true, 0},
    };
    const entrees e;
    for (const auto& k : table) {
        SCOPED_TRACE(k.texte);
        const resultat r = lancer(plus(avec(e.options(), "--graine", k.texte), {"-o", chemin("f.npy")}));
        ASSERT_EQ(r.statut, 0) << r.erreurs;
        // For a clock run this printed number is the only way back to the field, so the rest of
        // the loop works from it and not from the text given.
        const std::string graine = bilan(r.sortie).at("graine");
        if (!k.horloge) {
            EXPECT_EQ(graine, std::to_string(k.graine));
        }
        const bool averti = k.horloge && std::string(k.texte) != "0";
        // The warning must contain the very seed of the summary: the two are read from different
        // streams and have to agree.
        EXPECT_EQ(r.erreurs, averti ? "simu_qr: warning: --graine '" + std::string(k.texte) +
                                          "' gives seed 0, which takes the clock: graine " + graine + " is used\n"
                                    : "");
        // stoull, because seeds go up to 2^64 - 1, beyond the range of a signed 64-bit integer.
        const reference ref = reference_de(e, static_cast<graine_t>(std::stoull(graine)));
        indice m = 0, n = 0;
        const std::vector<double> npy = lire_npy(chemin("f.npy"), m, n);
        ASSERT_EQ(npy.size(), noeuds(ref.s));
        EXPECT_TRUE(memes_bits(npy.data(), ref.s.champ.get(), noeuds(ref.s)));
    }
    // Neither a whole number from 0 to 2^64 - 1 nor sent to the clock:
    // refused after the nine inputs' checks, nothing written.
    fs::remove(chemin("f.npy"));
    for (const char* texte : {"12.9", "-5", "nan", "-inf", "-1e30"}) {
        SCOPED_TRACE(texte);
        const resultat r = lancer(plus(avec(e.options(), "--graine", texte), {"-o", chemin("f.npy")}));
        EXPECT_EQ(r.statut, 2);
        EXPECT_EQ(r.erreurs, "simu_qr: --graine: '" + std::string(texte) +
                                 "' is not a seed: a whole number from 0 to 18446744073709551615 (0 takes the clock)\n");
        EXPECT_FALSE(fs::exists(chemin("f.npy")));
        // A bad seed and a bad motif together: only the motif is told, which shows that the seed
        // is looked at last.
        EXPECT_EQ(lancer(plus(avec(avec(e.options(), "--graine", texte), "--motif", "7"), {"-o", chemin("f.npy")}))
                      .erreurs,
                  "simu_qr: type de motif inconnu !\n");
    }
}

// Returns the text chunks by key. png_read_info stops where the image data begin, so what it finds
// are the chunks written before the pixels. A file that does not open gives an empty map.
std::map<std::string, std::string> textes_png(const fs::path& chemin) {
    std::map<std::string, std::string> r;
    std::FILE* f = std::fopen(chemin.c_str(), "rb");
    if (!f) return r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a non-zero value. The block is then
    // skipped and control goes on to the two releases below, so the reader and the file are closed
    // on either path.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_textp textes = nullptr;
        const int n = png_get_text(png, info, &textes, nullptr);
        for (int k = 0; k < n; ++k) r[textes[k].key] = textes[k].text;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return r;
}

// The nine inputs, the seed used, the word and the version in every format:
// .mat variables, the .npy's .json, PNG text chunks with the colour range.
TEST_F(Cli, FilesTellHowTheyWereMade) {
    const entrees e;
    const reference ref = reference_de(e, e.graine);
    const resultat r = lancer(plus(e.options(), {"--echelle", "0.5:2", "-o", chemin("f.mat"), "-o",
                                                 chemin("f.npy"), "-o", chemin("f.png")}));
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_EQ(lancer({"--version"}).sortie, std::string("simu_qr ") + SIMU_QR_VERSION + "\n");

    // The sidecar names the .npy's data: their bytes and zlib's crc32 of them.
    char mot[32];
    // The word is a whole number held in a double; "%.0f" writes all its digits with no exponent,
    // the form the sidecar and the PNG must show.
    std::snprintf(mot, sizeof mot, "%.0f", ref.s.mot);
    const std::size_t octets = noeuds(ref.s) * sizeof(double);
    const std::string npy = contenu(chemin("f.npy"));
    ASSERT_GT(npy.size(), octets);
    // The data are the last octets bytes of the file, so the header's length need not be known.
    // The inner call with Z_NULL gives the starting value of the checksum.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(npy.data() + npy.size() - octets),
                            static_cast<uInt>(octets));
    // Compared as a whole, so the order of the keys, the spacing and the absence of a "colonnes"
    // entry all count. The numbers are in short form: dx and the others read 0.01 or 0.05 even
    // though r_min was passed with seventeen digits.
    EXPECT_EQ(contenu(chemin("f.json")), std::string("{\n"
                                                     "  \"x_max\": 1,\n"
                                                     "  \"y_max\": 0.5,\n"
                                                     "  \"r_min\": 0.05,\n"
                                                     "  \"dx\": 0.01,\n"
                                                     "  \"type_loi\": 1,\n"
                                                     "  \"parametres_loi\": [-0.1, 0.2, 2],\n"
                                                     "  \"motif\": 2,\n"
                                                     "  \"angle\": 0,\n"
                                                     "  \"graine\": 5,\n"
                                                     "  \"mot\": ") +
                                             mot + ",\n  \"version\": \"" + SIMU_QR_VERSION +
                                             "\",\n  \"periodique\": false,\n  \"normalisation\": \"aucune\",\n"
                                             "  \"octets\": " +
                                             std::to_string(octets) + ",\n  \"crc32\": " + std::to_string(crc) + "\n}\n");

    // The same inputs as in the sidecar, with the three law parameters joined by spaces and the
    // colour range added. Keys beyond these are not looked for.
    const std::map<std::string, std::string> attendus{
        {"x_max", "1"},    {"y_max", "0.5"},  {"r_min", "0.05"},  {"dx", "0.01"},
        {"type_loi", "1"}, {"motif", "2"},    {"angle", "0"},     {"graine", "5"},
        {"mot", mot},      {"version", SIMU_QR_VERSION},          {"parametres_loi", "-0.1 0.2 2"},
        {"echelle", "0.5:2"}};
    const auto png = textes_png(chemin("f.png"));
    for (const auto& a : attendus) {
        SCOPED_TRACE(a.first);
        ASSERT_EQ(png.count(a.first), 1u);
        EXPECT_EQ(png.at(a.first), a.second);
    }

    // Qr, mot, and one struct: nothing else that load() would spread.
    mat_t* const mat = Mat_Open(chemin("f.mat").c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(mat, nullptr);
    std::vector<std::string> noms;
    // Each variable is freed in the loop's step, after its name was copied. The comparison below
    // also fixes the order in which the variables were written.
    for (matvar_t* v; (v = Mat_VarReadNextInfo(mat)) != nullptr; Mat_VarFree(v)) noms.push_back(v->name);
    EXPECT_EQ(noms, (std::vector<std::string>{"Qr", "mot", "simu_qr"}));
    matvar_t* const m = Mat_VarRead(mat, "mot");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(*static_cast<const double*>(m->data), ref.s.mot);
    Mat_VarFree(m);
    matvar_t* const s = Mat_VarRead(mat, "simu_qr");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->class_type, MAT_C_STRUCT);
    // Each number is a row vector, 1 by its length: scalars have length 1 and parametres_loi has
    // 3.
    const std::map<std::string, std::vector<double>> reels{
        {"x_max", {1}}, {"y_max", {0.5}}, {"r_min", {0.05}}, {"dx", {0.01}}, {"type_loi", {1}},
        {"parametres_loi", {-0.1, 0.2, 2}}, {"motif", {2}}, {"angle", {0}}};
    for (const auto& a : reels) {
        SCOPED_TRACE(a.first);
        // The field returned belongs to the struct: it must not be freed on its own, and it can be
        // read only until Mat_VarFree(s).
        const matvar_t* const v = Mat_VarGetStructFieldByName(s, a.first.c_str(), 0);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->class_type, MAT_C_DOUBLE);
        EXPECT_EQ(v->dims[0], 1u);
        const double* d = static_cast<const double*>(v->data);
        EXPECT_EQ(std::vector<double>(d, d + v->dims[1]), a.second);
    }
    // Stored as uint64 and not as double like the others: above 2^53 a double no longer holds
    // every seed, and one rounded by 1 would remake another field.
    const matvar_t* const graine = Mat_VarGetStructFieldByName(s, "graine", 0);
    ASSERT_NE(graine, nullptr);
    EXPECT_EQ(graine->class_type, MAT_C_UINT64);
    EXPECT_EQ(*static_cast<const std::uint64_t*>(graine->data), 5u);
    const matvar_t* const version = Mat_VarGetStructFieldByName(s, "version", 0);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->class_type, MAT_C_CHAR);
    // The length comes from the dimensions, since a character array in a .mat file is not bound to
    // end with a zero byte.
    EXPECT_EQ(std::string(static_cast<const char*>(version->data), version->dims[1]), SIMU_QR_VERSION);
    EXPECT_EQ(Mat_VarGetStructFieldByName(s, "colonnes", 0), nullptr);  // the whole field
    Mat_VarFree(s);
    Mat_Close(mat);

    // A band's files say which columns they hold.
    ASSERT_EQ(lancer(plus(e.options(), {"--colonnes", "10:31", "-o", chemin("b.mat"), "-o", chemin("b.npy"), "-o",
                                        chemin("b.png")})).statut, 0);
    // The bounds are kept as they were given, the second one past the end: 10:31 stands for
    // columns 10 to 30, 21 of them.
    EXPECT_NE(contenu(chemin("b.json")).find("  \"colonnes\": [10, 31],\n"), std::string::npos);
    EXPECT_EQ(textes_png(chemin("b.png")).at("colonnes"), "10 31");
    mat_t* const bande = Mat_Open(chemin("b.mat").c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(bande, nullptr);
    matvar_t* const sb = Mat_VarRead(bande, "simu_qr");
    ASSERT_NE(sb, nullptr);
    const matvar_t* const colonnes = Mat_VarGetStructFieldByName(sb, "colonnes", 0);
    ASSERT_NE(colonnes, nullptr);
    const double* c = static_cast<const double*>(colonnes->data);
    // Read as doubles and found through the struct, like the other inputs; for the whole field the
    // same lookup gave a null pointer above.
    EXPECT_EQ(std::vector<double>(c, c + colonnes->dims[1]), (std::vector<double>{10, 31}));
    Mat_VarFree(sb);
    Mat_Close(bande);
}

TEST_F(Cli, FixedColourRangeMakesPreviewsCompare) {
    entrees e;
    // Two seeds give two fields with different extremes. With a scale taken from each field, equal
    // values would get different colours; with the fixed one a single formula must predict both
    // images.
    for (const graine_t g : {graine_t{3}, graine_t{4}}) {
        SCOPED_TRACE(g);
        e.graine = g;
        const reference ref = reference_de(e, g);
        ASSERT_EQ(lancer(plus(e.options(), {"--echelle", "0.25:4", "-q", "-o", chemin("f.png")})).statut, 0);
        const image png = lire_png(chemin("f.png"));
        // Log scale, 0.25 darkest and 4 brightest, clamped outside.
        const double l_min = std::log(0.25), etendue = std::log(4.0) - l_min;
        indice differents = 0;
        for (indice i = 0; i < ref.s.nx; ++i)
            for (indice j = 0; j < ref.s.ny; ++j) {
                // The position of a value on the logarithmic scale. A node at 1 gives (0 - ln
                // 0.25) / (ln 4 - ln 0.25) = 0.5, half way between the bounds.
                const double t = std::fmin(std::fmax((std::log(ref.s.Qr(i, j)) - l_min) / etendue, 0.0), 1.0);
                // The scale has 256 steps: 0.5 · 255 = 127.5 is rounded to 128, and the colour is
                // that of 128/255. Differences are counted and checked once, so a wrong scale does
                // not print a failure for each pixel.
                differents += png.pixel(i, ref.s.ny - 1 - j) != viridis(std::lround(t * 255.0) / 255.0);
            }
        EXPECT_EQ(differents, 0);
    }
}

// A descriptor 0 to 2 closed by the caller goes to /dev/null: no file the
// program opens takes its place, so the summary never lands in a field.
TEST_F(Cli, ClosedStandardDescriptorsTakeNoFile) {
    entrees e;
    for (const int ferme : {0, 1, 2}) {
        SCOPED_TRACE(ferme);
        lancement l;
        // demarrer adds the closings after its own redirections, so the program really starts
        // without this descriptor. open() returns the lowest free number, which is how an output
        // file could become standard output.
        l.fermes = {ferme};
        // Three realisations in two formats open many files, each of which could take the free
        // number. Status 0 is wanted as well: a missing stream is no failure.
        const resultat r =
            lancer(plus(e.options(), {"--realisations", "3", "-o", chemin("e.npy"), "-o", chemin("e.mat")}), l);
        ASSERT_EQ(r.statut, 0) << r.erreurs;
        for (int k = 1; k <= 3; ++k) {
            const reference ref = reference_de(e, e.graine + static_cast<graine_t>(k - 1));
            indice m = 0, n = 0;
            const std::vector<double> npy = lire_npy(chemin("e_000" + std::to_string(k) + ".npy"), m, n);
            ASSERT_EQ(npy.size(), noeuds(ref.s));
            EXPECT_TRUE(memes_bits(npy.data(), ref.s.champ.get(), noeuds(ref.s)));
            EXPECT_EQ(lire_mat(chemin("e_000" + std::to_string(k) + ".mat")).at("mot").valeurs,
                      std::vector<double>{ref.s.mot});
        }
        // Empties the folder before the next descriptor, so that the files read back are those of
        // the run just made.
        for (const std::string& f : fichiers(dossier)) fs::remove(dossier / f);
    }
}

// Standard output that cannot take the summary is a failed write: status 1
// and the reason, for a single run and an ensemble.
TEST_F(Cli, StandardOutputThatCannotBeWrittenFails) {
    // /dev/full accepts being opened and fails each write with ENOSPC. Writing to a pipe with no
    // reader gives EPIPE, and by default the signal SIGPIPE too.
    const struct {
        bool tube_ferme;
        bool ensemble;
        const char* raison;
    } table[] = {
        {false, false, "No space left on device"},
        {false, true, "No space left on device"},
        {true, false, "Broken pipe"},
        {true, true, "Broken pipe"},
    };
    const entrees e;
    for (const auto& k : table) {
        SCOPED_TRACE(std::string(k.raison) + (k.ensemble ? ", ensemble" : ""));
        lancement l;
        int tube[2] = {-1, -1};
        if (k.tube_ferme) {
            ASSERT_EQ(pipe(tube), 0);
            // The reading end is closed before the start, or the child would inherit it and the
            // pipe would still have a reader: the write would then succeed.
            close(tube[0]);
            l.descripteur_sortie = tube[1];
        } else {
            l.sortie = "/dev/full";
        }
        // Started and awaited in two steps, since this process keeps its own copy of the writing
        // end and closes it once the child has one.
        const pid_t pid = demarrer(
            k.ensemble ? plus(e.options(), {"--realisations", "2"}) : e.options(), dossier, l);
        if (k.tube_ferme) close(tube[1]);
        const resultat r = attendre(pid, dossier);
        // attendre gives 1000 plus the signal for a process that was killed, so a death by SIGPIPE
        // would show here as 1013 and not as 1.
        EXPECT_EQ(r.statut, 1);
        EXPECT_EQ(r.erreurs, std::string("simu_qr: cannot write standard output: ") + k.raison + "\n");
    }
}

// The files of a run that cannot write them all: each format, a single run
// and an ensemble (one thread, so that the first realisation is complete
// before the second fails).
struct cas_ecriture {
    // With its dot, as it is appended to the base name. ensemble chooses between one run to "f"
    // and three realisations to "e_0001" and on.
    std::string extension;
    bool ensemble;
};
std::vector<cas_ecriture> cas_ecritures() {
    std::vector<cas_ecriture> c;
    // Four formats, each as a single run and as an ensemble: eight cases, shared by the file-size
    // and the full-disk tests.
    for (const char* x : {".npy", ".mat", ".png", ".nc"})
        for (const bool ensemble : {false, true}) c.push_back({x, ensemble});
    return c;
}

std::vector<std::string> arguments_ecriture(const cas_ecriture& k, const fs::path& dossier) {
    const entrees e;
    if (!k.ensemble) return plus(e.options(), {"-q", "-o", (dossier / ("f" + k.extension)).string()});
    // The name given is "e" plus the extension; the binary adds the numbers. The single thread
    // makes the order of writing certain, so that which realisation fails depends on the room
    // alone.
    return plus(e.options(),
                {"-q", "--realisations", "3", "--threads", "1", "-o", (dossier / ("e" + k.extension)).string()});
}

// The file that must stay as it was: the destination, or the second realisation's.
std::string garde(const cas_ecriture& k) { return k.ensemble ? "e_0002" + k.extension : "f" + k.extension; }

// Bytes of the files a run leaves in a folder, by name.
std::map<std::string, std::string> octets(const fs::path& dossier) {
    // Whole contents are kept, not sizes, because the full-disk test compares the files of two
    // folders byte for byte.
    std::map<std::string, std::string> r;
    for (const std::string& nom : fichiers(dossier)) r[nom] = contenu(dossier / nom);
    return r;
}

// A file-size limit (SIGXFSZ ignored, so write() fails with EFBIG): status
// 1, the existing file kept and no temporary file.
TEST_F(Cli, FileSizeLimitLosesNothing) {
    for (const cas_ecriture& k : cas_ecritures()) {
        SCOPED_TRACE(k.extension + (k.ensemble ? ", ensemble" : ""));
        const fs::path libre = dossier / "libre", limite = dossier / "limite";
        fs::create_directories(libre);
        fs::create_directories(limite);
        // A single run without limit, even for the ensemble cases, measures how large one
        // realisation's file is.
        ASSERT_EQ(lancer(arguments_ecriture({k.extension, false}, libre)).statut, 0);
        const auto taille_ko = fs::file_size(libre / ("f" + k.extension)) / 1024;
        std::ofstream(limite / garde(k)) << "kept";
        lancement l;
        // bash counts this limit in units of 1024 bytes. A file of 40 KiB gets a limit of 20, so
        // it can be begun but not finished.
        l.limites = "ulimit -f " + std::to_string(taille_ko / 2);
        const resultat r = lancer(arguments_ecriture(k, limite), l);
        EXPECT_EQ(r.statut, 1);
        // Only the folder is fixed in the message: which file failed first is left open.
        EXPECT_EQ(r.erreurs.rfind("simu_qr: cannot write '" + limite.string() + "/", 0), 0u) << r.erreurs;
        // In an ensemble each realisation exceeds the limit, the first one included, so not even
        // e_0001 may be there; the kept file stands for e_0002.
        EXPECT_EQ(fichiers(limite), std::vector<std::string>{garde(k)});
        EXPECT_EQ(contenu(limite / garde(k)), "kept");
        fs::remove_all(libre);
        fs::remove_all(limite);
    }
}

// A small tmpfs, mounted for the length of one case.
class montage_tmpfs {
public:
    montage_tmpfs(const fs::path& dossier, std::uintmax_t octets) : dossier_(dossier) {
        fs::create_directories(dossier);
        const std::string options = "size=" + std::to_string(octets);
        // Mounting needs privileges and can fail. The outcome is kept for monte(), and errno still
        // tells the reason when the caller asks right after.
        monte_ = mount("tmpfs", dossier.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~montage_tmpfs() {
        // MNT_DETACH takes the mount out of the tree even while something still uses it, so the
        // folder can be removed afterwards. Nothing is undone if the mount failed.
        if (monte_) umount2(dossier_.c_str(), MNT_DETACH);
    }
    bool monte() const { return monte_; }

private:
    fs::path dossier_;
    bool monte_ = false;
};

// Pages a set of files takes on a tmpfs.
std::uintmax_t pages(const std::map<std::string, std::string>& f) {
    // The result is in bytes, a multiple of the page size, not a count of pages. tmpfs stores
    // whole pages, so each file is rounded up by itself: with pages of 4096, files of 5000 and 100
    // bytes take 2 + 1 pages, 12288 bytes.
    const std::uintmax_t page = static_cast<std::uintmax_t>(sysconf(_SC_PAGESIZE));
    std::uintmax_t n = 0;
    for (const auto& x : f) n += (x.second.size() + page - 1) / page;
    return n * page;
}

// A full filesystem: status 1 with the reason, the existing file kept, no
// temporary file; in an ensemble the realisations written before are whole,
// byte for byte those written where there is room.
TEST_F(Cli, FullDiskLosesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root: full-disk cases not run";
    {
        // A trial mount, since root inside a container may still be refused. It lives in this
        // block alone and is gone before its folder is removed below; a folder that is still a
        // mount point cannot be.
        const montage_tmpfs essai(dossier / "essai", 1 << 20);
        if (!essai.monte())
            GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << "): full-disk cases not run";
    }
    fs::remove(dossier / "essai");
    for (const cas_ecriture& k : cas_ecritures()) {
        SCOPED_TRACE(k.extension + (k.ensemble ? ", ensemble" : ""));
        const fs::path libre = dossier / "libre", plein = dossier / "plein";
        fs::create_directories(libre);
        // The same arguments with room enough give the bytes that the crowded run must reproduce
        // for its first realisation.
        ASSERT_EQ(lancer(arguments_ecriture(k, libre)).statut, 0);
        std::map<std::string, std::string> premiere;  // the files of the first realisation
        for (const auto& f : octets(libre))
            if (!k.ensemble || f.first.rfind("e_0001", 0) == 0) premiere.insert(f);
        const std::uintmax_t page = static_cast<std::uintmax_t>(sysconf(_SC_PAGESIZE));
        // Room for half a realisation beside the kept file, or one and a half.
        const std::uintmax_t taille = k.ensemble ? pages(premiere) * 3 / 2 : page + pages(premiere) / 2;
        {
            // Rounded down to whole pages, so that the size mounted is the size worked out. The
            // object must end before plein is removed, hence the inner block.
            const montage_tmpfs montage(plein, taille / page * page);
            ASSERT_TRUE(montage.monte()) << std::strerror(errno);
            std::ofstream(plein / garde(k)) << "kept";
            const resultat r = lancer(arguments_ecriture(k, plein));
            EXPECT_EQ(r.statut, 1);
            EXPECT_EQ(r.erreurs.rfind("simu_qr: cannot write '" + plein.string() + "/", 0), 0u) << r.erreurs;
            std::map<std::string, std::string> attendus{{garde(k), "kept"}};
            if (k.ensemble) attendus.insert(premiere.begin(), premiere.end());
            const auto laisses = octets(plein);
            // With equal counts and each expected file found, nothing else can be there: no
            // temporary file and no part of the second realisation.
            EXPECT_EQ(laisses.size(), attendus.size());
            for (const auto& f : attendus) {
                SCOPED_TRACE(f.first);
                ASSERT_EQ(laisses.count(f.first), 1u);
                EXPECT_TRUE(laisses.at(f.first) == f.second);
            }
        }
        fs::remove_all(libre);
        fs::remove_all(plein);
    }
}

// Every -o is checked before the run: a path that cannot be written fails
// at once, with nothing written, even where the run itself would fail
// (here a grid that cannot be allocated under the memory limit).
TEST_F(Cli, OutputsAreCheckedBeforeTheRun) {
    // A folder bearing the name of an output: the path exists, but no file can take its place.
    fs::create_directories(dossier / "d.npy");
    const std::vector<std::string> impossible{"--dx", "0.0001", "--threads", "1"};
    // In each row an acceptable output comes first where there are two, so that the check has to
    // reach the last one. For an ensemble the name refused is that of the first realisation's
    // file, not the name given.
    const struct {
        std::vector<std::string> arguments;
        std::string refuse;
        const char* raison;
    } table[] = {
        {{"-o", chemin("f.npy"), "-o", chemin("absent/h.mat")}, chemin("absent/h.mat"), "No such file or directory"},
        {{"-o", chemin("f.png"), "-o", chemin("d.npy")}, chemin("d.npy"), "Is a directory"},
        {{"--realisations", "2", "--graine", "3", "-o", chemin("absent/e.png")}, chemin("absent/e_0001.png"),
         "No such file or directory"},
    };
    lancement l;
    // In KiB, about 400 MB. Had the run been tried first, the text would be about memory; the
    // message on the path shows which check came first.
    l.limites = "ulimit -v 400000";
    for (const auto& k : table) {
        SCOPED_TRACE(k.refuse);
        const resultat r = lancer(plus(impossible, k.arguments), l);
        EXPECT_EQ(r.statut, 1);
        EXPECT_EQ(r.erreurs, "simu_qr: cannot write '" + k.refuse + "': " + k.raison + "\n");
        // Not even the outputs that could be written were created; d.npy is the folder made above.
        EXPECT_EQ(fichiers(dossier), std::vector<std::string>{"d.npy"});
    }
}

// A file replaced keeps its permission bits; a symbolic link is replaced by
// the file, and what it pointed to is left alone.
TEST_F(Cli, ReplacedFilesKeepTheirModeAndLinksAreNotFollowed) {
    const struct {
        const char* nom;
        fs::perms mode;
    } table[] = {{"f.npy", fs::perms(0600)}, {"f.mat", fs::perms(0640)}, {"f.png", fs::perms(0755)}};
    for (const auto& k : table) {
        SCOPED_TRACE(k.nom);
        std::ofstream(chemin(k.nom)) << "kept";
        // Set after the file exists, because the mode at creation goes through the umask. The
        // three modes differ from one another, so one fixed mode for new files could not pass.
        fs::permissions(chemin(k.nom), k.mode);
        ASSERT_EQ(lancer({"-q", "--x-max", "0.1", "--y-max", "0.1", "-o", chemin(k.nom)}).statut, 0);
        EXPECT_NE(contenu(chemin(k.nom)), "kept");
        EXPECT_EQ(fs::status(chemin(k.nom)).permissions(), k.mode);
    }
    std::ofstream(chemin("cible")) << "kept";
    fs::create_symlink(chemin("cible"), chemin("lien.npy"));
    ASSERT_EQ(lancer({"-q", "--x-max", "0.1", "--y-max", "0.1", "-o", chemin("lien.npy")}).statut, 0);
    // symlink_status looks at the link itself. status would follow it and find a regular file even
    // if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(chemin("lien.npy"))));
    EXPECT_EQ(contenu(chemin("cible")), "kept");
}

// Threads the system refuses (64 MiB stacks under a 300 MB memory limit
// leave room for about four): the ensemble goes on with those it has, every
// realisation written.
TEST_F(Cli, EnsembleGoesOnWithTheThreadsItGets) {
    // As many realisations as threads, at the highest count accepted, so that each thread asked
    // for would have work.
    const std::string n = std::to_string(plafond_threads());
    lancement l;
    // Both in KiB. On Linux the stack limit is also the default size of a new thread's stack,
    // which is what makes each thread costly against the second limit.
    l.limites = "ulimit -s 65536; ulimit -v 300000";
    const resultat r = lancer({"-q", "--x-max", "0.1", "--y-max", "0.1", "--dx", "0.01", "--realisations", n,
                               "--threads", n, "-o", chemin("e.npy")},
                              l);
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    // Two files for each realisation, the .npy and its .json. A realisation given to a thread that
    // never started would be missing here.
    EXPECT_EQ(fichiers(dossier).size(), 2 * static_cast<std::size_t>(plafond_threads()));
}

// "Every core" is the job's: the CPUs of the affinity mask that taskset (or
// a batch scheduler) sets, for a single run and for an ensemble alike.
TEST_F(Cli, EveryCoreMeansTheCpusTheJobWasGiven) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one CPU";
    for (const auto& [cpus, n] : {std::pair<std::string, std::string>{"0", "1"}, {"0,1", "2"}}) {
        SCOPED_TRACE(cpus);
        lancement l;
        // $$ is the shell's own process. The exec that follows keeps that process and its mask, so
        // the binary starts on these CPUs only.
        l.limites = "taskset -pc " + cpus + " $$ > /dev/null";
        const resultat seul = lancer({"--dx", "0.0625"}, l);
        ASSERT_EQ(seul.statut, 0) << seul.erreurs;
        EXPECT_EQ(bilan(seul.sortie).at("threads"), n);
        const resultat ensemble = lancer({"--dx", "0.0625", "--realisations", "3"}, l);
        // The line is searched with both its newlines, so that a count of 1 is not found inside 10
        // or 15.
        EXPECT_NE(ensemble.sortie.find("\nthreads: " + n + "\n"), std::string::npos) << ensemble.sortie;
        // The cap follows the mask too: two CPUs give at most 8 threads, whatever the machine has.
        EXPECT_NE(lancer({"--help"}, l).sortie.find("at most " + std::to_string(4 * std::stoi(n)) + " (4 per core)"),
                  std::string::npos);
    }
}

// Under an address-space limit an ensemble on every core is planned from
// the room it has: it runs, fewer realisations at once, or is refused at
// once, the same way every time, never by a thread that happens to fail.
TEST_F(Cli, EnsembleUnderAnAddressSpaceLimitRunsOrIsRefusedAlike) {
    // Holds the result of the previous limit. The limits must stay in rising order for the
    // comparison at the end of the loop to make sense.
    bool a_tourne = false;
    for (const char* limite : {"60000", "80000", "100000", "150000", "250000"}) {
        SCOPED_TRACE(limite);
        lancement l;
        l.limites = std::string("ulimit -v ") + limite;
        // Collects the different outcomes of ten equal runs. One entry means that success or
        // refusal, and the refusal's exact text, did not depend on how the threads were scheduled.
        std::set<std::string> issues;
        for (int essai = 0; essai < 10; ++essai) {
            const resultat r = lancer({"--dx", "0.00048828125", "--r-min", "0.01", "--realisations", "15"}, l);
            // Two endings are allowed: success, or the library's message on memory. A crash or any
            // other error fails.
            EXPECT_TRUE(r.statut == 0 || r.erreurs.rfind("simu_qr: " + std::string(messages::memoire.texte), 0) == 0)
                << r.erreurs;
            issues.insert(std::to_string(r.statut) + (r.statut == 0 ? "" : r.erreurs));
        }
        // The outcome begins with the exit status, so a first character of '0' means that the run
        // was made.
        EXPECT_EQ(issues.size(), 1u);
        // More room never refuses what less room ran.
        const bool tourne = issues.begin()->front() == '0';
        // Fails only if this limit is refused though the smaller one before it ran: having run at
        // 80000, it must run at 100000.
        EXPECT_TRUE(tourne || !a_tourne);
        a_tourne = tourne;
    }
    // After the loop this is the result of the largest limit, so a program that refuses every
    // limit does not pass.
    EXPECT_TRUE(a_tourne);
}

// A band's run holds at most its columns' field, a tenth of it and 64 MiB,
// though the counting pass's marks follow the whole grid's draws: 684 M at
// 16384², 20 MiB of marks for a band of one column as for the whole grid.
TEST_F(Cli, NarrowBandsOfALargeGridKeepTheMemoryBound) {
    // Sixteen thousand three hundred and eighty-three steps over a length of 1 make 16384 nodes.
    // texte keeps all the digits, so the binary rounds to the same grid.
    const std::string dx = texte(1.0 / 16383.0);
    for (const indice colonnes : {indice{1}, indice{1024}}) {
        const resultat r = lancer({"--x-max", "1", "--y-max", "1", "--dx", dx, "--r-min", dx, "--loi", "1",
                                   "--p1", "-0.05", "--p2", "0.1", "--densite", "1", "--motif", "2",
                                   "--colonnes", "0:" + std::to_string(colonnes),
                                   "-q", "-o", chemin("bande.npy")});
        ASSERT_EQ(r.statut, 0) << r.erreurs;
        // In KiB, as the peak is. For 1024 columns the field is 131072 KiB and the bound 1.1 ·
        // 131072 + 65536 = 209715; for one column it is 128 KiB, and nearly the whole bound is the
        // fixed 64 MiB.
        const double champ_kio = 16384.0 * colonnes * sizeof(double) / 1024.0;
        EXPECT_LE(static_cast<double>(r.pic_kio), 1.1 * champ_kio + 64.0 * 1024.0) << colonnes << " columns";
    }
}

// The memory of an ensemble does not grow with the number of realisations:
// fifty million fit under a limit of 1 GB, stopped after the first line.
TEST_F(Cli, EnsembleMemoryDoesNotGrowWithItsSize) {
    lancement l;
    l.limites = "ulimit -v 1000000";
    // Started without waiting: the run is far too long to finish, and the test has to watch its
    // output while it goes. No file is asked for, so only the summary grows.
    const pid_t pid = demarrer({"--x-max", "0.05", "--y-max", "0.05", "--dx", "0.01", "--realisations",
                                "50000000", "--threads", "2"},
                               dossier, l);
    // The space after the 1 keeps "realisation: 10" from matching. Seeing the line also shows that
    // it reaches the file while the ensemble is still running, not at its end.
    while (contenu(dossier / ".stdout").find("realisation: 1 ") == std::string::npos) {
        const std::string etat = champ_statut(pid, "State");
        // A child that has ended but was not awaited stays as a zombie, state Z. Without this
        // check a run that failed early would leave the loop waiting for ever.
        ASSERT_TRUE(!etat.empty() && etat.find('Z') == std::string::npos) << contenu(dossier / ".stderr");
        usleep(1000);
    }
    kill(pid, SIGINT);
    const resultat r = attendre(pid, dossier);
    // 128 + 2, the shell's convention for SIGINT, returned as an ordinary exit status: a process
    // killed by the signal itself would give 1002 here.
    EXPECT_EQ(r.statut, 130) << r.erreurs;
}
