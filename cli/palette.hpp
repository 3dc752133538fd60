#pragma once
#include <array>
#include <cmath>
#include <cstdint>

namespace simu_qr {

using couleur = std::array<std::uint8_t, 3>;

// A perceptual map from dark blue through green to yellow: the degree-6 fit
// of viridis by Matt Zucker (public domain), t in [0, 1].
inline couleur viridis(double t) {
    static constexpr double c[7][3] = {
        {0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
        {0.1050930431085774, 1.404613529898575, 1.384590162594685},
        {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
        {-4.634230498983486, -5.799100973351585, -19.33244095627987},
        {6.228269936347081, 14.17993336680509, 56.69055260068105},
        {4.776384997670288, -13.74514537774601, -65.35303263337234},
        {-5.435455855934631, 4.645852612178535, 26.3124352495832},
    };
    couleur rgb{};
    for (int k = 0; k < 3; ++k) {
        double v = c[6][k];
        for (int d = 5; d >= 0; --d) v = v * t + c[d][k];
        rgb[k] = static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255.0));
    }
    return rgb;
}

// Nodes that are not a number have no place on the map.
inline constexpr couleur gris_nan{128, 128, 128};

}  // namespace simu_qr
