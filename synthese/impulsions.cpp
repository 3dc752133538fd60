#include "synthese/impulsions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/plateforme.hpp"

namespace simu_qr {

bool intervalle_influence(double c, double taille, double dx, indice n, indice& lo, indice& hi) {
    const double demi = taille * 0.5;
    const double bas = std::ceil((c - demi) / dx);
    const double haut = std::floor((c + demi) / dx);
    // Cut to the grid in double: for a tiny dx the quotients can lie beyond
    // the integer range, where converting is undefined.
    const double dernier = static_cast<double>(n - 1);
    lo = bas > 0.0 ? (bas <= dernier ? static_cast<indice>(bas) : n) : 0;
    hi = haut < dernier ? (haut >= 0.0 ? static_cast<indice>(haut) : -1) : n - 1;
    return lo <= hi;
}

namespace {

bool empreinte(double x, double y, double taille, indice nx, indice ny, double dx, impulsion& p) {
    p.x = x;
    p.y = y;
    p.taille = taille;
    return intervalle_influence(x, taille, dx, nx, p.i_min, p.i_max) &&
           intervalle_influence(y, taille, dx, ny, p.j_min, p.j_max);
}

constexpr indice tirages_par_paquet = 256;

struct paquet {
    std::uint32_t mots[3 * tirages_par_paquet];
    double x[tirages_par_paquet], y[tirages_par_paquet], taille[tirages_par_paquet];
    unsigned char possible[tirages_par_paquet];
    // The draws that the pre-test keeps, and their bounds, in that order.
    std::int32_t candidat[tirages_par_paquet];
    double cx[tirages_par_paquet], cy[tirages_par_paquet], ctaille[tirages_par_paquet];
    double i_min[tirages_par_paquet], i_max[tirages_par_paquet];
    double j_min[tirages_par_paquet], j_max[tirages_par_paquet];
    unsigned char garde[tirages_par_paquet];
};

// intervalle_influence with its bounds kept as doubles and no branch: the
// same bounds once converted (the quotients may lie beyond the integers).
inline bool bornes(double c, double taille, double dx, double dernier, double& lo, double& hi) {
    const double demi = taille * 0.5;
    const double bas = std::ceil((c - demi) / dx);
    const double haut = std::floor((c + demi) / dx);
    lo = bas > dernier ? dernier + 1.0 : std::max(bas, 0.0);
    hi = haut < 0.0 ? -1.0 : std::min(haut, dernier);
    return lo <= hi;
}

// Whether bornes may find nodes, from the very sums it divides: false only
// when c + demi < -dx, so that its quotient is below -1, or when c - demi
// lies beyond limite = (dernier + 1)·dx, so that its quotient is above the
// last node. A NaN always goes on to bornes. The divisions are then done
// for the few draws near the grid only.
inline bool possible(double c, double taille, double dx, double limite) {
    const double demi = taille * 0.5;
    return !(c + demi < -dx) & !(c - demi > limite);
}

SIMU_QR_AVX2 void positions(const plan_tirages& p, paquet& t, indice n) {
    const double inv = p.inv, K = p.K, wx = p.wx, ox = p.ox, wy = p.wy, oy = p.oy, dx = p.g.dx;
    const double limite_x = static_cast<double>(p.g.nx) * dx, limite_y = static_cast<double>(p.g.ny) * dx;
    for (indice k = 0; k < n; ++k) {
        const double u1 = uniforme_signee(temperer(t.mots[3 * k]));
        const double u2 = uniforme_signee(temperer(t.mots[3 * k + 1]));
        const double u3 = uniforme_signee(temperer(t.mots[3 * k + 2]));
        const double taille = 1.0 / std::sqrt(inv - u3 * K);
        const double y = u2 * wy + oy;
        const double x = u1 * wx + ox;
        t.x[k] = x;
        t.y[k] = y;
        t.taille[k] = taille;
        t.possible[k] = possible(x, taille, dx, limite_x) & possible(y, taille, dx, limite_y);
    }
}

SIMU_QR_AVX2 void empreintes(const plan_tirages& p, paquet& t, indice m) {
    const double dx = p.g.dx;
    const double dernier_x = static_cast<double>(p.g.nx - 1), dernier_y = static_cast<double>(p.g.ny - 1);
    for (indice q = 0; q < m; ++q)
        t.garde[q] = bornes(t.cx[q], t.ctaille[q], dx, dernier_x, t.i_min[q], t.i_max[q]) &
                     bornes(t.cy[q], t.ctaille[q], dx, dernier_y, t.j_min[q], t.j_max[q]);
}

// Draws worked out together, in loops that the compiler turns into vector
// operations: tempering is integer work, the rest products, sums, divisions,
// square roots, floor, ceil and comparisons, each rounded as alone, so every
// record has the bits of the one-draw-at-a-time steps. Returns how many
// candidates the pre-test leaves.
indice preparer(const plan_tirages& p, paquet& t, indice n) {
    positions(p, t, n);
    // Their places first, one store a draw, then their values.
    indice m = 0;
    for (indice k = 0; k < n; ++k) {
        t.candidat[m] = static_cast<std::int32_t>(k);
        m += t.possible[k];
    }
    for (indice q = 0; q < m; ++q) {
        const std::int32_t k = t.candidat[q];
        t.cx[q] = t.x[k];
        t.cy[q] = t.y[k];
        t.ctaille[q] = t.taille[k];
    }
    empreintes(p, t, m);
    return m;
}

}  // namespace

namespace {

// The kept ones of a packet's c candidates, written from gardees on when it
// is given, their bits set from draw fait on when bits is; returns how many.
indice garder(const paquet& t, indice c, impulsion* gardees, indice fait, std::uint64_t* bits) {
    indice n = 0;
    for (indice q = 0; q < c; ++q) {
        if (!t.garde[q]) continue;
        if (gardees)
            gardees[n] = {t.cx[q], t.cy[q], t.ctaille[q], static_cast<indice>(t.i_min[q]),
                          static_cast<indice>(t.i_max[q]), static_cast<indice>(t.j_min[q]),
                          static_cast<indice>(t.j_max[q])};
        if (bits) {
            const indice k = fait + t.candidat[q];
            bits[k / 64] |= std::uint64_t{1} << (k % 64);
        }
        ++n;
    }
    return n;
}

}  // namespace

indice plan_tirages::tirer(generateur& gen, indice n, impulsion* gardees, std::uint64_t* bits) const {
    paquet t;
    indice n_gardees = 0;
    for (indice fait = 0; fait < n; fait += tirages_par_paquet) {
        const indice m = std::min(tirages_par_paquet, n - fait);
        mots_bruts(gen, t.mots, 3 * m);
        const indice c = preparer(*this, t, m);
        n_gardees += garder(t, c, gardees ? gardees + n_gardees : nullptr, fait, bits);
    }
    return n_gardees;
}

indice plan_tirages::tirer_connues(generateur& gen, indice n, const std::uint64_t* bits,
                                   impulsion* gardees) const {
    if (!bits) return tirer(gen, n, gardees);
    paquet t;
    indice n_gardees = 0;
    for (indice fait = 0; fait < n; fait += tirages_par_paquet) {
        const indice m = std::min(tirages_par_paquet, n - fait);
        mots_bruts(gen, t.mots, 3 * m);
        // The kept draws' words moved to the front, in draw order; no bit
        // is set beyond the last draw.
        indice r = 0;
        for (indice w = 0; w * 64 < m; ++w)
            for (std::uint64_t mot = bits[fait / 64 + w]; mot != 0; mot &= mot - 1) {
                const indice k = w * 64 + premier_bit(mot);
                for (int u = 0; u < 3; ++u) t.mots[3 * r + u] = t.mots[3 * k + u];
                ++r;
            }
        const indice c = preparer(*this, t, r);
        n_gardees += garder(t, c, gardees + n_gardees, 0, nullptr);
    }
    return n_gardees;
}

plan_tirages::plan_tirages(double x_bas, double x_haut, double y_bas, double y_haut, double K_,
                           double r_min, double marge, const grille& g_)
    : wx((x_haut - x_bas) + marge),
      wy((y_haut - y_bas) + marge),
      ox(x_bas + marge * -0.5),
      oy(y_bas + marge * -0.5),
      inv(1.0 / (r_min * r_min)),
      K(K_),
      g(g_) {}

int zone_influence(double x, double y, double taille, indice nx, indice ny, double dx,
                   liste_impulsions& liste) {
    impulsion p;
    if (!empreinte(x, y, taille, nx, ny, dx, p)) return 0;
    liste.impulsions[liste.nombre++] = p;
    return 1;
}

void tirer_positions(generateur& g, indice n_tirages, double x_bas, double x_haut, double y_bas,
                     double y_haut, double K, double r_min, double marge, double dx,
                     liste_impulsions& liste, indice nx, indice ny) {
    if (n_tirages <= 0) return;
    const double wx = (x_haut - x_bas) + marge, wy = (y_haut - y_bas) + marge;
    const double ox = x_bas + marge * -0.5, oy = y_bas + marge * -0.5;
    const double inv = 1.0 / (r_min * r_min);
    for (indice k = 0; k < n_tirages; ++k) {
        const double u1 = randu(g);
        const double u2 = randu(g);
        const double u3 = randu(g);
        const double taille = 1.0 / std::sqrt(inv - u3 * K);
        const double y = u2 * wy + oy;
        const double x = u1 * wx + ox;
        zone_influence(x, y, taille, nx, ny, dx, liste);
    }
}

indice bloc_tirages(indice n) {
    const indice bloc =
        std::max(std::clamp<indice>(n / 4, 4096, indice{1} << 16), (n + reperes_max - 1) / reperes_max);
    return (bloc + 63) / 64 * 64;  // whole words of bits
}

namespace {

// Blocks of draws in flight at once: walked over, drawn, moved to their places.
constexpr int blocs_tirages = 3;

// Blocks of draws, each cut into parts. One thread passes over the words of
// the next block, keeping the generator as each part begins; the others
// draw this block's parts from those copies, and copy out the kept pulses
// of the block before, each part to its place in draw order.
class tirage_par_blocs {
public:
    tirage_par_blocs(generateur& g, const plan_tirages& plan, indice n, indice parts, impulsion* gardees,
                     reperes_tirages* reperes)
        : g_(g), plan_(plan), n_(n), bloc_(bloc_tirages(n)), parts_(parts), gardees_(gardees),
          reperes_(reperes) {
        for (en_vol& v : en_vol_) {
            v.departs.resize(static_cast<std::size_t>(parts));
            v.comptes.resize(static_cast<std::size_t>(parts));
            v.places.resize(static_cast<std::size_t>(parts));
        }
    }

    indice n_blocs() const { return (n_ + bloc_ - 1) / bloc_; }
    indice bloc() const { return bloc_; }
    indice parts() const { return parts_; }
    indice nombre() const { return nombre_; }
    indice gardees_bloc(indice b) const { return en_vol_[b].gardees; }
    const generateur& depart(indice b) const { return en_vol_[b].departs[0]; }

    void parcourir(indice b) {
        for (indice part = 0; part < parts_; ++part) {
            en_vol_[b].departs[static_cast<std::size_t>(part)] = g_;
            avancer(g_, 3 * (debut_part(b, part + 1) - debut_part(b, part)));
        }
    }

    // A part writes its kept pulses from the place of its first draw, which
    // no earlier pulse can reach.
    void tirer(indice b, indice part) {
        const indice debut = debut_part(b, part), fin = debut_part(b, part + 1);
        generateur local = en_vol_[b].departs[static_cast<std::size_t>(part)];
        std::uint64_t* const bits =
            reperes_ && b < reperes_->blocs_connus ? reperes_->bits.data() + b * bloc_ / 64 : nullptr;
        en_vol_[b].comptes[static_cast<std::size_t>(part)] =
            plan_.tirer(local, fin - debut, gardees_ ? gardees_ + b * bloc_ + debut : nullptr,
                        bits ? bits + debut / 64 : nullptr);
    }

    // Once block b is drawn: its parts get their places after everything
    // kept before them.
    void placer(indice b) {
        en_vol& v = en_vol_[b];
        const indice avant_bloc = nombre_;
        v.places = v.comptes;
        nombre_ = en_places(parts_, nombre_,
                            [&v](indice p) -> indice& { return v.places[static_cast<std::size_t>(p)]; });
        v.gardees = nombre_ - avant_bloc;
    }

    // A block's parts moved down to their places in order, each over room
    // already moved out of.
    void ranger(indice b) {
        const en_vol& v = en_vol_[b];
        for (indice p = 0; p < parts_; ++p) {
            const std::size_t ip = static_cast<std::size_t>(p);
            std::memmove(gardees_ + v.places[ip], gardees_ + b * bloc_ + debut_part(b, p),
                         static_cast<std::size_t>(v.comptes[ip]) * sizeof(impulsion));
        }
    }

private:
    // Parts start at multiples of 64 draws, so that each sets whole words of bits.
    indice debut_part(indice b, indice part) const {
        const indice taille = std::min(bloc_, n_ - b * bloc_);
        return part == parts_ ? taille : taille * part / parts_ / 64 * 64;
    }

    generateur& g_;
    const plan_tirages& plan_;
    const indice n_, bloc_, parts_;
    impulsion* const gardees_;
    reperes_tirages* const reperes_;
    // Per part of a block: the generator as it begins, its kept pulses' count and place.
    struct en_vol {
        std::vector<generateur> departs;
        std::vector<indice> comptes, places;
        indice gardees = 0;  // the whole block's
    };
    anneau<en_vol, blocs_tirages> en_vol_;
    indice nombre_ = 0;
};

}  // namespace

indice tirer_positions_equipe(equipe& e, generateur& g, const plan_tirages& plan, indice n,
                              impulsion* gardees, const std::function<void(double)>& entre,
                              reperes_tirages* reperes) {
    if (n <= 0) return 0;
    tirage_par_blocs t(g, plan, n, e.parts(), gardees, reperes);
    const indice n_blocs = t.n_blocs();
    if (reperes) {
        reperes->n_tirages = n;
        reperes->bloc = t.bloc();
        reperes->departs.resize(static_cast<std::size_t>(n_blocs));
        reperes->gardees.resize(static_cast<std::size_t>(n_blocs));
        reperes->blocs_connus = std::min(n_blocs, std::max<indice>(reperes->bits_max, 0) / t.bloc());
        const indice connus = std::min(n, reperes->blocs_connus * t.bloc());
        reperes->bits.assign(static_cast<std::size_t>((connus + 63) / 64), 0);
    }
    enum etape { tirage, rangement };
    // Before step t the blocks before t - 2 are in the list, and block t - 2
    // is drawn; its generators are replaced during step t only.
    const auto avant = [&](indice t_) {
        entre(static_cast<double>(std::max<indice>(t_ - 2, 0)) / static_cast<double>(n_blocs));
        const indice b = t_ - 2;
        if (b < 0 || b >= n_blocs) return;
        t.placer(b);
        if (!reperes) return;
        reperes->departs[static_cast<std::size_t>(b)] = t.depart(b);
        reperes->gardees[static_cast<std::size_t>(b)] = t.gardees_bloc(b);
    };
    pipeline(
        e, n_blocs, {t.parts(), gardees ? 1 : 0}, [&t](indice b) { t.parcourir(b); },
        [&t](int s, indice b, indice part) { s == tirage ? t.tirer(b, part) : t.ranger(b); }, avant);
    return t.nombre();
}

indice tirer_blocs(equipe& e, const plan_tirages& plan, const reperes_tirages& r, indice b0, indice n,
                   impulsion* gardees) {
    std::vector<indice> places(r.gardees.begin() + b0, r.gardees.begin() + b0 + n);
    const indice total =
        en_places(n, 0, [&places](indice q) -> indice& { return places[static_cast<std::size_t>(q)]; });
    e.executer(n, [&](indice q) {
        const indice b = b0 + q;
        generateur g = r.departs[static_cast<std::size_t>(b)];
        const indice m =
            plan.tirer_connues(g, r.taille(b), r.bits_bloc(b), gardees + places[static_cast<std::size_t>(q)]);
        if (m != r.gardees[static_cast<std::size_t>(b)]) throw erreur_simu(messages::interne);
    });
    return total;
}

}  // namespace simu_qr
