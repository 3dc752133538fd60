#include "cli/fichiers.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <hdf5.h>
#include <matio.h>
#include <netcdf.h>
#include <netcdf_mem.h>
#include <png.h>
#include <zlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <type_traits>
#include <limits>
#include <mutex>
#include <vector>

#include "cli/arret.hpp"
#include "cli/palette.hpp"
#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"
#include "synthese/plateforme.hpp"

namespace simu_qr {

namespace {

bool finit_par(const std::string& s, const char* fin) {
    const std::size_t n = std::strlen(fin);
    return s.size() > n && s.compare(s.size() - n, n, fin) == 0;
}

// mkstemp makes files for the owner only; a new result gets the usual mode.
mode_t mode_fichiers() {
    static const mode_t mode = [] {
        const mode_t masque = umask(0);
        umask(masque);
        return static_cast<mode_t>(0666 & ~masque);
    }();
    return mode;
}

// The shortest text that reads back as the same double.
std::string reel(double v) {
    char s[40];
    return std::string(s, std::to_chars(s, s + sizeof s, v).ptr);
}

// Version 1.0 of the format: magic, version, header length, then the header
// padded to a multiple of 64 bytes. Fortran order makes the shape (ny, nx)
// with element [j, i] at j + i·ny: the field's own storage, written as it is.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* type_double = ">f8";
#else
constexpr const char* type_double = "<f8";
#endif

std::string entete_npy(const std::string& descr, bool fortran, const std::string& forme) {
    std::string entete = "{'descr': " + descr + ", 'fortran_order': " + (fortran ? "True" : "False") +
                         ", 'shape': " + forme + ", }";
    const std::size_t prefixe = 10;
    const std::size_t total = (prefixe + entete.size() + 1 + 63) / 64 * 64;
    entete.append(total - prefixe - entete.size() - 1, ' ');
    entete += '\n';
    const char debut[prefixe] = {'\x93', 'N', 'U', 'M', 'P', 'Y', 1, 0,
                                 static_cast<char>(entete.size() & 0xff), static_cast<char>(entete.size() >> 8)};
    return std::string(debut, prefixe) + entete;
}

std::string entete_npy(indice nx, indice ny) {
    return entete_npy(std::string("'") + type_double + "'", true,
                      "(" + std::to_string(ny) + ", " + std::to_string(nx) + ")");
}

void ecrire_npy(fichier_atomique& f, const vue_champ& s) {
    const std::string entete = entete_npy(s.nx, s.ny);
    f.ecrire(entete.data(), entete.size());

    const std::size_t n = static_cast<std::size_t>(s.nx) * static_cast<std::size_t>(s.ny);
    constexpr std::size_t bloc = std::size_t{1} << 20;
    for (std::size_t k = 0; k < n; k += bloc) {
        verifier_arret();
        f.ecrire(s.champ + k, std::min(bloc, n - k) * sizeof(double));
    }
    f.fermer();
}

}  // namespace

std::uint32_t crc32_donnees(const void* donnees, std::size_t octets, std::uint32_t depuis, indice threads) {
    // zlib takes its lengths in unsigned int and combines them in long: a
    // large field goes in pieces of 1 GiB at most, and a team's pieces of
    // 4 MiB at least.
    constexpr std::size_t morceau_max = std::size_t{1} << 30, morceau_min = std::size_t{4} << 20;
    equipe e(octets > morceau_min ? threads_effectifs(threads) : 1);
    const std::size_t pieces = std::max<std::size_t>(
        {(octets + morceau_max - 1) / morceau_max,
         std::min<std::size_t>(static_cast<std::size_t>(e.parts()), octets / morceau_min), 1});
    const auto debut = [octets, pieces](std::size_t q) { return octets / pieces * q + std::min(q, octets % pieces); };
    std::vector<uLong> crcs(pieces);
    const Bytef* p = static_cast<const Bytef*>(donnees);
    e.executer(static_cast<indice>(pieces), [&](indice q) {
        const std::size_t k = static_cast<std::size_t>(q);
        crcs[k] = crc32(crc32(0L, Z_NULL, 0), p + debut(k), static_cast<uInt>(debut(k + 1) - debut(k)));
    });
    uLong crc = depuis;
    for (std::size_t k = 0; k < pieces; ++k)
        crc = crc32_combine(crc, crcs[k], static_cast<z_off_t>(debut(k + 1) - debut(k)));
    return static_cast<std::uint32_t>(crc);
}

namespace {

// JSON has no NaN or infinity: those are written as strings.
std::string nombre_json(double v) {
    if (std::isnan(v)) return "\"NaN\"";
    if (std::isinf(v)) return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return reel(v);
}

}  // namespace

void ecrire_annexe(fichier_atomique& f, std::vector<champ_provenance> champs, std::uint64_t octets,
                   std::uint32_t crc) {
    champs.push_back({"octets", champ_provenance::genre::entier, {}, octets, ""});
    champs.push_back({"crc32", champ_provenance::genre::entier, {}, crc, ""});
    std::string t = "{\n";
    for (std::size_t k = 0; k < champs.size(); ++k) {
        const champ_provenance& x = champs[k];
        t += std::string("  \"") + x.nom + "\": ";
        if (x.g == champ_provenance::genre::entier) {
            t += std::to_string(x.entier);
        } else if (x.g == champ_provenance::genre::booleen) {
            t += x.entier ? "true" : "false";
        } else if (x.g == champ_provenance::genre::texte) {
            t += "\"" + x.texte + "\"";  // the version, words of the options: no escapes needed
        } else if (x.reels.size() == 1) {
            t += nombre_json(x.reels[0]);
        } else {
            t += "[";
            for (std::size_t q = 0; q < x.reels.size(); ++q) t += (q ? ", " : "") + nombre_json(x.reels[q]);
            t += "]";
        }
        t += k + 1 < champs.size() ? ",\n" : "\n";
    }
    t += "}\n";
    f.ecrire(t.data(), t.size());
    f.fermer();
}

namespace {

void ecrire_json(fichier_atomique& f, const contenu_fichier& c) {
    const std::size_t octets = static_cast<std::size_t>(c.s.nx) * static_cast<std::size_t>(c.s.ny) * sizeof(double);
    ecrire_annexe(f, champs_provenance(c.origine), octets, crc32_donnees(c.s.champ, octets, 0, c.threads));
}

// A variable of the .mat and the bytes it takes in a version-5 file without
// compression: tag, flags, dimensions, name and data, each element padded
// to 8 bytes, 4 bytes or less packed into its tag.
struct variable_mat {
    std::string nom;
    matio_classes classe;
    matio_types type;
    std::size_t colonnes;
    std::size_t lignes;
    void* donnees;
    std::size_t octets_element;
    bool logique = false;  // uint8 that MATLAB and Octave load as logical
};

// A name of 4 bytes or less goes into its tag; data never does, as matio
// writes them.
std::uint64_t element_mat5(std::uint64_t octets) { return octets <= 4 ? 8 : 8 + (octets + 7) / 8 * 8; }
std::uint64_t donnees_mat5(std::uint64_t octets) { return 8 + (octets + 7) / 8 * 8; }

// A variable's element; a struct's fields have an empty name.
std::uint64_t octets_mat5(const variable_mat& v, bool nomme = true) {
    return 8 + 16 + 16 + (nomme ? element_mat5(v.nom.size()) : 8) +
           donnees_mat5(std::uint64_t{v.lignes} * v.colonnes * v.octets_element);
}

// A 1 x 1 struct: its name, then the length each field name is padded to
// (the longest plus one, made longer until the names fill whole 8-byte
// words, as matio writes it), the names, and the fields.
std::uint64_t octets_mat5(const std::string& nom, const std::vector<variable_mat>& champs) {
    std::uint64_t longueur = 0, octets = 0;
    for (const variable_mat& c : champs) {
        longueur = std::max<std::uint64_t>(longueur, c.nom.size() + 1);
        octets += octets_mat5(c, false);
    }
    while (champs.size() * longueur % 8 != 0) ++longueur;
    return 8 + 16 + 16 + element_mat5(nom.size()) + 8 + 8 + champs.size() * longueur + octets;
}

constexpr std::uint64_t entete_mat5 = 128;

variable_mat variable_de(champ_provenance& c) {
    switch (c.g) {
        case champ_provenance::genre::entier: return {c.nom, MAT_C_UINT64, MAT_T_UINT64, 1, 1, &c.entier, 8};
        case champ_provenance::genre::booleen: return {c.nom, MAT_C_UINT8, MAT_T_UINT8, 1, 1, &c.logique, 1, true};
        case champ_provenance::genre::texte: return {c.nom, MAT_C_CHAR, MAT_T_UTF8, c.texte.size(), 1, &c.texte[0], 1};
        default: return {c.nom, MAT_C_DOUBLE, MAT_T_DOUBLE, c.reels.size(), 1, c.reels.data(), 8};
    }
}

// Qr as ny × nx (column-major, the field's own storage) and the word mot,
// beside one struct, simu_qr, that tells how the field was made: loaded
// whole, as load('f.mat') does, it hides none of the host's functions.
struct contenu_mat {
    std::vector<variable_mat> variables;
    std::vector<variable_mat> provenance;
};

contenu_mat contenu_de(const vue_champ& s, std::vector<champ_provenance>& champs) {
    contenu_mat m;
    m.variables.push_back({"Qr", MAT_C_DOUBLE, MAT_T_DOUBLE, static_cast<std::size_t>(s.nx),
                           static_cast<std::size_t>(s.ny), const_cast<double*>(s.champ), 8});
    for (champ_provenance& c : champs) (std::string(c.nom) == "mot" ? m.variables : m.provenance).push_back(variable_de(c));
    return m;
}

// The libraries of .mat and .nc files are loaded by their sonames the first
// time such a file is written: matio and the HDF5 it needs bring 33 more,
// for remote access, which every process would otherwise map and bind as
// it starts (`simu_qr --version` here: 14-19 ms linked, 3-4 ms so), and
// NetCDF's forty would double the address space of every run, so that a
// job under ulimit -v could no longer start. charger binds each function
// that lier_tout names; false, with why, when one is missing.
template <class LierTout>
bool charger(const char* soname, const char* api, std::string& erreur, LierTout lier_tout) {
    void* const l = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!l) {
        erreur = dlerror();
        return false;
    }
    bool complete = true;
    lier_tout([&](auto& f, const char* nom) {
        f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(l, nom));
        complete = complete && f;
    });
    if (!complete) erreur = std::string(soname) + " lacks a function of " + api;
    return complete;
}

struct bibliotheque_matio {
    bool chargee = false;
    std::string erreur;
    decltype(&::Mat_CreateVer) create_ver;
    decltype(&::Mat_VarCreate) var_create;
    decltype(&::Mat_VarCreateStruct) var_create_struct;
    decltype(&::Mat_VarSetStructFieldByName) var_set_struct_field_by_name;
    decltype(&::Mat_VarWrite) var_write;
    decltype(&::Mat_VarFree) var_free;
    decltype(&::Mat_Close) close;
};

const bibliotheque_matio& matio() {
    static const bibliotheque_matio b = [] {
        bibliotheque_matio x{};
        x.chargee = charger(SIMU_QR_MATIO, "matio", x.erreur, [&x](auto lier) {
            lier(x.create_ver, "Mat_CreateVer");
            lier(x.var_create, "Mat_VarCreate");
            lier(x.var_create_struct, "Mat_VarCreateStruct");
            lier(x.var_set_struct_field_by_name, "Mat_VarSetStructFieldByName");
            lier(x.var_write, "Mat_VarWrite");
            lier(x.var_free, "Mat_VarFree");
            lier(x.close, "Mat_Close");
        });
        return x;
    }();
    return b;
}

matvar_t* matvar_de(const bibliotheque_matio& m, const variable_mat& v, const char* nom) {
    std::size_t dims[2] = {v.lignes, v.colonnes};
    return m.var_create(nom, v.classe, v.type, 2, dims, v.donnees,
                        MAT_F_DONT_COPY_DATA | (v.logique ? MAT_F_LOGICAL : 0));
}

// The struct and its fields, released together; null when matio refuses.
matvar_t* structure_de(const bibliotheque_matio& m, const char* nom, const std::vector<variable_mat>& champs) {
    std::vector<const char*> noms;
    for (const variable_mat& c : champs) noms.push_back(c.nom.c_str());
    std::size_t dims[2] = {1, 1};
    matvar_t* const s = m.var_create_struct(nom, 2, dims, noms.data(), static_cast<unsigned>(noms.size()));
    for (std::size_t k = 0; s && k < champs.size(); ++k) {
        matvar_t* const champ = matvar_de(m, champs[k], nullptr);
        if (!champ) {
            m.var_free(s);
            return nullptr;
        }
        m.var_set_struct_field_by_name(s, noms[k], 0, champ);  // returns the field it replaces: none
    }
    return s;
}

// The HDF5 library under version 7.3 is built without thread safety (an
// ensemble writes from several threads) and prints its own error stack,
// which the one message of a failed write replaces.
std::mutex& verrou_hdf5() {
    static std::mutex verrou;
    static const bool silencieux = [] {
        decltype(&::H5Eset_auto2) taire = nullptr;
        std::string erreur;
        return charger(SIMU_QR_HDF5, "HDF5", erreur, [&taire](auto lier) { lier(taire, "H5Eset_auto2"); }) &&
               taire(H5E_DEFAULT, nullptr, nullptr) >= 0;
    }();
    (void)silencieux;
    return verrou;
}

// matio writes the file by its name and does not report every failed write:
// the file's size on the disk is checked instead.
void ecrire_mat(fichier_atomique& f, const contenu_fichier& c) {
    verifier_arret();
    const bibliotheque_matio& m = matio();
    if (!m.chargee) {
        std::remove(f.temporaire().c_str());
        throw erreur_ecriture("cannot write '" + f.destination() + "': " + m.erreur);
    }
    std::vector<champ_provenance> champs = champs_provenance(c.origine);
    const contenu_mat contenu = contenu_de(c.s, champs);
    const std::uint64_t noeuds = static_cast<std::uint64_t>(c.s.nx) * static_cast<std::uint64_t>(c.s.ny);
    const bool v73 = version_mat_pour(noeuds) == version_mat::v73;
    std::unique_lock<std::mutex> hdf5;
    if (v73) hdf5 = std::unique_lock<std::mutex>(verrou_hdf5());
    errno = 0;
    // A header of our own: matio's default one holds the time from ctime(),
    // which is not thread-safe and would make equal fields differ.
    const std::string entete = std::string("MATLAB 5.0 MAT-file, written by simu_qr ") + version_simu_qr;
    mat_t* const mat =
        m.create_ver(f.temporaire().c_str(), entete.c_str(), v73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
    if (!mat) f.echec(errno != 0 ? errno : EIO);
    bool ecrit = true;
    std::uint64_t taille = entete_mat5 + octets_mat5("simu_qr", contenu.provenance);
    const auto ecrire = [&](matvar_t* var) {
        ecrit = ecrit && var && m.var_write(mat, var, MAT_COMPRESSION_NONE) == 0;
        m.var_free(var);
    };
    for (const variable_mat& v : contenu.variables) {
        ecrire(matvar_de(m, v, v.nom.c_str()));
        taille += octets_mat5(v);
    }
    ecrire(structure_de(m, "simu_qr", contenu.provenance));
    const int erreur = errno;
    ecrit = m.close(mat) == 0 && ecrit;
    if (!ecrit) f.echec(erreur != 0 ? erreur : EIO);
    // HDF5's layout is its own; the field's bytes at least must be there.
    f.taille_attendue(v73 ? noeuds * 8 : taille, !v73);
    f.fermer();
}

// Releases libpng's records however the writing ends.
struct ecriture_png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ecriture_png() { png_destroy_write_struct(&png, &info); }
};

extern "C" void ecrire_octets_png(png_structp png, png_bytep donnees, png_size_t n) {
    if (!static_cast<fichier_atomique*>(png_get_io_ptr(png))->ecrire_brut(donnees, n))
        png_error(png, "write error");
}
extern "C" void vider_png(png_structp) {}
// The reason is reported once, by the exception that follows the jump.
extern "C" void erreur_png(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void avertissement_png(png_structp, png_const_charp) {}

using textes_png = std::vector<std::pair<std::string, std::string>>;

// The part between setjmp and libpng's jump back holds no object whose
// state could be lost by the jump.
void ecrire_png_flux(fichier_atomique& f, indice nx, indice ny, png_text* texte, int n_textes,
                     png_byte* ligne, const std::function<void(indice, png_byte*)>& remplir) {
    ecriture_png e;
    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, erreur_png, avertissement_png);
    if (e.png) e.info = png_create_info_struct(e.png);
    if (!e.info) throw erreur_ecriture("cannot write '" + f.destination() + "': out of memory");
    if (setjmp(png_jmpbuf(e.png))) f.echec(f.derniere_erreur() != 0 ? f.derniere_erreur() : EIO);
    png_set_write_fn(e.png, &f, ecrire_octets_png, vider_png);
    png_set_IHDR(e.png, e.info, static_cast<png_uint_32>(nx), static_cast<png_uint_32>(ny), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_text(e.png, e.info, texte, n_textes);
    // A preview: fast compression matters more than the last bytes.
    png_set_compression_level(e.png, 1);
    png_set_filter(e.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(e.png, e.info);
    for (indice r = 0; r < ny; ++r) {
        if (r % 256 == 0) verifier_arret();
        remplir(r, ligne);
        png_write_row(e.png, ligne);
    }
    png_write_end(e.png, nullptr);
}

// An RGB picture of nx × ny with text chunks, its rows filled one at a time
// by remplir.
void ecrire_png_lignes(fichier_atomique& f, indice nx, indice ny, const textes_png& textes,
                       const std::function<void(indice, png_byte*)>& remplir) {
    if (nx > 0x7fffffff || ny > 0x7fffffff)
        throw erreur_ecriture("cannot write '" + f.destination() + "': too large for PNG");
    std::vector<png_byte> ligne(static_cast<std::size_t>(nx) * 3);
    std::vector<png_text> texte(textes.size());
    for (std::size_t k = 0; k < textes.size(); ++k) {
        texte[k].compression = PNG_TEXT_COMPRESSION_NONE;
        texte[k].key = const_cast<char*>(textes[k].first.c_str());
        texte[k].text = const_cast<char*>(textes[k].second.c_str());
    }
    ecrire_png_flux(f, nx, ny, texte.data(), static_cast<int>(texte.size()), ligne.data(), remplir);
    f.fermer();
}

// The range of the colours: the one asked for, or the smallest and the
// largest positive finite node (NaN, NaN when there is none).
echelle_couleurs echelle_de(const vue_champ& s, const echelle_couleurs& demandee) {
    if (demandee.fixe) return demandee;
    echelle_couleurs e{false, std::numeric_limits<double>::infinity(), 0.0};
    const indice n = s.nx * s.ny;
    for (indice k = 0; k < n; ++k) {
        const double v = s.champ[k];
        if (v > 0.0 && std::isfinite(v)) {
            e.min = std::fmin(e.min, v);
            e.max = std::fmax(e.max, v);
        }
    }
    if (!(e.max > 0.0)) e.min = e.max = std::nan("");
    return e;
}

textes_png textes_de(const provenance& origine, const echelle_couleurs& e) {
    textes_png t{{"Software", std::string("simu_qr ") + version_simu_qr}};
    for (const champ_provenance& c : champs_provenance(origine)) {
        std::string valeur = c.g == champ_provenance::genre::entier    ? std::to_string(c.entier)
                             : c.g == champ_provenance::genre::booleen ? (c.entier ? "true" : "false")
                                                                       : c.texte;
        for (std::size_t q = 0; q < c.reels.size(); ++q) valeur += (q ? " " : "") + reel(c.reels[q]);
        t.emplace_back(c.nom, valeur);
    }
    t.emplace_back("echelle", reel(e.min) + ":" + reel(e.max));
    t.emplace_back("orientation", "row 0 at the top is j = ny - 1 (y up), column 0 is i = 0");
    return t;
}

// log(field) over the map, from the range's lower to its upper end; nodes
// outside it take the end colours, 0 the darkest, +Inf the brightest, NaN
// grey. y up: the top row is j = ny - 1, as plots with y along the vertical
// axis show the field.
void ecrire_png(fichier_atomique& f, const contenu_fichier& c) {
    const vue_champ& s = c.s;
    const echelle_couleurs e = echelle_de(s, c.echelle);
    const double l_min = std::log(e.min), etendue = std::log(e.max) - l_min;
    couleur palette[256];
    for (int k = 0; k < 256; ++k) palette[k] = viridis(k / 255.0);
    const auto teinte = [&](double v) -> couleur {
        if (std::isnan(v)) return gris_nan;
        if (v <= 0.0) return palette[0];
        if (std::isinf(v)) return palette[255];
        const double t = etendue > 0.0 ? (std::log(v) - l_min) / etendue : 0.5;
        return palette[std::lround(std::fmin(std::fmax(t, 0.0), 1.0) * 255.0)];
    };
    ecrire_png_lignes(f, s.nx, s.ny, textes_de(c.origine, e), [&](indice r, png_byte* ligne) {
        const indice j = s.ny - 1 - r;
        for (indice i = 0; i < s.nx; ++i) {
            const couleur k = teinte(s.Qr(i, j));
            std::copy(k.begin(), k.end(), ligne + 3 * i);
        }
    });
}

struct bibliotheque_netcdf {
    bool chargee = false;
    std::string erreur;
    decltype(&::nc_create_mem) create_mem;
    decltype(&::nc_close_memio) close_memio;
    decltype(&::nc_def_dim) def_dim;
    decltype(&::nc_def_var) def_var;
    decltype(&::nc_put_att_text) put_att_text;
    decltype(&::nc_put_att_ulonglong) put_att_ulonglong;
    decltype(&::nc_put_att_double) put_att_double;
    decltype(&::nc_enddef) enddef;
    decltype(&::nc_put_var_double) put_var_double;
    decltype(&::nc_put_vara_double) put_vara_double;
    decltype(&::nc_close) close;
    decltype(&::nc_strerror) strerror;
};

const bibliotheque_netcdf& netcdf() {
    static const bibliotheque_netcdf b = [] {
        bibliotheque_netcdf x{};
        x.chargee = charger(SIMU_QR_NETCDF, "the NetCDF C API", x.erreur, [&x](auto lier) {
            lier(x.create_mem, "nc_create_mem");
            lier(x.close_memio, "nc_close_memio");
            lier(x.def_dim, "nc_def_dim");
            lier(x.def_var, "nc_def_var");
            lier(x.put_att_text, "nc_put_att_text");
            lier(x.put_att_ulonglong, "nc_put_att_ulonglong");
            lier(x.put_att_double, "nc_put_att_double");
            lier(x.enddef, "nc_enddef");
            lier(x.put_var_double, "nc_put_var_double");
            lier(x.put_vara_double, "nc_put_vara_double");
            lier(x.close, "nc_close");
            lier(x.strerror, "nc_strerror");
        });
        return x;
    }();
    return b;
}

// A failed call of the NetCDF library: its status is the system's errno
// when positive, else one of its own, told by nc_strerror.
void verifier_nc(fichier_atomique& f, int statut) {
    if (statut == NC_NOERR) return;
    if (statut > 0) f.echec(statut);
    std::remove(f.temporaire().c_str());
    throw erreur_ecriture("cannot write '" + f.destination() + "': " + netcdf().strerror(statut));
}

void attribut_nc(fichier_atomique& f, int id, int var, const char* nom, const std::string& texte) {
    verifier_nc(f, netcdf().put_att_text(id, var, nom, texte.size(), texte.c_str()));
}

// One coordinate variable of the CF conventions: the nodes' places k·dx
// along the axis, from its first index.
void coordonnee_nc(fichier_atomique& f, int id, const char* nom, int dimension, const char* axe, int& var) {
    verifier_nc(f, netcdf().def_var(id, nom, NC_DOUBLE, 1, &dimension, &var));
    attribut_nc(f, id, var, "axis", axe);
    attribut_nc(f, id, var, "long_name", std::string("node ") + nom + ": index times dx");
    attribut_nc(f, id, var, "units", "1");  // the unit of x_max and dx, which the model leaves free
}

// NetCDF-4 after the CF conventions: Qr(y, x) in float64, the coordinate
// variables x = (I0 + i)·dx and y = j·dx, and the provenance as global
// attributes. NetCDF-4 files are HDF5 files: the same lock as .mat 7.3.
// The file is made in memory and written out as the other formats are:
// HDF5 meeting a full disk or a file-size limit leaves state behind that
// crashes the process when it exits.
void ecrire_netcdf(fichier_atomique& f, const contenu_fichier& c) {
    verifier_arret();
    const bibliotheque_netcdf& nc = netcdf();
    if (!nc.chargee) {
        std::remove(f.temporaire().c_str());
        throw erreur_ecriture("cannot write '" + f.destination() + "': " + nc.erreur);
    }
    const vue_champ& s = c.s;
    const std::lock_guard<std::mutex> hdf5(verrou_hdf5());
    int id = -1;
    const std::size_t donnees = static_cast<std::size_t>(s.nx) * static_cast<std::size_t>(s.ny) * sizeof(double);
    verifier_nc(f, nc.create_mem(f.destination().c_str(), NC_NETCDF4, donnees + (std::size_t{1} << 20), &id));
    struct fermeture {
        const bibliotheque_netcdf& nc;
        int id;
        bool ouvert = true;
        ~fermeture() {
            if (ouvert) nc.close(id);
        }
    } fichier{nc, id};
    int dims[2], x = -1, y = -1, qr = -1;
    verifier_nc(f, nc.def_dim(id, "y", static_cast<std::size_t>(s.ny), &dims[0]));
    verifier_nc(f, nc.def_dim(id, "x", static_cast<std::size_t>(s.nx), &dims[1]));
    coordonnee_nc(f, id, "x", dims[1], "X", x);
    coordonnee_nc(f, id, "y", dims[0], "Y", y);
    verifier_nc(f, nc.def_var(id, "Qr", NC_DOUBLE, 2, dims, &qr));
    attribut_nc(f, id, qr, "long_name", "random multiplicative cascade field, node (i, j) at [j, i]");
    attribut_nc(f, id, qr, "units", "1");
    attribut_nc(f, id, NC_GLOBAL, "Conventions", "CF-1.8");
    attribut_nc(f, id, NC_GLOBAL, "title", "2D random multiplicative cascade field");
    attribut_nc(f, id, NC_GLOBAL, "source", std::string("simu_qr ") + version_simu_qr);
    for (const champ_provenance& p : champs_provenance(c.origine)) {
        if (p.g == champ_provenance::genre::texte)
            attribut_nc(f, id, NC_GLOBAL, p.nom, p.texte);
        else if (p.g == champ_provenance::genre::entier || p.g == champ_provenance::genre::booleen) {
            // NetCDF has no boolean: 0 or 1 in a byte.
            const unsigned long long v = p.entier;
            verifier_nc(f, nc.put_att_ulonglong(id, NC_GLOBAL, p.nom,
                                                p.g == champ_provenance::genre::booleen ? NC_UBYTE : NC_UINT64, 1, &v));
        }
        else
            verifier_nc(f, nc.put_att_double(id, NC_GLOBAL, p.nom, NC_DOUBLE, p.reels.size(), p.reels.data()));
    }
    verifier_nc(f, nc.enddef(id));

    const indice i0 = c.origine.colonnes.debut;
    std::vector<double> places(static_cast<std::size_t>(std::max(s.nx, s.ny)));
    for (indice i = 0; i < s.nx; ++i) places[static_cast<std::size_t>(i)] = static_cast<double>(i0 + i) * c.origine.p.dx;
    verifier_nc(f, nc.put_var_double(id, x, places.data()));
    for (indice j = 0; j < s.ny; ++j) places[static_cast<std::size_t>(j)] = static_cast<double>(j) * c.origine.p.dx;
    verifier_nc(f, nc.put_var_double(id, y, places.data()));
    // Qr(y, x) has x fastest, the field y fastest: blocks of columns turned
    // into rows, about 8 MiB each.
    const indice largeur = std::max<indice>(1, (indice{1} << 20) / s.ny);
    std::vector<double> bloc(static_cast<std::size_t>(largeur * s.ny));
    for (indice i = 0; i < s.nx; i += largeur) {
        verifier_arret();
        const indice n = std::min(largeur, s.nx - i);
        for (indice j = 0; j < s.ny; ++j)
            for (indice q = 0; q < n; ++q) bloc[static_cast<std::size_t>(j * n + q)] = s.Qr(i + q, j);
        const std::size_t debut[2] = {0, static_cast<std::size_t>(i)};
        const std::size_t compte[2] = {static_cast<std::size_t>(s.ny), static_cast<std::size_t>(n)};
        verifier_nc(f, nc.put_vara_double(id, qr, debut, compte, bloc.data()));
    }
    fichier.ouvert = false;
    NC_memio image{};
    verifier_nc(f, nc.close_memio(id, &image));
    const std::unique_ptr<void, void (*)(void*)> memoire(image.memory, std::free);
    f.ecrire(image.memory, image.size);
    f.fermer();
}

}  // namespace

bool format_de(const std::string& chemin, format_fichier& format) {
    if (finit_par(chemin, ".npy")) format = format_fichier::npy;
    else if (finit_par(chemin, ".mat")) format = format_fichier::mat;
    else if (finit_par(chemin, ".png")) format = format_fichier::png;
    else if (finit_par(chemin, ".nc")) format = format_fichier::netcdf;
    else return false;
    return true;
}

std::string nom_annexe(const std::string& chemin_npy) {
    return chemin_npy.substr(0, chemin_npy.size() - 4) + ".json";
}

version_mat version_mat_pour(std::uint64_t noeuds) {
    // Qr's element: flags, dimensions and name (40 bytes), then the data's
    // own tag and the doubles. matio 1.5.23 writes a count beyond a signed
    // 32-bit one as a broken file of 4 GiB whatever the field, and MATLAB
    // saves no version-5 variable over 2 GB either.
    constexpr std::uint64_t max_octets = 0x7fffffffu;
    return noeuds <= (max_octets - 48) / 8 ? version_mat::v5 : version_mat::v73;
}

fichier_atomique::fichier_atomique(std::string destination) : destination_(std::move(destination)) {
    mode_t mode = mode_fichiers();
    struct stat existant {};
    if (lstat(destination_.c_str(), &existant) == 0) {
        if (S_ISDIR(existant.st_mode)) echec(EISDIR);
        if (S_ISREG(existant.st_mode)) mode = existant.st_mode & 0777;
    }
    const std::size_t barre = destination_.rfind('/');
    const std::string dossier = barre == std::string::npos ? "./" : destination_.substr(0, barre + 1);
    const std::string nom = barre == std::string::npos ? destination_ : destination_.substr(barre + 1);
    std::string modele = dossier + "." + nom + ".XXXXXX";
    const int fd = mkstemp(&modele[0]);
    if (fd < 0) echec(errno);
    temporaire_ = modele;
    mode_ = mode;
    if (fchmod(fd, mode) != 0 || !(flux_ = fdopen(fd, "wb"))) {
        const int e = errno;
        close(fd);
        echec(e);
    }
}

fichier_atomique::~fichier_atomique() {
    if (flux_) std::fclose(flux_);
    if (!valide_ && !temporaire_.empty()) unlink(temporaire_.c_str());
}

void fichier_atomique::echec(int erreur) const {
    if (!temporaire_.empty()) unlink(temporaire_.c_str());
    throw erreur_ecriture("cannot write '" + destination_ + "': " + std::strerror(erreur));
}

bool fichier_atomique::ecrire_brut(const void* donnees, std::size_t n) noexcept {
    errno = 0;
    const std::size_t ecrit = flux_ ? std::fwrite(donnees, 1, n, flux_) : 0;
    ecrits_ += ecrit;
    if (ecrit == n) return true;
    erreur_ = errno != 0 ? errno : EIO;
    return false;
}

void fichier_atomique::ecrire(const void* donnees, std::size_t n) {
    if (!ecrire_brut(donnees, n)) echec(erreur_);
}

void fichier_atomique::taille_attendue(std::uint64_t octets, bool exacte) {
    attendue_ = octets;
    exacte_ = exacte;
    taille_imposee_ = true;
}

void fichier_atomique::prendre_mode(const fichier_atomique& autre) {
    mode_ = autre.mode_;
    if (flux_ && fchmod(fileno(flux_), static_cast<mode_t>(mode_)) != 0) echec(errno);
}

void fichier_atomique::fermer() {
    if (!flux_) return;
    std::FILE* const flux = flux_;
    flux_ = nullptr;
    int e = 0;
    struct stat etat {};
    if (std::fflush(flux) != 0 || fsync(fileno(flux)) != 0 || fstat(fileno(flux), &etat) != 0) e = errno;
    if (std::fclose(flux) != 0 && e == 0) e = errno;
    if (e != 0) echec(e);
    const std::uint64_t attendue = taille_imposee_ ? attendue_ : ecrits_;
    const std::uint64_t taille = static_cast<std::uint64_t>(etat.st_size);
    if (exacte_ ? taille != attendue : taille < attendue) {
        unlink(temporaire_.c_str());
        throw erreur_ecriture("cannot write '" + destination_ + "': only " + std::to_string(taille) + " of " +
                              (exacte_ ? "" : "at least ") + std::to_string(attendue) +
                              " bytes reached the disk");
    }
}

void fichier_atomique::valider() {
    fermer();
    if (std::rename(temporaire_.c_str(), destination_.c_str()) != 0) echec(errno);
    valide_ = true;
}

vue_champ vue_de(const sorties_memoire& s) { return {s.champ.get(), s.nx, s.ny, s.mot}; }

namespace {

// A thread of its own for corps, or none when the system has none to spare.
std::unique_ptr<fil> fil_si_possible(void (*corps)(void*), void* argument) {
    try {
        return std::make_unique<fil>(corps, argument);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

}  // namespace

sorties_npy_mappees::sorties_npy_mappees(fichier_atomique& f, indice nx, indice ny, bool a_cote, indice threads)
    : f_(f), nx_(nx), ny_(ny), a_cote_(a_cote), threads_(threads), entete_(entete_npy(nx, ny)) {
    taille_ = entete_.size() + static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * sizeof(double);
    // Mapped before the file has its size: no page is touched until it has.
    carte_ = mmap(nullptr, taille_, PROT_READ | PROT_WRITE, MAP_SHARED, f.descripteur(), 0);
    if (carte_ == MAP_FAILED) {
        carte_ = nullptr;
        throw erreur_simu(messages::memoire);
    }
    // The header is a multiple of 64 bytes: the doubles are aligned.
    champ_ = reinterpret_cast<double*>(static_cast<char*>(carte_) + entete_.size());
    if (a_cote_) {
        preparation_ = fil_si_possible([](void* s) { static_cast<sorties_npy_mappees*>(s)->preparer(true); }, this);
        if (preparation_) return;
    }
    // Without a thread beside the run, the room is reserved here and the
    // run's first writes fault the pages in.
    preparer(false);
    if (erreur_ != 0) f.echec(erreur_);
}

// Reserving the room zeroes every page (62 ms for 128 MiB on tmpfs) and
// faulting them in takes as long again; beside the run both hide behind its
// counting pass and its first batch's draws. In slices, so that a run given
// up waits for one slice at most, and so that the run's own mappings, which
// wait while pages are faulted in, wait for a short slice only. The pages
// not yet faulted in when the run asks for the field are left to its
// threads, which fault them side by side (15 threads, 4096²: the counting
// pass ends at 56 ms, the faulting here at 134 ms).
void sorties_npy_mappees::preparer(bool faute) {
    constexpr std::size_t tranche_reserve = std::size_t{64} << 20, tranche_faute = std::size_t{2} << 20;
    for (std::size_t fait = 0; fait < taille_ && !abandon_.load(); fait += tranche_reserve) {
        erreur_ = posix_fallocate(f_.descripteur(), static_cast<off_t>(fait),
                                  static_cast<off_t>(std::min(tranche_reserve, taille_ - fait)));
        if (erreur_ != 0) return;
    }
    if (abandon_.load()) return;
    std::memcpy(carte_, entete_.data(), entete_.size());
    if (!faute) return;
    for (std::size_t fait = 0; fait < taille_ && !abandon_.load() && !champ_demande_.load(); fait += tranche_faute)
        preparer_ecriture(static_cast<char*>(carte_) + fait, std::min(tranche_faute, taille_ - fait));
}

sorties_npy_mappees::~sorties_npy_mappees() { liberer(); }

// munmap drops every page's entry on one thread, holding the mappings'
// lock to write (128 MiB on tmpfs: 12-14 ms at the end of a 15-thread
// 4096² run); the run's threads first drop stretches of them side by side,
// each holding it only to read (there 2.8-3.5 ms in all).
void sorties_npy_mappees::liberer() noexcept {
    abandon_ = true;
    preparation_.reset();
    if (!carte_) return;
    try {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (taille_ + page - 1) / page;
        equipe e(std::min<indice>(threads_, static_cast<indice>(pages)));
        const indice n = e.taille();
        if (n > 1)
            e.executer(n, [&](indice q) {
                const std::size_t d = pages * static_cast<std::size_t>(q) / static_cast<std::size_t>(n);
                const std::size_t f = pages * static_cast<std::size_t>(q + 1) / static_cast<std::size_t>(n);
                detacher_pages(static_cast<char*>(carte_) + d * page, (f - d) * page);
            });
    } catch (...) {  // no team: munmap alone
    }
    munmap(carte_, taille_);
    carte_ = nullptr;
}

zones_sorties sorties_npy_mappees::allocation_sorties(indice nx, indice ny) {
    champ_demande_ = true;
    preparation_.reset();
    if (erreur_ != 0) f_.echec(erreur_);
    if (nx != nx_ || ny != ny_) throw erreur_simu(messages::interne);
    return {champ_, &mot_};
}

void sorties_npy_mappees::terminer(std::function<void()> pendant, const std::function<void()>& ici) {
    verifier_arret();
    {
        const std::unique_ptr<fil> lecture =
            a_cote_ && pendant
                ? fil_si_possible([](void* f) { (*static_cast<std::function<void()>*>(f))(); }, &pendant)
                : nullptr;
        if (!lecture && pendant) pendant();  // no thread to spare: one after the other
        if (ici) ici();
    }
    // Unmapped before the sync, which then writes the pages back unmapped:
    // a page written back while mapped is write-protected again under its
    // page table's lock, with a TLB flush on every core the run's threads
    // use (perf: a fifth of a 15-thread run's samples when each tile was
    // written back as it became final). 4096² disc on this disk, medians
    // of nine: the durable write added 60-95 ms at 15 threads and 145 ms
    // at one that way; now it adds none beyond the noise (the page cache's
    // zeroing, in the faults, stands in for tmpfs's reservation), against
    // 55-63 ms for dd of the same bytes. fsync reports any write error.
    liberer();
    f_.taille_attendue(taille_, true);
    f_.fermer();
}

catalogue_npy::catalogue_npy(fichier_atomique& f, bool orientation) : f_(f), orientation_(orientation) {}

void catalogue_npy::debut(indice nombre) {
    std::string descr = "[";
    for (const char* nom : champs_catalogue(orientation_))
        descr += std::string(descr.size() > 1 ? ", " : "") + "('" + nom + "', '" + type_double + "')";
    descr += "]";
    const std::string entete = entete_npy(descr, false, "(" + std::to_string(nombre) + ",)");
    f_.ecrire(entete.data(), entete.size());
}

// A slice of the batch at a time: its records all at once would take half
// the batch's room again (4096² turned squares: 224 MiB, over the run's
// bound of 205).
void catalogue_npy::lot(const impulsion* p, const double* W, const double* theta, indice m) {
    constexpr indice par_tranche = indice{1} << 14;
    for (indice d = 0; d < m; d += par_tranche) {
        tampon_.clear();
        ajouter_enregistrements(tampon_, p + d, W + d, theta ? theta + d : nullptr, std::min(par_tranche, m - d));
        const std::size_t octets = tampon_.size() * sizeof(double);
        f_.ecrire(tampon_.data(), octets);
        crc_ = crc32_donnees(tampon_.data(), octets, crc_);
        octets_ += octets;
    }
}

void catalogue_npy::terminer(fichier_atomique& annexe, const provenance& origine) {
    f_.fermer();
    ecrire_annexe(annexe, champs_provenance(origine), octets_, crc_);
}

void ecrire_champ(format_fichier format, fichier_atomique& f, const contenu_fichier& c) {
    switch (format) {
        case format_fichier::npy: return ecrire_npy(f, c.s);
        case format_fichier::mat: return ecrire_mat(f, c);
        case format_fichier::png: return ecrire_png(f, c);
        case format_fichier::netcdf: return ecrire_netcdf(f, c);
        case format_fichier::json: return ecrire_json(f, c);
    }
}

}  // namespace simu_qr
