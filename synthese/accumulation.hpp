#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "synthese/impulsions.hpp"
#include "synthese/lois.hpp"
#include "base/types.hpp"

namespace simu_qr {

// What the kernels reach the field through, owned by one accumulation. A
// kernel touches only the columns i_debut <= i < i_fin, so tiles of columns
// can be filled apart with the very same operations on every node.
struct etat_accumulation {
    double dx;
    indice ny;
    double* Qr;
    indice i_debut;
    indice i_fin;
    indice i_base;  // the column whose nodes Qr points at first (a band's first)
    // On a torus, the grid's columns (0: a plane): footprints numbered
    // without wrapping meet node (i mod nx, j mod ny).
    indice nx_tore = 0;

    // The first node of column i.
    double* colonne(indice i) const { return Qr + (i - i_base) * ny; }
};

using noyau_impulsion = void (*)(const etat_accumulation&, const impulsion&, const multiplieur&);

// The rows j_min <= j <= j_max for which dedans(j) holds, when those rows
// form one run: {a, b}, with b < a when there are none. Found from a0,
// where a guess puts the run's first row, and b0 its last: a few calls of
// dedans when the guess is near, and the very same run whatever it is.
template <class Dedans>
std::pair<indice, indice> plage_exacte(const Dedans& dedans, indice j_min, indice j_max, indice a0, indice b0) {
    a0 = std::clamp(a0, j_min, j_max);
    indice a = a0;
    if (dedans(a)) {
        while (a > j_min && dedans(a - 1)) --a;
    } else {
        do ++a;
        while (a <= j_max && !dedans(a));
        if (a > j_max) {  // none above the guess: below it, or none at all
            for (a = j_min; a < a0 && !dedans(a); ++a) {
            }
            if (a == a0) return {j_max + 1, j_max};
        }
    }
    indice b = std::clamp(b0, a, j_max);
    if (dedans(b)) {
        while (b < j_max && dedans(b + 1)) ++b;
    } else {
        do --b;  // down to a at most, which holds
        while (!dedans(b));
    }
    return {a, b};
}

// The first row j of [j_min, j_max] where vrai(j) holds, for a predicate
// that holds on every row after one where it does; j_max + 1 when none.
// Found from the guess g, as plage_exacte finds its run.
template <class Vrai>
indice premier_vrai(const Vrai& vrai, indice j_min, indice j_max, indice g) {
    g = std::clamp(g, j_min, j_max);
    if (vrai(g)) {
        while (g > j_min && vrai(g - 1)) --g;
        return g;
    }
    do ++g;
    while (g <= j_max && !vrai(g));
    return g;
}

void f_carre_fixe(const etat_accumulation& e, const impulsion& p, const multiplieur& m);
void f_carre_variable(const etat_accumulation& e, const impulsion& p, const multiplieur& m);
void f_cercle(const etat_accumulation& e, const impulsion& p, const multiplieur& m);
void f_shaper_cos_carre(const etat_accumulation& e, const impulsion& p, const multiplieur& m);
void f_shaper_exp(const etat_accumulation& e, const impulsion& p, const multiplieur& m);

// Indexed by a multiplier's noyau.
inline constexpr noyau_impulsion noyaux[5] = {f_carre_fixe, f_carre_variable, f_cercle,
                                              f_shaper_cos_carre, f_shaper_exp};

// motif 1 with angle 0 or 1, then motifs 2, 3, 4.
int noyau_de(std::uint32_t motif, std::uint32_t angle);

bool est_shaper(std::uint32_t motif);

// What a node holds before any pulse: 0 for sums of logarithms, else 1.
inline double valeur_neutre(bool log_additif) { return log_additif ? 0.0 : 1.0; }

// Fills the columns i_debut <= i < i_fin of the field: the neutral value, then
// every pulse meeting them in pulse order (log-additive for the first n_shaper
// pulses, exponentiated afterwards; multiplicative for the others).
void calcul_Qr_tuile(const etat_accumulation& e, indice n_shaper, const impulsion* impulsions, indice nombre,
                     const multiplieur* multiplieurs);

// The whole grid.
void calcul_Qr(double dx, indice nx, indice ny, double* Qr, indice n_shaper,
               const impulsion* impulsions, indice nombre, const multiplieur* multiplieurs);

// The whole grid of a torus, footprints wrapping around it.
void calcul_Qr_tore(double dx, indice nx, indice ny, double* Qr, indice n_shaper,
                    const impulsion* impulsions, indice nombre, const multiplieur* multiplieurs);

class equipe;

// A field, or a band of its columns, cut into tiles of columns for a team.
struct champ_tuiles {
    double dx;
    indice ny;
    double* Qr;  // column i_debut first
    indice i_debut;
    indice i_fin;
    indice largeur;  // columns per tile
    indice nx_tore;  // on a torus, the grid's columns; 0 on a plane

    indice nombre() const { return (i_fin - i_debut + largeur - 1) / largeur; }
    etat_accumulation tuile(indice t) const {
        const indice debut = i_debut + t * largeur;
        return {dx, ny, Qr, debut, std::min(i_fin, debut + largeur), i_debut, nx_tore};
    }
};

// Tiles of largeur columns (0: about 2^16 nodes each, several per thread);
// nx_tore the columns of a torus's whole grid, 0 on a plane.
champ_tuiles decoupage_tuiles(double dx, indice ny, double* Qr, indice i_debut, indice i_fin,
                              indice threads, indice largeur = 0, indice nx_tore = 0);

// f(first node, end) of every tile, tiles shared out over the team.
void pour_chaque_tuile(equipe& e, const champ_tuiles& c,
                       const std::function<void(double*, double*)>& f);
void remplir_champ(equipe& e, const champ_tuiles& c, double valeur);
void exponentier_champ(equipe& e, const champ_tuiles& c);

// Applies n pulses in pulse order to the tiles of c under the kernel noyau,
// each tile taken by one thread, every node's product or sum formed as
// calcul_Qr forms it from the pulses' records; at most lot pulses sorted
// into the tiles' lists at a time. Asks e.controle() between pulses;
// entre(fraction done) runs on the calling thread between batches. With a
// remplissage, each tile is first filled with it, in place of a pass over
// the field of its own; none for n = 0.
void appliquer_impulsions(equipe& e, const champ_tuiles& c, const impulsion* impulsions,
                          const multiplieurs_lot& multiplieurs, int noyau, indice n, indice lot,
                          const std::function<void(double)>& entre,
                          std::optional<double> remplissage = std::nullopt);

}  // namespace simu_qr
