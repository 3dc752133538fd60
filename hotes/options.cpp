/*
 * Turns option values into checked values for a run, and builds the refusals that go with them.
 * The eleven numbers of a run are presented as nine array views and handed to
 * verification_entrees, so one set of checks serves here too. Counts arrive as text and are parsed
 * strictly, while seeds given as doubles are tested for being whole. The refus_ functions return
 * their error for the caller to throw; the parsers throw directly.
 */
#include "hotes/options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <regex>

#include "hotes/plafond_threads.hpp"
#include "hotes/verification_entrees.hpp"

namespace simu_qr {

parametres_simulation parametres_des_options(const double (&v)[n_options_entrees],
                                             const puits_avertissement& avertir) {
    // x_max, y_max, r_min, dx, loi, [p1 p2 densite], motif, angle, graine
    const double* const debut[9] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[8], &v[9], &v[10]};
    // The views point into v without copying and keep the default class, real double. View 5 spans
    // v[5] to v[7], which must therefore stay adjacent and in the order p1, p2, densite.
    vue_tableau vues[9];
    for (int k = 0; k < 9; ++k) {
        vues[k].m = 1;
        vues[k].n = k == 5 ? 3 : 1;
        vues[k].donnees = debut[k];
    }
    return verification_entrees(2, 9, vues, avertir);
}

indice compte_du_texte(const std::string& nom, const std::string& texte, indice bas, indice haut,
                       const std::string& pourquoi_haut) {
    static const std::regex chiffres("[+-]?[0-9]+");
    // The whole text must match, so an empty string, " 4", "4.0" and "1e3" are refused here,
    // before strtoll could accept a mere prefix.
    if (!std::regex_match(texte, chiffres)) throw erreur_argument(nom + ": '" + texte + "' is not a count");
    // strtoll sets errno only on failure, so a stale ERANGE would otherwise pass for an overflow.
    errno = 0;
    const long long n = std::strtoll(texte.c_str(), nullptr, 10);
    const bool hors = errno == ERANGE;
    // On overflow n is clamped and only its sign is meaningful, so the message quotes the text:
    // twenty nines skip this test, n being positive, and are refused by the next one.
    if ((hors && n < 0) || n < bas)
        throw erreur_argument(nom + ": " + (hors ? texte : std::to_string(n)) + " is not " + std::to_string(bas) +
                              " or more");
    if (hors || n > haut)
        throw erreur_argument(nom + ": " + (hors ? texte : std::to_string(n)) + " is more than " +
                              std::to_string(haut) + pourquoi_haut);
    return static_cast<indice>(n);
}

indice threads_du_texte(const std::string& nom, const std::string& texte) {
    return compte_du_texte(nom, texte, 0, plafond_threads(),
                           " (" + std::to_string(threads_par_coeur_max) + " threads per core)");
}

bool graine_entiere(double v, graine_t& graine) {
    // The largest seed plus one, a power of two, exactly.
    const double au_dela = 2.0 * static_cast<double>(std::numeric_limits<graine_t>::max() / 2 + 1);
    // NaN fails the first comparison, and the strict upper bound keeps the cast below defined. 3.0
    // passes, 3.5 does not; on refusal graine is left untouched.
    if (!(v >= 0.0 && v < au_dela && v == std::trunc(v))) return false;
    graine = static_cast<graine_t>(v);
    return true;
}

erreur_argument refus_graine(const std::string& nom, const std::string& valeur) {
    return erreur_argument(nom + ": " + valeur + " is not a seed: a whole number from 0 to " +
                           std::to_string(std::numeric_limits<graine_t>::max()) + " (0 takes the clock)");
}

bool normalisation_moyenne(const std::string& nom, const std::string& mot) {
    if (mot == "aucune") return false;
    if (mot == "moyenne") return true;
    throw erreur_argument(nom + ": '" + mot + "' is not aucune or moyenne");
}

std::string texte_graines_egales(graine_t a, graine_t b) {
    return "graines " + std::to_string(a) + " and " + std::to_string(b) +
           " are equal modulo 2^32: the generator uses the low 32 bits, so both give the same field";
}

namespace {

std::string octets_lisibles(double octets) {
    if (!std::isfinite(octets)) return "unknown";
    char texte[32];
    // Three significant digits: 1.5e10 bytes read "15 GB".
    std::snprintf(texte, sizeof texte, "%.3g GB", octets / 1e9);
    return texte;
}

}  // namespace

erreur_simu refus_memoire(double besoin, double disponible) {
    return erreur_simu(messages::memoire.identifiant, std::string(messages::memoire.texte) + " (" +
                                                          octets_lisibles(besoin) + " needed, " +
                                                          octets_lisibles(disponible) + " available)");
}

}  // namespace simu_qr
