#pragma once

namespace simu_qr {

// The system's decimal constants, each exactly as written: they look like
// pi, 2·pi and sqrt(2)/4 but are not the doubles nearest to them, and every
// field depends on their last bits. Do not replace them by the true values.
inline constexpr double pi_ecrit = 3.14159265358979;          // not M_PI
inline constexpr double deux_pi_ecrit = 6.28318530717958;     // not 2·M_PI
inline constexpr double demi_cote_carre = 0.35355339059327;   // not sqrt(2)/4
inline constexpr double un_plus_epsilon = 1.000000000001;     // keeps the exp shaper finite at its rim
inline constexpr double W_nul_shaper = 1e-12;                 // the shapers' W for a W equal to 0

// The W whose logarithm a shaper adds: W_nul_shaper for a W of 0.
inline double w_prime(double W) { return W == 0.0 ? W_nul_shaper : W; }

// The true pi, for what the kernels' shapes measure: their discs are true
// discs (d² < taille²/4), whatever constant the run writes elsewhere.
inline constexpr double pi_vrai = 3.141592653589793;

static_assert(pi_ecrit != 3.141592653589793, "pi_ecrit is the decimal as written");
static_assert(deux_pi_ecrit != 6.283185307179586, "deux_pi_ecrit is the decimal as written");

}  // namespace simu_qr
