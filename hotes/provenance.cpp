/*
 * Flattens a provenance into an ordered list of named, typed values, which a writer can go through
 * without knowing the structure. Entries that do not apply to the field are left out rather than
 * written empty.
 */
#include "hotes/provenance.hpp"

namespace simu_qr {

const char* const version_simu_qr = SIMU_QR_VERSION;

std::vector<champ_provenance> champs_provenance(const provenance& o) {
    using g = champ_provenance::genre;
    const parametres_simulation& p = o.p;
    // A lone number is a row of one element; readers tell it from a longer row by its size.
    const auto un = [](const char* nom, double v) { return champ_provenance{nom, g::reels, {v}, 0, ""}; };
    std::vector<champ_provenance> c{
        un("x_max", p.x_max), un("y_max", p.y_max), un("r_min", p.r_min), un("dx", p.dx),
        un("type_loi", p.parametres_loi.type_loi),
        {"parametres_loi", g::reels, {p.parametres_loi.p1, p.parametres_loi.p2, p.parametres_loi.densite}, 0, ""},
        un("motif", p.motif), un("angle", p.angle)};
    // Kept as an integer because a double would round seeds beyond 2^53.
    c.push_back({"graine", g::entier, {}, static_cast<std::uint64_t>(p.graine), ""});
    c.push_back(un("mot", o.mot));
    c.push_back({"version", g::texte, {}, 0, version_simu_qr});
    c.push_back({"periodique", g::booleen, {}, o.periodique ? 1u : 0u, "", o.periodique ? std::uint8_t{1} : std::uint8_t{0}});
    c.push_back({"normalisation", g::texte, {}, 0, o.moyenne ? "moyenne" : "aucune"});
    // Present only for a divided field, so its absence means no divisor was applied.
    if (o.moyenne) c.push_back(un("esperance_Q", o.diviseur));
    if (o.colonnes.fin != 0)
        c.push_back({"colonnes", g::reels,
                     {static_cast<double>(o.colonnes.debut), static_cast<double>(o.colonnes.fin)}, 0, ""});
    return c;
}

}  // namespace simu_qr
