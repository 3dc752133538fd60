#include "cli/fichiers.hpp"

#include <matio.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "cli/arret.hpp"
#include "cli/palette.hpp"

namespace simu_qr {

namespace {

bool finit_par(const std::string& s, const char* fin) {
    const std::size_t n = std::strlen(fin);
    return s.size() > n && s.compare(s.size() - n, n, fin) == 0;
}

// mkstemp makes files for the owner only; a result gets the usual mode.
mode_t mode_fichiers() {
    static const mode_t mode = [] {
        const mode_t masque = umask(0);
        umask(masque);
        return static_cast<mode_t>(0666 & ~masque);
    }();
    return mode;
}

void ecrire_octets(fichier_atomique& f, const void* donnees, std::size_t n) {
    if (n != 0 && std::fwrite(donnees, 1, n, f.flux()) != n)
        throw erreur_ecriture("cannot write '" + f.destination() + "': " + std::strerror(errno));
}

// Version 1.0 of the format. Fortran order makes the shape (ny, nx) with
// element [j, i] at j + i·ny: the field's own storage, written as it is.
void ecrire_npy(fichier_atomique& f, const sorties_memoire& s) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const char* const type = ">f8";
#else
    const char* const type = "<f8";
#endif
    std::string entete = std::string("{'descr': '") + type + "', 'fortran_order': True, 'shape': (" +
                         std::to_string(s.ny) + ", " + std::to_string(s.nx) + "), }";
    const std::size_t prefixe = 10;  // magic, version, length
    const std::size_t total = (prefixe + entete.size() + 1 + 63) / 64 * 64;
    entete.append(total - prefixe - entete.size() - 1, ' ');
    entete += '\n';
    const unsigned char debut[prefixe] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0,
                                          static_cast<unsigned char>(entete.size() & 0xff),
                                          static_cast<unsigned char>(entete.size() >> 8)};
    ecrire_octets(f, debut, prefixe);
    ecrire_octets(f, entete.data(), entete.size());

    const std::size_t n = static_cast<std::size_t>(s.nx) * static_cast<std::size_t>(s.ny);
    constexpr std::size_t bloc = std::size_t{1} << 20;
    for (std::size_t k = 0; k < n; k += bloc) {
        verifier_arret();
        ecrire_octets(f, s.champ.get() + k, std::min(bloc, n - k) * sizeof(double));
    }
    f.fermer();
}

// A MATLAB 5 file: Qr as ny × nx (column-major, the field's own storage) and
// the generator word as mot.
void ecrire_mat(fichier_atomique& f, const sorties_memoire& s) {
    f.fermer();
    verifier_arret();
    const auto echec = [&f] { throw erreur_ecriture("cannot write '" + f.destination() + "'"); };
    mat_t* const mat = Mat_CreateVer(f.temporaire().c_str(), nullptr, MAT_FT_MAT5);
    if (!mat) echec();
    std::size_t dims_champ[2] = {static_cast<std::size_t>(s.ny), static_cast<std::size_t>(s.nx)};
    std::size_t dims_mot[2] = {1, 1};
    double mot = s.mot;
    matvar_t* const variables[2] = {
        Mat_VarCreate("Qr", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims_champ, s.champ.get(),
                      MAT_F_DONT_COPY_DATA),
        Mat_VarCreate("mot", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims_mot, &mot, MAT_F_DONT_COPY_DATA)};
    bool ecrit = true;
    for (matvar_t* v : variables) {
        ecrit = ecrit && v && Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE) == 0;
        Mat_VarFree(v);
    }
    if (Mat_Close(mat) != 0 || !ecrit) echec();
}

// Releases libpng's records however the writing ends.
struct ecriture_png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ecriture_png() { png_destroy_write_struct(&png, &info); }
};

// An RGB picture of nx × ny, its rows filled one at a time by remplir.
// Apart from the work on values, so that nothing changes between setjmp and
// the jump back.
void ecrire_png_lignes(fichier_atomique& f, indice nx, indice ny,
                       const std::function<void(indice, png_byte*)>& remplir) {
    if (nx > 0x7fffffff || ny > 0x7fffffff)
        throw erreur_ecriture("cannot write '" + f.destination() + "': too large for PNG");
    std::vector<png_byte> ligne(static_cast<std::size_t>(nx) * 3);
    ecriture_png e;
    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (e.png) e.info = png_create_info_struct(e.png);
    if (!e.info) throw erreur_ecriture("cannot write '" + f.destination() + "': out of memory");
    if (setjmp(png_jmpbuf(e.png))) throw erreur_ecriture("cannot write '" + f.destination() + "'");
    png_init_io(e.png, f.flux());
    png_set_IHDR(e.png, e.info, static_cast<png_uint_32>(nx), static_cast<png_uint_32>(ny), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A preview: fast compression matters more than the last bytes.
    png_set_compression_level(e.png, 1);
    png_set_filter(e.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(e.png, e.info);
    for (indice j = 0; j < ny; ++j) {
        if (j % 256 == 0) verifier_arret();
        remplir(j, ligne.data());
        png_write_row(e.png, ligne.data());
    }
    png_write_end(e.png, nullptr);
    f.fermer();
}

// log(field) over the map, from the smallest to the largest positive finite
// node; 0 takes the darkest colour, +Inf the brightest, NaN grey. Row r is
// j = r, column c is i = c, as the matrix is shown.
void ecrire_png(fichier_atomique& f, const sorties_memoire& s) {
    double l_min = std::numeric_limits<double>::infinity();
    double l_max = -l_min;
    const indice n = s.nx * s.ny;
    for (indice k = 0; k < n; ++k) {
        const double v = s.champ[k];
        if (v > 0.0 && std::isfinite(v)) {
            l_min = std::fmin(l_min, std::log(v));
            l_max = std::fmax(l_max, std::log(v));
        }
    }
    couleur palette[256];
    for (int c = 0; c < 256; ++c) palette[c] = viridis(c / 255.0);
    const double etendue = l_max - l_min;
    const auto teinte = [&](double v) -> couleur {
        if (std::isnan(v)) return gris_nan;
        if (v <= 0.0) return palette[0];
        if (std::isinf(v)) return palette[255];
        const double t = etendue > 0.0 ? (std::log(v) - l_min) / etendue : 0.5;
        return palette[std::lround(std::fmin(std::fmax(t, 0.0), 1.0) * 255.0)];
    };
    ecrire_png_lignes(f, s.nx, s.ny, [&](indice j, png_byte* ligne) {
        for (indice i = 0; i < s.nx; ++i) {
            const couleur c = teinte(s.Qr(i, j));
            std::copy(c.begin(), c.end(), ligne + 3 * i);
        }
    });
}

}  // namespace

bool format_de(const std::string& chemin, format_fichier& format) {
    if (finit_par(chemin, ".npy")) format = format_fichier::npy;
    else if (finit_par(chemin, ".mat")) format = format_fichier::mat;
    else if (finit_par(chemin, ".png")) format = format_fichier::png;
    else return false;
    return true;
}

fichier_atomique::fichier_atomique(std::string destination) : destination_(std::move(destination)) {
    const std::size_t barre = destination_.rfind('/');
    const std::string dossier = barre == std::string::npos ? "." : destination_.substr(0, barre + 1);
    const std::string nom = barre == std::string::npos ? destination_ : destination_.substr(barre + 1);
    std::string modele = (barre == std::string::npos ? dossier + "/" : dossier) + "." + nom + ".XXXXXX";
    const int fd = mkstemp(&modele[0]);
    if (fd < 0) echec();
    temporaire_ = modele;
    if (fchmod(fd, mode_fichiers()) != 0 || !(flux_ = fdopen(fd, "wb"))) {
        const int e = errno;
        close(fd);
        errno = e;
        echec();
    }
}

fichier_atomique::~fichier_atomique() {
    if (flux_) std::fclose(flux_);
    if (!valide_ && !temporaire_.empty()) unlink(temporaire_.c_str());
}

void fichier_atomique::echec() const {
    const int e = errno;
    if (!temporaire_.empty()) unlink(temporaire_.c_str());
    throw erreur_ecriture("cannot write '" + destination_ + "': " + std::strerror(e));
}

void fichier_atomique::fermer() {
    if (!flux_) return;
    std::FILE* const flux = flux_;
    flux_ = nullptr;
    if (std::fclose(flux) != 0) echec();
}

void fichier_atomique::valider() {
    fermer();
    if (std::rename(temporaire_.c_str(), destination_.c_str()) != 0) echec();
    valide_ = true;
}

void ecrire_champ(format_fichier format, fichier_atomique& f, const sorties_memoire& s) {
    switch (format) {
        case format_fichier::npy: return ecrire_npy(f, s);
        case format_fichier::mat: return ecrire_mat(f, s);
        case format_fichier::png: return ecrire_png(f, s);
    }
}

}  // namespace simu_qr
