#include "cli/fichiers.hpp"

#include <fcntl.h>
#include <hdf5.h>
#include <matio.h>
#include <png.h>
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
#include <limits>
#include <mutex>
#include <vector>

#include "cli/arret.hpp"
#include "cli/palette.hpp"
#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"
#include "synthese/plateforme.hpp"

namespace simu_qr {

const char* const version_simu_qr = SIMU_QR_VERSION;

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
std::string entete_npy(indice nx, indice ny) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const char* const type = ">f8";
#else
    const char* const type = "<f8";
#endif
    std::string entete = std::string("{'descr': '") + type + "', 'fortran_order': True, 'shape': (" +
                         std::to_string(ny) + ", " + std::to_string(nx) + "), }";
    const std::size_t prefixe = 10;
    const std::size_t total = (prefixe + entete.size() + 1 + 63) / 64 * 64;
    entete.append(total - prefixe - entete.size() - 1, ' ');
    entete += '\n';
    const char debut[prefixe] = {'\x93', 'N', 'U', 'M', 'P', 'Y', 1, 0,
                                 static_cast<char>(entete.size() & 0xff), static_cast<char>(entete.size() >> 8)};
    return std::string(debut, prefixe) + entete;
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

// JSON has no NaN or infinity: those are written as strings.
std::string nombre_json(double v) {
    if (std::isnan(v)) return "\"NaN\"";
    if (std::isinf(v)) return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return reel(v);
}

// The sidecar of an .npy: numpy's header cannot hold extra keys.
void ecrire_json(fichier_atomique& f, const provenance& origine) {
    std::string t = "{\n";
    const std::vector<champ_provenance> champs = champs_provenance(origine);
    for (std::size_t k = 0; k < champs.size(); ++k) {
        const champ_provenance& c = champs[k];
        t += std::string("  \"") + c.nom + "\": ";
        if (c.g == champ_provenance::genre::entier) {
            t += std::to_string(c.entier);
        } else if (c.g == champ_provenance::genre::texte) {
            t += "\"" + c.texte + "\"";  // the version: digits and dots
        } else if (c.reels.size() == 1) {
            t += nombre_json(c.reels[0]);
        } else {
            t += "[";
            for (std::size_t q = 0; q < c.reels.size(); ++q) t += (q ? ", " : "") + nombre_json(c.reels[q]);
            t += "]";
        }
        t += k + 1 < champs.size() ? ",\n" : "\n";
    }
    t += "}\n";
    f.ecrire(t.data(), t.size());
    f.fermer();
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
};

std::uint64_t element_mat5(std::uint64_t octets) { return octets <= 4 ? 8 : 8 + (octets + 7) / 8 * 8; }

std::uint64_t octets_mat5(const variable_mat& v) {
    return 8 + 16 + 16 + element_mat5(v.nom.size()) +
           element_mat5(std::uint64_t{v.lignes} * v.colonnes * v.octets_element);
}

constexpr std::uint64_t entete_mat5 = 128;

// Qr as ny × nx (column-major, the field's own storage), then the word and
// how the field was made.
std::vector<variable_mat> variables_mat(const vue_champ& s, std::vector<champ_provenance>& champs) {
    std::vector<variable_mat> v;
    v.push_back({"Qr", MAT_C_DOUBLE, MAT_T_DOUBLE, static_cast<std::size_t>(s.nx),
                 static_cast<std::size_t>(s.ny), const_cast<double*>(s.champ), 8});
    for (champ_provenance& c : champs) {
        switch (c.g) {
            case champ_provenance::genre::reels:
                v.push_back({c.nom, MAT_C_DOUBLE, MAT_T_DOUBLE, c.reels.size(), 1, c.reels.data(), 8});
                break;
            case champ_provenance::genre::entier:
                v.push_back({c.nom, MAT_C_UINT64, MAT_T_UINT64, 1, 1, &c.entier, 8});
                break;
            case champ_provenance::genre::texte:
                v.push_back({c.nom, MAT_C_CHAR, MAT_T_UTF8, c.texte.size(), 1, &c.texte[0], 1});
                break;
        }
    }
    return v;
}

// The HDF5 library under version 7.3 is built without thread safety (an
// ensemble writes from several threads) and prints its own error stack,
// which the one message of a failed write replaces.
std::mutex& verrou_hdf5() {
    static std::mutex verrou;
    static const bool silencieux = H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
    (void)silencieux;
    return verrou;
}

// matio writes the file by its name and does not report every failed write:
// the file's size on the disk is checked instead.
void ecrire_mat(fichier_atomique& f, const contenu_fichier& c) {
    verifier_arret();
    std::vector<champ_provenance> champs = champs_provenance(c.origine);
    std::vector<variable_mat> variables = variables_mat(c.s, champs);
    const std::uint64_t noeuds = static_cast<std::uint64_t>(c.s.nx) * static_cast<std::uint64_t>(c.s.ny);
    const bool v73 = version_mat_pour(noeuds) == version_mat::v73;
    std::unique_lock<std::mutex> hdf5;
    if (v73) hdf5 = std::unique_lock<std::mutex>(verrou_hdf5());
    errno = 0;
    // A header of our own: matio's default one holds the time from ctime(),
    // which is not thread-safe and would make equal fields differ.
    const std::string entete = std::string("MATLAB 5.0 MAT-file, written by simu_qr ") + version_simu_qr;
    mat_t* const mat =
        Mat_CreateVer(f.temporaire().c_str(), entete.c_str(), v73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
    if (!mat) f.echec(errno != 0 ? errno : EIO);
    bool ecrit = true;
    std::uint64_t taille = entete_mat5;
    for (variable_mat& v : variables) {
        std::size_t dims[2] = {v.lignes, v.colonnes};
        matvar_t* const var =
            Mat_VarCreate(v.nom.c_str(), v.classe, v.type, 2, dims, v.donnees, MAT_F_DONT_COPY_DATA);
        ecrit = ecrit && var && Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE) == 0;
        Mat_VarFree(var);
        taille += octets_mat5(v);
    }
    const int erreur = errno;
    ecrit = Mat_Close(mat) == 0 && ecrit;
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
        std::string valeur = c.g == champ_provenance::genre::entier ? std::to_string(c.entier) : c.texte;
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

}  // namespace

bool format_de(const std::string& chemin, format_fichier& format) {
    if (finit_par(chemin, ".npy")) format = format_fichier::npy;
    else if (finit_par(chemin, ".mat")) format = format_fichier::mat;
    else if (finit_par(chemin, ".png")) format = format_fichier::png;
    else return false;
    return true;
}

std::string nom_annexe(const std::string& chemin_npy) {
    return chemin_npy.substr(0, chemin_npy.size() - 4) + ".json";
}

std::vector<champ_provenance> champs_provenance(const provenance& o) {
    using g = champ_provenance::genre;
    const parametres_simulation& p = o.p;
    const auto un = [](const char* nom, double v) { return champ_provenance{nom, g::reels, {v}, 0, ""}; };
    std::vector<champ_provenance> c{
        un("x_max", p.x_max), un("y_max", p.y_max), un("r_min", p.r_min), un("dx", p.dx),
        un("type_loi", p.parametres_loi.type_loi),
        {"parametres_loi", g::reels, {p.parametres_loi.p1, p.parametres_loi.p2, p.parametres_loi.densite}, 0, ""},
        un("motif", p.motif), un("angle", p.angle)};
    c.push_back({"graine", g::entier, {}, static_cast<std::uint64_t>(p.graine), ""});
    c.push_back(un("mot", o.mot));
    c.push_back({"version", g::texte, {}, 0, version_simu_qr});
    return c;
}

version_mat version_mat_pour(std::uint64_t noeuds) {
    // Qr's element: flags, dimensions and name (40 bytes), then the data's
    // own tag and the doubles, counted in 32 bits.
    constexpr std::uint64_t max_octets = 0xffffffffu;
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

sorties_npy_mappees::sorties_npy_mappees(fichier_atomique& f, indice nx, indice ny, bool a_cote)
    : f_(f), nx_(nx), ny_(ny), a_cote_(a_cote) {
    const std::string entete = entete_npy(nx, ny);
    taille_ = entete.size() + static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * sizeof(double);
    const int fd = f.descripteur();
    const int e = posix_fallocate(fd, 0, static_cast<off_t>(taille_));
    if (e != 0) f.echec(e);
    carte_ = mmap(nullptr, taille_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (carte_ == MAP_FAILED) {
        carte_ = nullptr;
        throw erreur_simu(messages::memoire);
    }
    std::memcpy(carte_, entete.data(), entete.size());
    // The header is a multiple of 64 bytes: the doubles are aligned.
    champ_ = reinterpret_cast<double*>(static_cast<char*>(carte_) + entete.size());
    if (!a_cote_) return;
    // Without a thread to spare, the run's first writes fault the pages in.
    preparation_ = fil_si_possible(
        [](void* s) {
            // In slices, so that a run given up waits for one slice at most.
            constexpr std::size_t tranche = std::size_t{64} << 20;
            auto& x = *static_cast<sorties_npy_mappees*>(s);
            for (std::size_t fait = 0; fait < x.taille_ && !x.abandon_.load(); fait += tranche)
                preparer_ecriture(static_cast<char*>(x.carte_) + fait, std::min(tranche, x.taille_ - fait));
        },
        this);
}

sorties_npy_mappees::~sorties_npy_mappees() { liberer(); }

void sorties_npy_mappees::liberer() noexcept {
    abandon_ = true;
    preparation_.reset();
    if (carte_) munmap(carte_, taille_);
    carte_ = nullptr;
}

zones_sorties sorties_npy_mappees::allocation_sorties(indice nx, indice ny) {
    preparation_.reset();
    if (nx != nx_ || ny != ny_) throw erreur_simu(messages::interne);
    return {champ_, &mot_};
}

void sorties_npy_mappees::valeurs_finies(const double* debut, const double* fin) {
#if defined(SYNC_FILE_RANGE_WRITE)
    // Asynchronous, and a hint only: msync in terminer() reports any error.
    const char* const base = static_cast<const char*>(carte_);
    sync_file_range(f_.descripteur(), reinterpret_cast<const char*>(debut) - base,
                    reinterpret_cast<const char*>(fin) - reinterpret_cast<const char*>(debut),
                    SYNC_FILE_RANGE_WRITE);
#else
    (void)debut;
    (void)fin;
#endif
}

void sorties_npy_mappees::terminer(std::function<void()> pendant) {
    verifier_arret();
    int e = 0;
    {
        const std::unique_ptr<fil> lecture =
            a_cote_ ? fil_si_possible([](void* f) { (*static_cast<std::function<void()>*>(f))(); }, &pendant)
                    : nullptr;
        if (!lecture) pendant();  // no thread to spare: one after the other
        e = msync(carte_, taille_, MS_SYNC) == 0 ? 0 : errno;
    }
    liberer();
    if (e != 0) f_.echec(e);
    f_.taille_attendue(taille_, true);
    f_.fermer();
}

void ecrire_champ(format_fichier format, fichier_atomique& f, const contenu_fichier& c) {
    switch (format) {
        case format_fichier::npy: return ecrire_npy(f, c.s);
        case format_fichier::mat: return ecrire_mat(f, c);
        case format_fichier::png: return ecrire_png(f, c);
        case format_fichier::json: return ecrire_json(f, c.origine);
    }
}

}  // namespace simu_qr
