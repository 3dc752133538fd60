#include "synthese/lois.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "aleatoire/mots_vecteurs.hpp"
#include "base/cibles.hpp"
#include "synthese/equipe.hpp"
#include "synthese/erreur.hpp"
#include "synthese/constantes.hpp"

namespace simu_qr {

loi_preparee preparation_loi(const parametres_loi& loi, const puits_avertissement& avertir) {
    if (!(loi.densite > 0.0)) throw erreur_simu(messages::densite);
    const double d = loi.densite;
    loi_preparee r{};
    switch (loi.type_loi) {
        case 1: {
            const double mu = loi.p1, sigma2 = loi.p2;
            if (!(sigma2 >= 0.0)) throw erreur_simu(messages::sigma2);
            const double A = std::exp(sigma2 * 0.5 + mu);
            r.puissance = d * (1.0 - A);
            const double B = std::exp((mu + sigma2) + (mu + sigma2));
            r.indicateur_convergence = (B - 1.0) * -d;
            break;
        }
        case 2: {
            const double T = loi.p1;
            if (!(T > 0.0)) throw erreur_simu(messages::temp);
            r.puissance = 0.0;
            r.indicateur_convergence = ((T + 1.0) * (T + 1.0) / ((T + T) + 1.0) - 1.0) * -d;
            break;
        }
        default: {
            const double W0 = loi.p1;
            if (!(W0 >= 0.0 && W0 < 1.0)) throw erreur_simu(messages::w0);
            r.puissance = d * (1.0 - W0);
            r.indicateur_convergence = ((1.0 + (1.0 - W0) * -2.0) - W0 * W0) * d;
            break;
        }
    }
    if (r.indicateur_convergence < -1.0 && avertir) avertir(messages::convergence);
    return r;
}

namespace {

inline double theta_de(double u) { return u * deux_pi_ecrit; }

void remplir(multiplieur& m, const impulsion& p, double u, int motif, int angle, int noyau) {
    m.x = p.x;
    m.y = p.y;
    m.taille = p.taille;
    m.theta = theta_de(u);
    m.motif = static_cast<std::int8_t>(motif);
    m.angle = static_cast<std::int8_t>(angle);
    m.noyau = static_cast<std::int16_t>(noyau);
}

inline double log_normal(double g, double s, double mu) { return std::exp(g * s + mu); }

inline double puissance_uniforme(double u, double c, double T) { return std::pow(u * c, T); }

// The records a part draws at a time (attempts, or words), into a buffer of
// its own.
constexpr indice par_paquet = 128;

#if defined(SIMU_QR_INTRINSEQUES_AVX2)
// 2u - 1 of eight words, as essai_polaire forms x1 and x2.
SIMU_QR_CIBLE_AVX512 inline __m512d coordonnees_8(__m256i mots) {
    return _mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(2.0), uniformes_8(mots)), _mm512_set1_pd(1.0));
}

// essai_polaire of the eight attempts whose words are w[0] to w[15], on
// AVX-512 registers: the same products, sums and comparisons lane by lane.
// The accepted ones, numbered from k, are written in order from essai, x1,
// x2 and s on (eight lanes each, the ones after them anything); returns how
// many.
SIMU_QR_CIBLE_AVX512 int essais_polaires_8(const std::uint32_t* w, indice k, indice* essai, double* x1,
                                           double* x2, double* s) {
    // The first words of the attempts in the low half, their second in the high.
    const __m512i y = _mm512_permutexvar_epi32(
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15), temperer_16(_mm512_loadu_si512(w)));
    const __m512d a = coordonnees_8(_mm512_castsi512_si256(y)), b = coordonnees_8(_mm512_extracti64x4_epi64(y, 1));
    const __m512d somme = _mm512_add_pd(_mm512_mul_pd(a, a), _mm512_mul_pd(b, b));
    const __mmask8 garde = _mm512_cmp_pd_mask(somme, _mm512_set1_pd(1.0), _CMP_LT_OQ) &
                           _mm512_cmp_pd_mask(somme, _mm512_setzero_pd(), _CMP_NEQ_UQ);
    _mm512_storeu_pd(x1, _mm512_maskz_compress_pd(garde, a));
    _mm512_storeu_pd(x2, _mm512_maskz_compress_pd(garde, b));
    _mm512_storeu_pd(s, _mm512_maskz_compress_pd(garde, somme));
    const __m512i numeros = _mm512_add_epi64(_mm512_set1_epi64(k), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    _mm512_storeu_si512(essai, _mm512_maskz_compress_epi64(garde, numeros));
    return __builtin_popcount(garde);
}
#endif

// The parts a stretch of n records is cut into: one for a team of one, else
// the team's, fewer for a short stretch, whose parts would only copy their
// marks.
indice parts_pour(const equipe& e, indice n) {
    return e.taille() == 1 ? 1 : std::clamp<indice>(n / (8 * par_paquet), 1, e.parts());
}

// f(words, first record, n) for the records [debut, fin) of a stretch, Mots
// words each, a packet of at most par_paquet at a time drawn from local.
template <int Mots, class F>
void par_paquets(generateur local, indice debut, indice fin, F f) {
    std::uint32_t mots[Mots * par_paquet];
    for (indice k = debut; k < fin; k += par_paquet) {
        const indice n = std::min(par_paquet, fin - k);
        mots_bruts(local, mots, Mots * n);
        f(mots, k, n);
    }
}

// The generator as each of parts consecutive stretches of the stream
// begins, stretch q mots(q) words long; g is left past the last. The walk
// only regenerates the state where the draws would, which is cheap, so that
// the parts can then draw their own words side by side.
template <class Mots>
std::vector<generateur> reperes_parts(generateur& g, indice parts, const Mots& mots) {
    std::vector<generateur> r(static_cast<std::size_t>(parts));
    for (indice q = 0; q < parts; ++q) {
        r[static_cast<std::size_t>(q)] = g;
        avancer(g, mots(q));
    }
    return r;
}

// The next m deviates of randn from a generator keeping none, deviate d
// given to poser(d, z) from any thread. An attempt takes two words whether
// accepted or not, so the attempts sit at fixed places of the stream. A
// round takes the attempts the pairs still wanted need, and a margin that
// leaves a round short about once in 10^12, cut into parts marked by a walk
// over their words: the parts count their accepted attempts side by side,
// the counts before a part tell it which pairs its attempts give, and the
// parts draw their words again to pose them.
template <class Poser>
class normales_par_parts {
public:
    normales_par_parts(equipe& e, generateur& g, indice m, const Poser& poser)
        : e_(e), g_(g), m_(m), paires_((m + 1) / 2), poser_(poser) {}

    bool fini() const { return placees_ >= paires_; }

    void tour() {
        // The expected attempts, 4/pi a pair, and seven standard deviations.
        const double voulues = static_cast<double>(paires_ - placees_);
        essais_ = static_cast<indice>(voulues * 1.2732395447351628 + 4.2 * std::sqrt(voulues)) + 64;
        parts_ = parts_pour(e_, essais_);
        reperes_ = reperes_parts(g_, parts_, [this](indice q) { return 2 * (essai(q + 1) - essai(q)); });
        premieres_.assign(static_cast<std::size_t>(parts_), 0);
        if (parts_ == 1) {  // a part alone poses from the pairs so far on, with no count
            premieres_[0] = placees_;
            placees_ = poser(0);
            return;
        }
        e_.executer(parts_, [this](indice q) { compter(q); });
        placees_ = en_places(parts_, placees_, [this](indice q) -> indice& {
            return premieres_[static_cast<std::size_t>(q)];
        });
        e_.executer(parts_, [this](indice q) { poser(q); });
    }

    // Back to the mark of the part of the last pair, then through its words
    // up to that pair's.
    void terminer() {
        g_ = reperes_[static_cast<std::size_t>(part_derniere_)];
        avancer(g_, 2 * (essai_dernier_ - essai(part_derniere_) + 1));
        // randn keeps the last pair's x1 deviate behind, spent or not.
        apres_paire(g_, x1_dernier_, m_ % 2 == 1);
    }

private:
    struct paquet_paires {
        indice essai[par_paquet];
        double x1[par_paquet], x2[par_paquet], s[par_paquet], f[par_paquet];
    };

    indice essai(indice q) const { return essais_ * q / parts_; }

    // f(words of the attempts [k, k + n), k, n) for the part's attempts, a
    // packet at a time, drawn from its mark.
    template <class F>
    void paquets(indice q, F f) const {
        par_paquets<2>(reperes_[static_cast<std::size_t>(q)], essai(q), essai(q + 1), f);
    }

    void compter(indice q) {
        indice acceptes = 0;
        paquets(q, [&acceptes](const std::uint32_t* w, indice, indice n) {
            indice k = 0;
#if defined(SIMU_QR_INTRINSEQUES_AVX2)
            if (avx512_present()) {
                indice essais[8];
                double x1[8], x2[8], s[8];
                for (; k + 8 <= n; k += 8) acceptes += essais_polaires_8(w + 2 * k, k, essais, x1, x2, s);
            }
#endif
            double x1, x2, s;
            for (; k < n; ++k) acceptes += essai_polaire(w[2 * k], w[2 * k + 1], x1, x2, s);
        });
        premieres_[static_cast<std::size_t>(q)] = acceptes;
    }

    // The accepted pairs of the part, a packet at a time: their logarithms
    // one after the other, then their factors as vector operations. Returns
    // the index of the pair after its last.
    indice poser(indice q) {
        indice a = premieres_[static_cast<std::size_t>(q)];
        if (a >= paires_) return a;
        paquet_paires p;
        paquets(q, [&](const std::uint32_t* w, indice k0, indice n_essais) {
            int n = 0;
            indice k = 0;
#if defined(SIMU_QR_INTRINSEQUES_AVX2)
            // Eight attempts at a time while the pairs wanted cannot run out among them.
            if (avx512_present())
                for (; k + 8 <= n_essais && a + n + 8 <= paires_; k += 8)
                    n += essais_polaires_8(w + 2 * k, k0 + k, p.essai + n, p.x1 + n, p.x2 + n, p.s + n);
#endif
            for (; k < n_essais && a + n < paires_; ++k) {
                p.essai[n] = k0 + k;
                n += essai_polaire(w[2 * k], w[2 * k + 1], p.x1[n], p.x2[n], p.s[n]);
            }
            for (int r = 0; r < n; ++r) p.f[r] = std::log(p.s[r]);
            for (int r = 0; r < n; ++r) p.f[r] = facteur_polaire(p.s[r], p.f[r]);
            for (int r = 0; r < n; ++r, ++a) {
                poser_(2 * a, p.x2[r] * p.f[r]);
                if (2 * a + 1 < m_) poser_(2 * a + 1, p.x1[r] * p.f[r]);
            }
            if (a == paires_ && n > 0) {
                part_derniere_ = q;
                essai_dernier_ = p.essai[n - 1];
                x1_dernier_ = p.x1[n - 1] * p.f[n - 1];
            }
        });
        return a;
    }

    equipe& e_;
    generateur& g_;
    const indice m_, paires_;
    const Poser& poser_;
    indice placees_ = 0;  // pairs of the rounds so far
    // The round's attempts, its parts, their marks, and per part its
    // accepted attempts, then the index of its first pair.
    indice essais_ = 0, parts_ = 0;
    std::vector<generateur> reperes_;
    std::vector<indice> premieres_;
    // The part, the attempt and the first deviate of the last pair.
    indice part_derniere_ = 0, essai_dernier_ = 0;
    double x1_dernier_ = 0.0;
};

// The generator left as m calls of randn leave it.
template <class Poser>
void normales_paralleles(equipe& e, generateur& g, indice m, const std::function<void(double)>& entre,
                         const Poser& poser) {
    if ((m + 1) / 2 == 0) return;
    normales_par_parts<Poser> n(e, g, m, poser);
    while (!n.fini()) {
        entre(0.0);
        n.tour();
    }
    n.terminer();
}

}  // namespace

void tirer_multiplieurs(generateur& g, const impulsion* impulsions, indice n,
                        multiplieur* multiplieurs, parametres_loi loi, int motif, int angle,
                        int noyau) {
    if (n <= 0) return;
    for (indice k = 0; k < n; ++k)
        remplir(multiplieurs[k], impulsions[k], randu(g), motif, angle, noyau);
    switch (loi.type_loi) {
        case 1: {
            const double s = std::sqrt(loi.p2);
            for (indice k = 0; k < n; ++k) multiplieurs[k].W = log_normal(randn(g), s, loi.p1);
            break;
        }
        case 2: {
            const double c = std::pow(1.0 + loi.p1, 1.0 / loi.p1);
            for (indice k = 0; k < n; ++k)
                multiplieurs[k].W = puissance_uniforme(randu(g), c, loi.p1);
            break;
        }
        default:
            for (indice k = 0; k < n; ++k) multiplieurs[k].W = loi.p1;
            break;
    }
}

namespace {

// Records [0, n), a word each, in parts side by side, each part drawing its
// words from its mark a packet at a time and handing them to traiter(words
// of records [d, f), d, f).
void par_parts_mots(equipe& e, generateur& g, indice n,
                    const std::function<void(const std::uint32_t*, indice, indice)>& traiter,
                    const std::function<void(double)>& entre) {
    if (n <= 0) return;
    entre(0.0);
    const indice parts = parts_pour(e, n);
    const auto debut = [n, parts](indice q) { return n * q / parts; };
    const std::vector<generateur> reperes =
        reperes_parts(g, parts, [&debut](indice q) { return debut(q + 1) - debut(q); });
    e.executer(parts, [&](indice q) {
        par_paquets<1>(reperes[static_cast<std::size_t>(q)], debut(q), debut(q + 1),
                       [&traiter](const std::uint32_t* mots, indice d, indice m) { traiter(mots, d, d + m); });
    });
}

}  // namespace

void tirer_orientations_equipe(equipe& e, generateur& g, indice n, int noyau, orientation* orientations,
                               const std::function<void(double)>& entre, double* thetas) {
    if (n <= 0) return;
    if (noyau != 1) return avancer(g, n);
    par_parts_mots(e, g, n, [&](const std::uint32_t* w, indice d, indice f) {
        for (indice k = d; k < f; ++k) {
            const double theta = theta_de(uniforme(temperer(w[k - d])));
            orientations[k] = {std::cos(theta), std::sin(theta)};
            if (thetas) thetas[k] = theta;
        }
    }, entre);
}

void tirer_W_equipe(equipe& e, generateur& g, indice n, double* W, parametres_loi loi,
                    const std::function<void(double)>& entre) {
    if (n <= 0) return;
    switch (loi.type_loi) {
        case 1: {
            const double s = std::sqrt(loi.p2);
            // A deviate kept from before is the first one, as in randn.
            const indice debut = deviate_gardee(g) ? 1 : 0;
            if (debut == 1) W[0] = log_normal(randn(g), s, loi.p1);
            normales_paralleles(e, g, n - debut, entre,
                                [&](indice d, double z) { W[debut + d] = log_normal(z, s, loi.p1); });
            break;
        }
        case 2: {
            const double c = std::pow(1.0 + loi.p1, 1.0 / loi.p1);
            par_parts_mots(e, g, n, [&](const std::uint32_t* w, indice d, indice f) {
                for (indice k = d; k < f; ++k)
                    W[k] = puissance_uniforme(uniforme(temperer(w[k - d])), c, loi.p1);
            }, entre);
            break;
        }
        default: {
            const indice parts = parts_pour(e, n);
            e.executer(parts, [&](indice q) { std::fill(W + n * q / parts, W + n * (q + 1) / parts, loi.p1); });
            break;
        }
    }
}

}  // namespace simu_qr
