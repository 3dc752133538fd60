#pragma once
#include <stdexcept>
#include <string>

#include "synthese/messages.hpp"

namespace simu_qr {

// The one exception type of the core: carries the exact text and its identifier.
class erreur_simu : public std::runtime_error {
public:
    explicit erreur_simu(const message& m)
        : std::runtime_error(m.texte), identifiant_(m.identifiant) {}
    explicit erreur_simu(const char* identifiant, const std::string& texte)
        : std::runtime_error(texte), identifiant_(identifiant) {}
    const std::string& identifiant() const noexcept { return identifiant_; }

private:
    std::string identifiant_;
};

}  // namespace simu_qr
