#include "synthese/impulsions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "aleatoire/mots_vecteurs.hpp"
#include "base/cibles.hpp"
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

// Around a torus of n nodes: the bounds of intervalle_influence_tore, as
// doubles (whole numbers from -n to 2n).
inline bool bornes_tore(double c, double taille, double dx, double n, double& lo, double& hi) {
    const double demi = taille * 0.5;
    const double bas = std::ceil((c - demi) / dx);
    const double haut = std::floor((c + demi) / dx);
    const double fenetre = std::ceil((c - (n * dx) * 0.5) / dx);
    lo = std::max(bas, fenetre);
    hi = std::min(haut, fenetre + (n - 1.0));
    return lo <= hi;
}

}  // namespace

bool intervalle_influence_tore(double c, double taille, double dx, indice n, indice& lo, indice& hi) {
    double bas, haut;
    const bool dedans = bornes_tore(c, taille, dx, static_cast<double>(n), bas, haut);
    lo = static_cast<indice>(bas);
    hi = static_cast<indice>(haut);
    return dedans;
}

namespace {

bool empreinte(double x, double y, double taille, const grille& g, impulsion& p) {
    p.x = x;
    p.y = y;
    p.taille = taille;
    if (g.tore)
        return intervalle_influence_tore(x, taille, g.dx, g.nx, p.i_min, p.i_max) &&
               intervalle_influence_tore(y, taille, g.dx, g.ny, p.j_min, p.j_max);
    return intervalle_influence(x, taille, g.dx, g.nx, p.i_min, p.i_max) &&
           intervalle_influence(y, taille, g.dx, g.ny, p.j_min, p.j_max);
}

constexpr indice tirages_par_paquet = 256;
// The vector loops read and write up to seven lanes past the candidates.
constexpr indice marge_paquet = 8;

struct paquet {
    std::uint32_t mots[3 * tirages_par_paquet];
    double x[tirages_par_paquet], y[tirages_par_paquet], taille[tirages_par_paquet];
    unsigned char possible[tirages_par_paquet];
    // The draws that the pre-test keeps, and their bounds, in that order.
    std::int32_t candidat[tirages_par_paquet];
    double cx[tirages_par_paquet + marge_paquet], cy[tirages_par_paquet + marge_paquet],
        ctaille[tirages_par_paquet + marge_paquet];
    double i_min[tirages_par_paquet + marge_paquet], i_max[tirages_par_paquet + marge_paquet];
    double j_min[tirages_par_paquet + marge_paquet], j_max[tirages_par_paquet + marge_paquet];
    unsigned char garde[tirages_par_paquet + marge_paquet];
};

// What every draw of a packet uses, from the plan. Around a torus every
// centre lies on the grid's period: the pre-test's limits are infinite,
// where it passes every draw.
struct constantes_paquet {
    double inv, K, wx, ox, wy, oy, dx, bas, limite_x, limite_y, dernier_x, dernier_y;

    explicit constantes_paquet(const plan_tirages& p)
        : inv(p.inv), K(p.K), wx(p.wx), ox(p.ox), wy(p.wy), oy(p.oy), dx(p.g.dx),
          bas(p.g.tore ? -infini : -p.g.dx),
          limite_x(p.g.tore ? infini : static_cast<double>(p.g.nx) * p.g.dx),
          limite_y(p.g.tore ? infini : static_cast<double>(p.g.ny) * p.g.dx),
          dernier_x(static_cast<double>(p.g.nx - 1)), dernier_y(static_cast<double>(p.g.ny - 1)) {}

    static constexpr double infini = std::numeric_limits<double>::infinity();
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
// when c + demi < bas = -dx, so that its quotient is below -1, or when c -
// demi lies beyond limite = (dernier + 1)·dx, so that its quotient is above
// the last node. A NaN always goes on to bornes. The divisions are then
// done for the few draws near the grid only.
inline bool possible(double c, double taille, double bas, double limite) {
    const double demi = taille * 0.5;
    return !(c + demi < bas) & !(c - demi > limite);
}

// Draws [debut, n) of the packet one at a time.
void positions_un_a_un(const constantes_paquet& c, paquet& t, indice debut, indice n) {
    for (indice k = debut; k < n; ++k) {
        const double u1 = uniforme_signee(temperer(t.mots[3 * k]));
        const double u2 = uniforme_signee(temperer(t.mots[3 * k + 1]));
        const double u3 = uniforme_signee(temperer(t.mots[3 * k + 2]));
        const double taille = 1.0 / std::sqrt(c.inv - u3 * c.K);
        const double y = u2 * c.wy + c.oy;
        const double x = u1 * c.wx + c.ox;
        t.x[k] = x;
        t.y[k] = y;
        t.taille[k] = taille;
        t.possible[k] = possible(x, taille, c.bas, c.limite_x) & possible(y, taille, c.bas, c.limite_y);
    }
}

// Draws [debut, n) of the packet that the pre-test keeps, as candidates
// after the first m; returns how many there are then. Their places first,
// one store a draw, then their values.
indice ranger_candidats(paquet& t, indice debut, indice n, indice m) {
    const indice m0 = m;
    for (indice k = debut; k < n; ++k) {
        t.candidat[m] = static_cast<std::int32_t>(k);
        m += t.possible[k];
    }
    for (indice q = m0; q < m; ++q) {
        const std::int32_t k = t.candidat[q];
        t.cx[q] = t.x[k];
        t.cy[q] = t.y[k];
        t.ctaille[q] = t.taille[k];
    }
    return m;
}

void empreintes_un_a_un(const constantes_paquet& c, paquet& t, indice m) {
    for (indice q = 0; q < m; ++q)
        t.garde[q] = bornes(t.cx[q], t.ctaille[q], c.dx, c.dernier_x, t.i_min[q], t.i_max[q]) &
                     bornes(t.cy[q], t.ctaille[q], c.dx, c.dernier_y, t.j_min[q], t.j_max[q]);
}

void empreintes_tore(const constantes_paquet& c, paquet& t, indice m) {
    for (indice q = 0; q < m; ++q)
        t.garde[q] = bornes_tore(t.cx[q], t.ctaille[q], c.dx, c.dernier_x + 1.0, t.i_min[q], t.i_max[q]) &
                     bornes_tore(t.cy[q], t.ctaille[q], c.dx, c.dernier_y + 1.0, t.j_min[q], t.j_max[q]);
}

#if defined(SIMU_QR_INTRINSEQUES_AVX2)

// The same steps on AVX2 registers, four draws to a register of doubles,
// eight words to one of integers: products, sums, quotients, square roots,
// ceil, floor (directed roundings), minima, maxima and comparisons are each
// the IEEE operation of the one-at-a-time steps, lane by lane, in the same
// order; tempering and the conversions are exact. Minima and maxima are
// written as std::min and std::max choose, NaN and signed zeros included.

// uniforme_signee of four words.
SIMU_QR_CIBLE_AVX2 inline __m256d uniformes_4(__m128i mots) {
    const __m128i signes = _mm_xor_si128(mots, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    return _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(signes), _mm256_set1_pd(2147483648.0)),
                         _mm256_set1_pd(0x1p-32));
}

// Words 3k + r of eight draws, from their 24 words in a, b, c.
SIMU_QR_CIBLE_AVX2 inline __m256i mots_de_rang(__m256i a, __m256i b, __m256i c, int r) {
    // Lane j of the blend holds word 3j + r of the three registers' lanes.
    static constexpr int ordre[3][8] = {
        {0, 3, 6, 1, 4, 7, 2, 5}, {1, 4, 7, 2, 5, 0, 3, 6}, {2, 5, 0, 3, 6, 1, 4, 7}};
    __m256i m;
    if (r == 0) m = _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x92), c, 0x24);
    else if (r == 1) m = _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x24), c, 0x49);
    else m = _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x49), c, 0x92);
    return _mm256_permutevar8x32_epi32(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ordre[r])));
}

// For each 4-bit mask, the lanes it holds moved to the front in lane
// order: as 32-bit lanes of four doubles, and as lanes of four 32-bit words.
struct table_rangement {
    std::int32_t doubles[16][8];
    std::int32_t mots[16][4];
};
constexpr table_rangement faire_table_rangement() {
    table_rangement t{};
    for (int m = 0; m < 16; ++m) {
        int j = 0;
        for (int l = 0; l < 4; ++l)
            if (m >> l & 1) {
                t.doubles[m][2 * j] = 2 * l;
                t.doubles[m][2 * j + 1] = 2 * l + 1;
                t.mots[m][j++] = l;
            }
    }
    return t;
}
constexpr table_rangement rangement = faire_table_rangement();

// Lanes where !(c + demi < bas) and !(c - demi > limite): possible's test.
SIMU_QR_CIBLE_AVX2 inline __m256d possibles_4(__m256d c, __m256d demi, __m256d bas, __m256d limite) {
    return _mm256_and_pd(_mm256_cmp_pd(_mm256_add_pd(c, demi), bas, _CMP_NLT_UQ),
                         _mm256_cmp_pd(_mm256_sub_pd(c, demi), limite, _CMP_NGT_UQ));
}

// The lanes of v that masque holds, stored from p on in lane order; the
// lanes after them are written too, with anything.
SIMU_QR_CIBLE_AVX2 inline void ranger_4(double* p, __m256d v, __m256i ordre) {
    _mm256_storeu_pd(p, _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(v), ordre)));
}

// A register of draws' centres, and the values whose square roots give
// their sizes, from their deviates, for either width: GCC's operators on
// the vector types, lane by lane the products and sums of
// positions_un_a_un, inlined into the caller's AVX2 or AVX-512 code.
template <class V>
__attribute__((always_inline)) inline void centres(const constantes_paquet& c, const V& u1, const V& u2, const V& u3,
                                                   V& sous_racine, V& x, V& y) {
    sous_racine = c.inv - u3 * c.K;
    y = u2 * c.wy + c.oy;
    x = u1 * c.wx + c.ox;
}

// Four draws from their words, draws k to k + 3 of the packet: those the
// pre-test keeps go straight to the candidates after the first m, as
// ranger_candidats puts them, and m counts them. No store waits on
// another's result: the long operations of successive draws overlap.
SIMU_QR_CIBLE_AVX2 inline void positions_4(const constantes_paquet& c, paquet& t, indice k, __m128i w1,
                                           __m128i w2, __m128i w3, indice& m) {
    const __m256d u1 = uniformes_4(w1), u2 = uniformes_4(w2), u3 = uniformes_4(w3);
    __m256d sous_racine, x, y;
    centres(c, u1, u2, u3, sous_racine, x, y);
    const __m256d taille = 1.0 / _mm256_sqrt_pd(sous_racine);
    const __m256d demi = taille * 0.5;
    const __m256d bas = _mm256_set1_pd(c.bas);
    const int masque = _mm256_movemask_pd(_mm256_and_pd(possibles_4(x, demi, bas, _mm256_set1_pd(c.limite_x)),
                                                        possibles_4(y, demi, bas, _mm256_set1_pd(c.limite_y))));
    const __m256i ordre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rangement.doubles[masque]));
    ranger_4(t.cx + m, x, ordre);
    ranger_4(t.cy + m, y, ordre);
    ranger_4(t.ctaille + m, taille, ordre);
    const __m128i numeros = _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(k)), _mm_setr_epi32(0, 1, 2, 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t.candidat + m),
                     _mm_castps_si128(_mm_permutevar_ps(
                         _mm_castsi128_ps(numeros),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(rangement.mots[masque])))));
    m += __builtin_popcount(static_cast<unsigned>(masque));
}

// The packet's draws from k on, after its first m candidates; returns how
// many candidates it has then.
SIMU_QR_CIBLE_AVX2 indice positions_avx2(const constantes_paquet& c, paquet& t, indice n, indice k = 0,
                                         indice m = 0) {
    for (; k + 8 <= n; k += 8) {
        const __m256i* w = reinterpret_cast<const __m256i*>(t.mots + 3 * k);
        const __m256i a = temperer_8(_mm256_loadu_si256(w)), b = temperer_8(_mm256_loadu_si256(w + 1)),
                      d = temperer_8(_mm256_loadu_si256(w + 2));
        const __m256i w1 = mots_de_rang(a, b, d, 0), w2 = mots_de_rang(a, b, d, 1), w3 = mots_de_rang(a, b, d, 2);
        positions_4(c, t, k, _mm256_castsi256_si128(w1), _mm256_castsi256_si128(w2), _mm256_castsi256_si128(w3),
                    m);
        positions_4(c, t, k + 4, _mm256_extracti128_si256(w1, 1), _mm256_extracti128_si256(w2, 1),
                    _mm256_extracti128_si256(w3, 1), m);
    }
    positions_un_a_un(c, t, k, n);
    return ranger_candidats(t, k, n, m);
}

// bornes of four candidates along one axis; the lanes where lo <= hi.
SIMU_QR_CIBLE_AVX2 inline __m256d bornes_4(__m256d c, __m256d demi, __m256d dx, __m256d dernier, double* lo,
                                           double* hi) {
    const __m256d bas =
        _mm256_round_pd(_mm256_div_pd(_mm256_sub_pd(c, demi), dx), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    const __m256d haut =
        _mm256_round_pd(_mm256_div_pd(_mm256_add_pd(c, demi), dx), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256d zero = _mm256_setzero_pd();
    // std::max(bas, 0.0) is bas unless bas < 0, and maxpd(0, bas) its second
    // operand unless the first is greater; std::min(haut, dernier) likewise.
    const __m256d l = _mm256_blendv_pd(_mm256_max_pd(zero, bas), _mm256_add_pd(dernier, _mm256_set1_pd(1.0)),
                                       _mm256_cmp_pd(bas, dernier, _CMP_GT_OQ));
    const __m256d h = _mm256_blendv_pd(_mm256_min_pd(dernier, haut), _mm256_set1_pd(-1.0),
                                       _mm256_cmp_pd(haut, zero, _CMP_LT_OQ));
    _mm256_storeu_pd(lo, l);
    _mm256_storeu_pd(hi, h);
    return _mm256_cmp_pd(l, h, _CMP_LE_OQ);
}

SIMU_QR_CIBLE_AVX2 void empreintes_avx2(const constantes_paquet& c, paquet& t, indice m) {
    const __m256d dx = _mm256_set1_pd(c.dx), dernier_x = _mm256_set1_pd(c.dernier_x),
                  dernier_y = _mm256_set1_pd(c.dernier_y);
    for (indice q = 0; q < m; q += 4) {
        const __m256d demi = _mm256_mul_pd(_mm256_loadu_pd(t.ctaille + q), _mm256_set1_pd(0.5));
        const __m256d ox = bornes_4(_mm256_loadu_pd(t.cx + q), demi, dx, dernier_x, t.i_min + q, t.i_max + q);
        const __m256d oy = bornes_4(_mm256_loadu_pd(t.cy + q), demi, dx, dernier_y, t.j_min + q, t.j_max + q);
        const int garde = _mm256_movemask_pd(_mm256_and_pd(ox, oy));
        for (int l = 0; l < 4; ++l) t.garde[q + l] = static_cast<unsigned char>(garde >> l & 1);
    }
}

// The draws' steps again on AVX-512 registers, eight draws to a register
// of doubles, sixteen words to one of integers, the candidates gathered by
// compress. The candidates, a quarter of the draws on a unit
// square, keep the AVX2 path: on AVX-512 registers too they took only 1 %
// of a one-thread disc's perf samples off.

// For word 3j + r of sixteen draws: where it lies in a and b (lanes 0 to
// 31), then in the first step's result or in c (lane 16 on).
struct table_rangs {
    std::int32_t ab[3][16];
    std::int32_t c[3][16];
};
constexpr table_rangs faire_table_rangs() {
    table_rangs t{};
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 16; ++j) {
            const int mot = 3 * j + r;
            t.ab[r][j] = mot < 32 ? mot : 0;
            t.c[r][j] = mot < 32 ? j : 16 + (mot - 32);
        }
    return t;
}
constexpr table_rangs rangs = faire_table_rangs();

SIMU_QR_CIBLE_AVX512 inline __m512i mots_de_rang_16(__m512i a, __m512i b, __m512i c, int r) {
    const __m512i ab = _mm512_permutex2var_epi32(a, _mm512_loadu_si512(rangs.ab[r]), b);
    return _mm512_permutex2var_epi32(ab, _mm512_loadu_si512(rangs.c[r]), c);
}

SIMU_QR_CIBLE_AVX512 inline __mmask8 possibles_8(__m512d c, __m512d demi, __m512d bas, __m512d limite) {
    return _mm512_cmp_pd_mask(_mm512_add_pd(c, demi), bas, _CMP_NLT_UQ) &
           _mm512_cmp_pd_mask(_mm512_sub_pd(c, demi), limite, _CMP_NGT_UQ);
}

// positions_4 for draws k to k + 7.
SIMU_QR_CIBLE_AVX512 inline void positions_8(const constantes_paquet& c, paquet& t, indice k, __m256i w1,
                                             __m256i w2, __m256i w3, indice& m) {
    const __m512d u1 = uniformes_8(w1), u2 = uniformes_8(w2), u3 = uniformes_8(w3);
    __m512d sous_racine, x, y;
    centres(c, u1, u2, u3, sous_racine, x, y);
    const __m512d taille = 1.0 / _mm512_sqrt_pd(sous_racine);
    const __m512d demi = taille * 0.5;
    const __m512d bas = _mm512_set1_pd(c.bas);
    const __mmask8 garde = possibles_8(x, demi, bas, _mm512_set1_pd(c.limite_x)) &
                           possibles_8(y, demi, bas, _mm512_set1_pd(c.limite_y));
    _mm512_storeu_pd(t.cx + m, _mm512_maskz_compress_pd(garde, x));
    _mm512_storeu_pd(t.cy + m, _mm512_maskz_compress_pd(garde, y));
    _mm512_storeu_pd(t.ctaille + m, _mm512_maskz_compress_pd(garde, taille));
    const __m256i numeros =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(k)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.candidat + m), _mm256_maskz_compress_epi32(garde, numeros));
    m += __builtin_popcount(garde);
}

SIMU_QR_CIBLE_AVX512 indice positions_avx512(const constantes_paquet& c, paquet& t, indice n) {
    indice k = 0, m = 0;
    for (; k + 16 <= n; k += 16) {
        const std::uint32_t* w = t.mots + 3 * k;
        const __m512i a = temperer_16(_mm512_loadu_si512(w)), b = temperer_16(_mm512_loadu_si512(w + 16)),
                      d = temperer_16(_mm512_loadu_si512(w + 32));
        const __m512i w1 = mots_de_rang_16(a, b, d, 0), w2 = mots_de_rang_16(a, b, d, 1),
                      w3 = mots_de_rang_16(a, b, d, 2);
        positions_8(c, t, k, _mm512_castsi512_si256(w1), _mm512_castsi512_si256(w2), _mm512_castsi512_si256(w3),
                    m);
        positions_8(c, t, k + 8, _mm512_extracti64x4_epi64(w1, 1), _mm512_extracti64x4_epi64(w2, 1),
                    _mm512_extracti64x4_epi64(w3, 1), m);
    }
    return positions_avx2(c, t, n, k, m);
}

// The widest of the plan's path and the processor's.
voie_tirages voie_de(voie_tirages demandee) {
    if (demandee == voie_tirages::avx512 && avx512_present()) return voie_tirages::avx512;
    return demandee != voie_tirages::un_a_un && avx2_present() ? voie_tirages::avx2 : voie_tirages::un_a_un;
}

#else

voie_tirages voie_de(voie_tirages) { return voie_tirages::un_a_un; }

#endif

// The packet's n draws and their footprints, on the widest path that both
// the plan and the processor allow; returns how many candidates the
// pre-test leaves.
indice preparer(const plan_tirages& p, paquet& t, indice n) {
    const constantes_paquet c(p);
    const voie_tirages voie = voie_de(p.voie);
    indice m;
#if defined(SIMU_QR_INTRINSEQUES_AVX2)
    if (voie == voie_tirages::avx512) m = positions_avx512(c, t, n);
    else if (voie == voie_tirages::avx2) m = positions_avx2(c, t, n);
    else
#endif
    {
        positions_un_a_un(c, t, 0, n);
        m = ranger_candidats(t, 0, n, 0);
    }
    if (p.g.tore) {
        empreintes_tore(c, t, m);
        return m;
    }
#if defined(SIMU_QR_INTRINSEQUES_AVX2)
    if (voie != voie_tirages::un_a_un) empreintes_avx2(c, t, m);
    else
#endif
        empreintes_un_a_un(c, t, m);
    return m;
}

}  // namespace

namespace {

// The kept ones of a packet's c candidates, written from gardees on when it
// is given, their bits set from draw fait on when bits is; returns how many.
// A batch's records, tens of MiB, are read by later steps only: written
// past the cache (4096² disc, perf samples of the draws again: 15 threads
// 334-375 -> 103-135, one thread 178-190 -> 100-129).
indice garder(const paquet& t, indice c, impulsion* gardees, indice fait, std::uint64_t* bits) {
    indice n = 0;
    for (indice q = 0; q < c; ++q) {
        if (!t.garde[q]) continue;
        if (gardees) {
            const impulsion p{t.cx[q], t.cy[q], t.ctaille[q], static_cast<indice>(t.i_min[q]),
                              static_cast<indice>(t.i_max[q]), static_cast<indice>(t.j_min[q]),
                              static_cast<indice>(t.j_max[q])};
            ecrire_sans_cache(gardees + n, &p, sizeof p);
        }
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
    if (gardees) rendre_visibles();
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
    rendre_visibles();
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

namespace {

int zone_influence(double x, double y, double taille, const grille& g, liste_impulsions& liste) {
    impulsion p;
    if (!empreinte(x, y, taille, g, p)) return 0;
    liste.impulsions[liste.nombre++] = p;
    return 1;
}

}  // namespace

int zone_influence(double x, double y, double taille, indice nx, indice ny, double dx,
                   liste_impulsions& liste) {
    return zone_influence(x, y, taille, grille{nx, ny, dx}, liste);
}

void tirer_positions(generateur& g, indice n_tirages, double x_bas, double x_haut, double y_bas,
                     double y_haut, double K, double r_min, double marge, double dx,
                     liste_impulsions& liste, indice nx, indice ny) {
    tirer_positions(g, n_tirages, x_bas, x_haut, y_bas, y_haut, K, r_min, marge, grille{nx, ny, dx}, liste);
}

void tirer_positions(generateur& g, indice n_tirages, double x_bas, double x_haut, double y_bas,
                     double y_haut, double K, double r_min, double marge, const grille& gr,
                     liste_impulsions& liste) {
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
        zone_influence(x, y, taille, gr, liste);
    }
}

indice bloc_tirages(indice n) {
    const indice bloc =
        std::max(std::clamp<indice>(n / 4, 4096, indice{1} << 16), (n + reperes_max - 1) / reperes_max);
    return (bloc + 63) / 64 * 64;  // whole words of bits
}

namespace {

// Steps of draws in flight at once: walked over, drawn, moved to their places.
constexpr int pas_en_vol = 3;

// Whole blocks of draws a step takes, two for each thread of the team: each
// step ends with a wait for its last part and a sleeping thread takes tens
// of microseconds to wake, so that few long steps beat many short ones; one
// thread walks every step's words meanwhile, which takes less time than the
// others' drawing of them (4096², 15 threads, the counting pass alone: 7
// blocks a step, 94 steps, 40-44 ms; 30 a step, 22 steps, 33-37 ms; in a
// whole run one block a step, 652 steps, had taken 85-130 ms).
indice blocs_par_pas(indice parts) { return std::max<indice>(parts / 2, 1); }

// Steps of whole blocks of draws, each step cut into parts, each part
// within one block. One thread passes over the words of the next step,
// keeping the generator as each part begins; the others draw this step's
// parts from those copies, and copy out the kept pulses of the step before,
// each part to its place in draw order.
class tirage_par_blocs {
public:
    tirage_par_blocs(generateur& g, const plan_tirages& plan, indice n, indice parts, impulsion* gardees,
                     reperes_tirages* reperes)
        : g_(g), plan_(plan), n_(n), bloc_(bloc_tirages(n)), n_blocs_((n + bloc_ - 1) / bloc_),
          blocs_pas_(std::min(blocs_par_pas(parts), n_blocs_)),
          parts_bloc_((parts + blocs_pas_ - 1) / blocs_pas_), parts_(blocs_pas_ * parts_bloc_),
          gardees_(gardees), reperes_(reperes) {
        for (en_vol& v : en_vol_) {
            v.departs.resize(static_cast<std::size_t>(parts_));
            v.comptes.resize(static_cast<std::size_t>(parts_));
            v.places.resize(static_cast<std::size_t>(parts_));
        }
    }

    indice n_pas() const { return (n_blocs_ + blocs_pas_ - 1) / blocs_pas_; }
    indice n_blocs() const { return n_blocs_; }
    indice bloc() const { return bloc_; }
    indice parts() const { return parts_; }
    indice nombre() const { return nombre_; }

    void parcourir(indice s) {
        for (indice part = 0; part < parts_; ++part) {
            en_vol_[s].departs[static_cast<std::size_t>(part)] = g_;
            avancer(g_, 3 * (debut_part(s, part + 1) - debut_part(s, part)));
        }
    }

    // A part writes its kept pulses from the place of its first draw, which
    // no earlier pulse can reach.
    void tirer(indice s, indice part) {
        const indice debut = debut_part(s, part), fin = debut_part(s, part + 1);
        en_vol_[s].comptes[static_cast<std::size_t>(part)] = 0;
        if (debut == fin) return;
        generateur local = en_vol_[s].departs[static_cast<std::size_t>(part)];
        const indice b = debut / bloc_;
        std::uint64_t* const bits = reperes_ ? reperes_->bits_bloc(b) : nullptr;
        en_vol_[s].comptes[static_cast<std::size_t>(part)] =
            plan_.tirer(local, fin - debut, gardees_ ? gardees_ + debut : nullptr,
                        bits ? bits + (debut - b * bloc_) / 64 : nullptr);
    }

    // Once step s is drawn: its parts get their places after everything
    // kept before them, and its blocks their marks.
    void placer(indice s) {
        en_vol& v = en_vol_[s];
        v.places = v.comptes;
        for (indice q = 0; q < blocs_pas_; ++q) {
            const indice b = s * blocs_pas_ + q;
            if (b >= n_blocs_) break;
            const indice avant_bloc = nombre_;
            nombre_ = en_places(parts_bloc_, nombre_, [&v, q, this](indice p) -> indice& {
                return v.places[static_cast<std::size_t>(q * parts_bloc_ + p)];
            });
            if (!reperes_) continue;
            reperes_->departs[static_cast<std::size_t>(b)] = v.departs[static_cast<std::size_t>(q * parts_bloc_)];
            reperes_->gardees[static_cast<std::size_t>(b)] = nombre_ - avant_bloc;
        }
    }

    // A step's parts moved down to their places in order, each over room
    // already moved out of.
    void ranger(indice s) {
        const en_vol& v = en_vol_[s];
        for (indice p = 0; p < parts_; ++p) {
            const std::size_t ip = static_cast<std::size_t>(p);
            if (debut_part(s, p) == debut_part(s, p + 1)) continue;
            std::memmove(gardees_ + v.places[ip], gardees_ + debut_part(s, p),
                         static_cast<std::size_t>(v.comptes[ip]) * sizeof(impulsion));
        }
    }

private:
    // The first draw of a step's part, from the first of all: parts start at
    // multiples of 64 draws within their block, so that each sets whole
    // words of its block's bits; past the last block, n.
    indice debut_part(indice s, indice part) const {
        const indice b = s * blocs_pas_ + part / parts_bloc_;
        if (b >= n_blocs_) return n_;
        const indice taille = std::min(bloc_, n_ - b * bloc_);
        return b * bloc_ + taille * (part % parts_bloc_) / parts_bloc_ / 64 * 64;
    }

    generateur& g_;
    const plan_tirages& plan_;
    const indice n_, bloc_, n_blocs_, blocs_pas_, parts_bloc_, parts_;
    impulsion* const gardees_;
    reperes_tirages* const reperes_;
    // Per part of a step: the generator as it begins, its kept pulses' count and place.
    struct en_vol {
        std::vector<generateur> departs;
        std::vector<indice> comptes, places;
    };
    anneau<en_vol, pas_en_vol> en_vol_;
    indice nombre_ = 0;
};

}  // namespace

indice tirer_positions_equipe(equipe& e, generateur& g, const plan_tirages& plan, indice n,
                              impulsion* gardees, const std::function<void(double)>& entre,
                              reperes_tirages* reperes) {
    if (n <= 0) return 0;
    tirage_par_blocs t(g, plan, n, e.parts(), gardees, reperes);
    const indice n_pas = t.n_pas();
    if (reperes) {
        const indice n_blocs = t.n_blocs();
        reperes->n_tirages = n;
        reperes->bloc = t.bloc();
        reperes->departs.resize(static_cast<std::size_t>(n_blocs));
        reperes->gardees.resize(static_cast<std::size_t>(n_blocs));
        reperes->blocs_connus = std::min(n_blocs, std::max<indice>(reperes->bits_max, 0) / t.bloc());
        const indice connus = std::min(n, reperes->blocs_connus * t.bloc());
        reperes->bits.assign(static_cast<std::size_t>((connus + 63) / 64), 0);
    }
    enum etape { tirage, rangement };
    // Before step t the steps before t - 2 are in the list, and step t - 2
    // is drawn; its generators are replaced during step t only.
    const auto avant = [&](indice t_) {
        entre(static_cast<double>(std::max<indice>(t_ - 2, 0)) / static_cast<double>(n_pas));
        if (t_ - 2 >= 0 && t_ - 2 < n_pas) t.placer(t_ - 2);
    };
    static_assert(pas_en_vol == rangement + 2, "a step is in flight for every stage");
    pipeline(
        e, n_pas, {t.parts(), gardees ? 1 : 0}, [&t](indice s) { t.parcourir(s); },
        [&t](int etape, indice s, indice part) { etape == tirage ? t.tirer(s, part) : t.ranger(s); }, avant);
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
