#pragma once
#include <cstdint>
#include <functional>

#include "synthese/impulsions.hpp"
#include "synthese/lois.hpp"
#include "synthese/types.hpp"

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
};

using noyau_impulsion = void (*)(const etat_accumulation&, const impulsion&, const multiplieur&);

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

// Fills the columns i_debut <= i < i_fin of the field: the neutral value, then
// every pulse meeting them in pulse order (log-additive for the first n_shaper
// pulses, exponentiated afterwards; multiplicative for the others).
void calcul_Qr_tuile(double dx, indice ny, double* Qr, indice i_debut, indice i_fin,
                     indice n_shaper, const impulsion* impulsions, indice nombre,
                     const multiplieur* multiplieurs);

// The whole grid.
void calcul_Qr(double dx, indice nx, indice ny, double* Qr, indice n_shaper,
               const impulsion* impulsions, indice nombre, const multiplieur* multiplieurs);

class equipe;

// How calcul_Qr_parallele cuts the work; 0 picks the size itself.
struct decoupage {
    indice largeur_tuile = 0;  // columns per tile
    indice lot = 0;            // pulses sorted into tiles at a time
};

// The whole grid, bit for bit as calcul_Qr: tiles of columns taken by the
// team's threads, each tile applying in pulse order the pulses that meet it.
// entre(fraction done) runs on the calling thread between batches of pulses.
void calcul_Qr_parallele(equipe& e, double dx, indice nx, indice ny, double* Qr, indice n_shaper,
                         const impulsion* impulsions, indice nombre,
                         const multiplieur* multiplieurs, decoupage coupe,
                         const std::function<void(double)>& entre);

}  // namespace simu_qr
