#pragma once
#include <cstdio>
#include <stdexcept>
#include <string>

#include "synthese/simulation.hpp"

namespace simu_qr {

enum class format_fichier { npy, mat, png };

// A file that could not be written; the destination is left as it was.
class erreur_ecriture : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The format named by the file's extension; false when it names none.
bool format_de(const std::string& chemin, format_fichier& format);

// Written under a hidden temporary name in the destination's folder and
// renamed over the destination only by valider(); removed otherwise, so that
// a failure or a stop never leaves a broken file behind.
class fichier_atomique {
public:
    explicit fichier_atomique(std::string destination);
    ~fichier_atomique();
    fichier_atomique(const fichier_atomique&) = delete;
    fichier_atomique& operator=(const fichier_atomique&) = delete;

    const std::string& destination() const { return destination_; }
    const std::string& temporaire() const { return temporaire_; }
    std::FILE* flux() { return flux_; }
    void fermer();
    void valider();

private:
    [[noreturn]] void echec() const;

    std::string destination_;
    std::string temporaire_;
    std::FILE* flux_ = nullptr;
    bool valide_ = false;
};

// The field of s in the given format, into f's temporary file, which is then
// closed. Asks for a stop between blocks (verifier_arret).
void ecrire_champ(format_fichier format, fichier_atomique& f, const sorties_memoire& s);

}  // namespace simu_qr
