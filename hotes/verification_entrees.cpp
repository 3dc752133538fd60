/*
 * Turns nine untyped array views into the parameters of a run, stopping at the first input that
 * fails. verification_entrees goes through the views in order and hands each to a small reader
 * that checks the class, then the size, then the value, so the order of the calls decides which
 * message a caller with several bad inputs sees. Real values pass through element_reel, which
 * converts to double. The seed has its own path, lecture_graine, so that integer classes never go
 * through a double and keep all their bits.
 */
#include "hotes/verification_entrees.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "synthese/erreur.hpp"
#include "synthese/messages.hpp"

namespace simu_qr {

namespace {

// Copies element k out byte by byte, which needs no alignment of donnees. Nothing checks k or a
// null pointer: the caller must have checked the size first.
template <class T>
T lire(const void* donnees, std::uint64_t k) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(donnees) + k * sizeof(T), sizeof(T));
    return v;
}

// Refuses, at the input's place in the order, what cannot be read as real numbers.
void verifier_classe(const vue_tableau& v, const char* nom) {
    if (v.complexe || v.creux || v.classe == classe_tableau::autre)
        throw erreur_simu(messages::classe.identifiant, std::string(nom) + messages::classe.texte);
}

bool est_1x1(const vue_tableau& v) { return v.m == 1 && v.n == 1; }

// A wrong size and a wrong value share the message refus; only a wrong class has its own.
double scalaire_positif(const vue_tableau& v, const char* nom, const message& refus) {
    verifier_classe(v, nom);
    if (!est_1x1(v)) throw erreur_simu(refus);
    const double x = element_reel(v, 0);
    // Written as a negation so that NaN, for which every comparison is false, is refused along
    // with zero and negative values.
    if (!(x > 0.0)) throw erreur_simu(refus);
    return x;
}

// An integer code: the value truncated toward zero, accepted within [bas, haut].
std::uint32_t code(const vue_tableau& v, const char* nom, const message& pas_scalaire,
                   const message& invalide, double bas, double haut) {
    verifier_classe(v, nom);
    if (!est_1x1(v)) throw erreur_simu(pas_scalaire);
    // Truncation comes before the range test: 1.9 is accepted as 1, and with bas = 0 a value of
    // -0.5 is accepted as 0. The test also refuses NaN and keeps the cast to unsigned defined.
    const double t = std::trunc(element_reel(v, 0));
    if (!(t >= bas && t <= haut)) throw erreur_simu(invalide);
    return static_cast<std::uint32_t>(t);
}

// The width of graine_t selects the conversion rules below: wrapping for signed integers with 64
// bits, clamping to the range with 32.
constexpr bool seed_64 = sizeof(graine_t) == 8;

// With a 64-bit seed a negative value wraps modulo 2^64, so -1 gives 2^64 - 1; with a 32-bit seed
// it gives 0, and values above 2^32 - 1 give 2^32 - 1.
graine_t graine_signee(std::int64_t s) {
    if (seed_64) return static_cast<graine_t>(static_cast<std::uint64_t>(s));
    if (s < 0) return 0;
    return s > 4294967295 ? graine_t{4294967295u} : static_cast<graine_t>(s);
}

graine_t graine_non_signee(std::uint64_t u) {
    if (seed_64) return static_cast<graine_t>(u);
    return u > 4294967295u ? graine_t{4294967295u} : static_cast<graine_t>(u);
}

}  // namespace

// The caller must ensure that k lies within the array. For the class autre the result is NaN and
// donnees is not touched.
double element_reel(const vue_tableau& v, std::uint64_t k) {
    switch (v.classe) {
        case classe_tableau::double_: return lire<double>(v.donnees, k);
        case classe_tableau::single_: return lire<float>(v.donnees, k);
        case classe_tableau::int8: return lire<std::int8_t>(v.donnees, k);
        case classe_tableau::uint8: return lire<std::uint8_t>(v.donnees, k);
        case classe_tableau::int16: return lire<std::int16_t>(v.donnees, k);
        case classe_tableau::uint16: return lire<std::uint16_t>(v.donnees, k);
        case classe_tableau::int32: return lire<std::int32_t>(v.donnees, k);
        case classe_tableau::uint32: return lire<std::uint32_t>(v.donnees, k);
        case classe_tableau::int64: return static_cast<double>(lire<std::int64_t>(v.donnees, k));
        case classe_tableau::uint64: return static_cast<double>(lire<std::uint64_t>(v.donnees, k));
        case classe_tableau::logique: return lire<bool>(v.donnees, k) ? 1.0 : 0.0;
        case classe_tableau::autre: break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

graine_t conversion_graine(double v) {
    if (seed_64) {
        constexpr double deux_64 = 18446744073709551616.0, deux_63 = 9223372036854775808.0;
        // Values between -1 and 0 truncate to 0, so they belong to this branch, where the cast is
        // defined.
        if (v > -1.0 && v < deux_64) return static_cast<graine_t>(static_cast<std::uint64_t>(v));
        if (v >= deux_64) return 0;
        // Negative values truncate as signed integers, then wrap: -3.7 becomes -3, then 2^64 - 3.
        if (v >= -deux_63) return graine_signee(static_cast<std::int64_t>(v));
        return static_cast<graine_t>(std::uint64_t{1} << 63);  // NaN and below -2^63
    }
    // NaN is taken out first, since the negated test that follows would otherwise turn it into 0.
    if (std::isnan(v)) return static_cast<graine_t>(2147483648u);
    if (!(v > -1.0)) return 0;
    if (v >= 4294967296.0) return static_cast<graine_t>(4294967295u);
    return static_cast<graine_t>(static_cast<std::uint32_t>(v));
}

graine_t lecture_graine(const vue_tableau& v) {
    verifier_classe(v, "graine");
    // Only emptiness is refused: a larger array is accepted and its first element is the seed.
    if (v.m == 0 || v.n == 0)
        throw erreur_simu(messages::graine_vide);
    // Integer classes are read in their own type, because a 64-bit seed such as 2^53 + 1 would be
    // rounded by a double. The default branch serves double, single and logical values.
    switch (v.classe) {
        case classe_tableau::int8: return graine_signee(lire<std::int8_t>(v.donnees, 0));
        case classe_tableau::int16: return graine_signee(lire<std::int16_t>(v.donnees, 0));
        case classe_tableau::int32: return graine_signee(lire<std::int32_t>(v.donnees, 0));
        case classe_tableau::int64: return graine_signee(lire<std::int64_t>(v.donnees, 0));
        case classe_tableau::uint8: return graine_non_signee(lire<std::uint8_t>(v.donnees, 0));
        case classe_tableau::uint16: return graine_non_signee(lire<std::uint16_t>(v.donnees, 0));
        case classe_tableau::uint32: return graine_non_signee(lire<std::uint32_t>(v.donnees, 0));
        case classe_tableau::uint64: return graine_non_signee(lire<std::uint64_t>(v.donnees, 0));
        default: return conversion_graine(element_reel(v, 0));
    }
}

parametres_simulation verification_entrees(int nlhs, int nrhs, const vue_tableau* e,
                                           const puits_avertissement& avertir) {
    // The count is checked before e is indexed, so a shorter array of views is never read past its
    // end.
    if (nrhs != 9) throw erreur_simu(messages::nombre_entrees);
    if (nlhs != 2) throw erreur_simu(messages::nombre_sorties);
    parametres_simulation p{};
    p.x_max = scalaire_positif(e[0], "x_max", messages::x_max);
    p.y_max = scalaire_positif(e[1], "y_max", messages::y_max);
    p.r_min = scalaire_positif(e[2], "r_min", messages::r_min);
    if (p.r_min >= 1.0) throw erreur_simu(messages::r_min_un);
    p.dx = scalaire_positif(e[3], "dx", messages::dx);
    p.parametres_loi.type_loi =
        code(e[4], "type_loi", messages::type_loi_scalaire, messages::loi_inconnue, 1, 3);

    const vue_tableau& loi = e[5];
    verifier_classe(loi, "parametres de loi");
    // Comparing the smaller and larger sizes accepts 1 x 3 and 3 x 1 alike, whose elements are
    // stored in the same order, and refuses 3 x 3 and 0 x 3.
    const std::uint64_t petit = loi.m < loi.n ? loi.m : loi.n;
    const std::uint64_t grand = loi.m < loi.n ? loi.n : loi.m;
    if (!(grand == 3 && petit == 1)) throw erreur_simu(messages::nombre_parametres);
    p.parametres_loi.p1 = element_reel(loi, 0);
    p.parametres_loi.p2 = element_reel(loi, 1);
    p.parametres_loi.densite = element_reel(loi, 2);
    // Needs the three numbers and type_loi already filled in. If avertir throws, the checks end
    // here and the inputs that follow are not examined.
    p.puissance = preparation_loi(p.parametres_loi, avertir).puissance;

    p.motif = code(e[6], "motif", messages::motif_scalaire, messages::motif_inconnu, 1, 4);
    p.angle = code(e[7], "angle", messages::angle_scalaire, messages::angle_valeur, 0, 1);
    p.graine = lecture_graine(e[8]);
    return p;
}

}  // namespace simu_qr
