#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hotes/catalogue.hpp"
#include "hotes/provenance.hpp"
#include "synthese/plateforme.hpp"
#include "synthese/simulation.hpp"

namespace simu_qr {

// json: the sidecar of an .npy, never named by -o itself.
enum class format_fichier { npy, mat, png, netcdf, json };

// A file that could not be written; the destination is left as it was.
class erreur_ecriture : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The format named by the file's extension (.npy, .mat, .png or .nc);
// false when it names none.
bool format_de(const std::string& chemin, format_fichier& format);

// The .json beside an .npy: champ.npy → champ.json.
std::string nom_annexe(const std::string& chemin_npy);

// The PNG's colour range, in values of the field; by default the smallest
// and the largest positive finite node.
struct echelle_couleurs {
    bool fixe = false;
    double min = 0.0, max = 0.0;
};

// A version-5 .mat holds each variable's byte count in 32 bits, of which
// matio and MATLAB use 31: larger fields go into the HDF5-based version 7.3.
enum class version_mat { v5, v73 };
version_mat version_mat_pour(std::uint64_t noeuds);

// Written under a hidden temporary name in the destination's folder, made
// when the object is (so that a bad path fails before any work), and renamed
// over the destination only by valider(); removed otherwise, so that a
// failure or a stop never leaves a broken file behind. An existing regular
// file's permission bits are kept; a symbolic link is replaced, not followed.
class fichier_atomique {
public:
    explicit fichier_atomique(std::string destination);
    ~fichier_atomique();
    fichier_atomique(const fichier_atomique&) = delete;
    fichier_atomique& operator=(const fichier_atomique&) = delete;

    const std::string& destination() const { return destination_; }
    const std::string& temporaire() const { return temporaire_; }

    // Bytes counted, so that the closed file can be checked against them;
    // ecrire_brut reports a failure by false and keeps its errno.
    bool ecrire_brut(const void* donnees, std::size_t n) noexcept;
    void ecrire(const void* donnees, std::size_t n);
    int derniere_erreur() const { return erreur_; }
    // For a library that writes the file by its name and does not report
    // every failed write: the size the file must reach.
    void taille_attendue(std::uint64_t octets, bool exacte);

    // The permission bits of another file of the same field (an .npy's
    // sidecar takes its field's).
    void prendre_mode(const fichier_atomique& autre);

    // Flushed and synced to the disk, its size checked, then closed.
    void fermer();
    void valider();
    [[noreturn]] void echec(int erreur) const;

private:
    std::string destination_;
    std::string temporaire_;
    std::FILE* flux_ = nullptr;
    unsigned mode_ = 0;

public:
    int descripteur() const { return flux_ ? fileno(flux_) : -1; }

private:
    std::uint64_t ecrits_ = 0;
    std::uint64_t attendue_ = 0;
    bool taille_imposee_ = false;
    bool exacte_ = true;
    int erreur_ = 0;
    bool valide_ = false;
};

// A field as the writers read it: node (i, j) at i·ny + j.
struct vue_champ {
    const double* champ;
    indice nx, ny;
    double mot;
    double Qr(indice i, indice j) const { return champ[static_cast<std::size_t>(i * ny + j)]; }
};
vue_champ vue_de(const sorties_memoire& s);

// The outputs of a run whose field is an .npy's own temporary file, mapped:
// the run writes straight into it and the field is never copied. The room
// is reserved on the disk before the field is written, so that a full disk
// fails then and never while the pages are written back. When a_cote (a
// single run), helper threads work beside the run: the room is reserved and
// the pages faulted in while it counts its pulses and draws its first
// batch, and terminer() reads the field while they are written back. An
// ensemble's realisations, which already fill the cores and share the
// address space, reserve the room when the object is made and do the rest
// themselves.
class sorties_npy_mappees : public sorties {
public:
    // threads: those that unmap the field side by side at the end.
    sorties_npy_mappees(fichier_atomique& f, indice nx, indice ny, bool a_cote, indice threads = 1);
    ~sorties_npy_mappees() override;
    sorties_npy_mappees(const sorties_npy_mappees&) = delete;
    sorties_npy_mappees& operator=(const sorties_npy_mappees&) = delete;

    zones_sorties allocation_sorties(indice nx, indice ny) override;
    double octets_reserves() const override { return static_cast<double>(taille_); }
    vue_champ vue() const { return {champ_, nx_, ny_, mot_}; }
    // ici(), if any, on this thread, then the field unmapped and written to
    // the disk, the file checked and closed; pendant(), if any, runs
    // meanwhile, still able to read the field: on another thread when
    // a_cote, else before ici().
    void terminer(std::function<void()> pendant, const std::function<void()>& ici = {});

private:
    void liberer() noexcept;

    fichier_atomique& f_;
    indice nx_, ny_;
    const bool a_cote_;
    const indice threads_;
    // The file's room reserved and its header written, then, when faute,
    // the mapping's pages faulted in, which the run then finds ready instead
    // of faulting one at a time, all threads at once, each through the file
    // system. Beside the run, on preparation_, until it asks for its field;
    // erreur_ the reservation's error, reported when the field is asked for
    // (champ_demande_), which also ends the faulting.
    void preparer(bool faute);
    std::unique_ptr<fil> preparation_;
    int erreur_ = 0;
    std::atomic<bool> champ_demande_{false};
    const std::string entete_;
    std::atomic<bool> abandon_{false};
    void* carte_ = nullptr;
    std::size_t taille_ = 0;
    double* champ_ = nullptr;
    double mot_ = 0.0;
};

struct contenu_fichier {
    vue_champ s;
    const provenance& origine;
    const echelle_couleurs& echelle;
    indice threads = 1;  // those the run had, for the sidecar's checksum
};

// zlib's crc32 of the bytes, which the .npy's sidecar records; continuing
// depuis, the crc32 of the bytes before them. A team of threads (0: every
// core) takes pieces side by side, which zlib's crc32_combine then joins:
// the same checksum.
std::uint32_t crc32_donnees(const void* donnees, std::size_t octets, std::uint32_t depuis = 0,
                            indice threads = 1);

// The sidecar of an .npy, whose header cannot hold extra keys: how its data
// were made, then their byte count (after the header) and zlib's crc32 of
// them, so that a reader can tell the pair from an .npy beside another's
// sidecar. Written to f, which is then closed.
void ecrire_annexe(fichier_atomique& f, std::vector<champ_provenance> champs, std::uint64_t octets,
                   std::uint32_t crc);

// A run's kept pulses, written to an .npy of records in draw order as the
// batches come: x, y, taille, the orientation for the turned square, W (all
// float64); its sidecar as the field's.
class catalogue_npy : public catalogue_impulsions {
public:
    catalogue_npy(fichier_atomique& f, bool orientation);
    void debut(indice nombre) override;
    void lot(const impulsion* impulsions, const double* W, const double* theta, indice m) override;
    // The file closed and its sidecar written.
    void terminer(fichier_atomique& annexe, const provenance& origine);

private:
    fichier_atomique& f_;
    bool orientation_;
    std::vector<double> tampon_;
    std::uint32_t crc_ = 0;
    std::uint64_t octets_ = 0;
};

// The field in the given format, into f's temporary file, which is then
// closed. Asks for a stop between blocks (verifier_arret).
void ecrire_champ(format_fichier format, fichier_atomique& f, const contenu_fichier& c);

}  // namespace simu_qr
