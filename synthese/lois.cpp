#include "synthese/lois.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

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

// Blocks of words in flight at once: drawn, counted, turned into deviates.
constexpr int blocs_normales = 3;

// The next m deviates of randn from a generator keeping none, deviate d
// given to poser(d, z) from any thread. An attempt takes two words whether
// accepted or not, so the attempts sit at fixed places of the stream: one
// thread draws blocks of words ahead while the attempts of each part of a
// block are counted, then the counts before a part tell it which deviates
// its accepted pairs give.
template <class Poser>
class normales_par_blocs {
public:
    normales_par_blocs(generateur& g, indice m, indice essais_bloc, indice parts, const Poser& poser)
        : g_(g), m_(m), paires_((m + 1) / 2), essais_bloc_(essais_bloc), parts_(parts), poser_(poser) {
        for (en_vol& v : en_vol_) {
            v.mots = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(2 * essais_bloc));
            v.comptes.resize(static_cast<std::size_t>(parts));
        }
    }

    bool fini() const { return fini_; }
    double fraction() const {
        return static_cast<double>(std::min(placees_, paires_)) / static_cast<double>(paires_);
    }

    // Fewer blocks than the expected need, so that no word is drawn in
    // vain; the rest, if any, in the next round.
    indice blocs_attendus() const {
        const double attendus = static_cast<double>(paires_ - placees_) * 1.2732395447351628;
        return std::max<indice>(static_cast<indice>(attendus / static_cast<double>(essais_bloc_)), 1);
    }

    void produire(indice b) {
        en_vol_[b].avant = g_;
        mots_bruts(g_, en_vol_[b].mots.get(), 2 * essais_bloc_);
    }

    void compter(indice b, indice part) {
        const std::uint32_t* w = en_vol_[b].mots.get();
        double x1, x2, s;
        indice n = 0;
        for (indice k = essai(part); k < essai(part + 1); ++k)
            n += essai_polaire(w[2 * k], w[2 * k + 1], x1, x2, s);
        en_vol_[b].comptes[static_cast<std::size_t>(part)] = n;
    }

    // The accepted pairs of the part, a packet at a time: their logarithms
    // one after the other, then their factors as vector operations.
    void poser(indice b, indice part) {
        const std::uint32_t* w = en_vol_[b].mots.get();
        indice a = en_vol_[b].comptes[static_cast<std::size_t>(part)];
        paquet_paires p;
        for (indice k = essai(part); k < essai(part + 1) && a < paires_;) {
            int n = 0;
            for (; k < essai(part + 1) && n < paires_par_paquet && a + n < paires_; ++k) {
                p.essai[n] = k;
                n += essai_polaire(w[2 * k], w[2 * k + 1], p.x1[n], p.x2[n], p.s[n]);
            }
            for (int q = 0; q < n; ++q) p.f[q] = std::log(p.s[q]);
            for (int q = 0; q < n; ++q) p.f[q] = facteur_polaire(p.s[q], p.f[q]);
            for (int q = 0; q < n; ++q, ++a) {
                poser_(2 * a, p.x2[q] * p.f[q]);
                if (2 * a + 1 < m_) poser_(2 * a + 1, p.x1[q] * p.f[q]);
            }
            if (a == paires_ && n > 0) {
                essai_dernier_ = p.essai[n - 1];
                x1_dernier_ = p.x1[n - 1] * p.f[n - 1];
            }
        }
    }

    // Once block b is counted: its parts learn their first pair; those of
    // blocks past the last one learn that they give none.
    void placer(indice b) {
        std::vector<indice>& comptes = en_vol_[b].comptes;
        placees_ = en_places(parts_, placees_,
                             [&comptes](indice p) -> indice& {
                                 return comptes[static_cast<std::size_t>(p)];
                             });
        if (!fini_ && placees_ >= paires_) {
            fini_ = true;
            avant_dernier_ = en_vol_[b].avant;
        }
    }

    // Back to the last block's start, then through its words up to the last
    // pair's, drawn again into a buffer now free.
    void terminer() {
        g_ = avant_dernier_;
        mots_bruts(g_, en_vol_[0].mots.get(), 2 * (essai_dernier_ + 1));
        // randn keeps the last pair's x1 deviate behind, spent or not.
        apres_paire(g_, x1_dernier_, m_ % 2 == 1);
    }

private:
    static constexpr int paires_par_paquet = 128;
    struct paquet_paires {
        indice essai[paires_par_paquet + 1];
        double x1[paires_par_paquet + 1], x2[paires_par_paquet + 1], s[paires_par_paquet + 1];
        double f[paires_par_paquet];
    };

    indice essai(indice part) const { return essais_bloc_ * part / parts_; }

    generateur& g_;
    const indice m_, paires_, essais_bloc_, parts_;
    const Poser& poser_;
    struct en_vol {
        std::unique_ptr<std::uint32_t[]> mots;
        generateur avant;            // the generator as the block began
        std::vector<indice> comptes;  // per part: accepted, then the index of its first pair
    };
    anneau<en_vol, blocs_normales> en_vol_;
    indice placees_ = 0;                         // pairs of the blocks counted so far
    bool fini_ = false;
    generateur avant_dernier_;
    indice essai_dernier_ = 0;  // in the last block, the attempt of the last pair
    double x1_dernier_ = 0.0;
};

// The generator left as m calls of randn leave it.
template <class Poser>
void normales_paralleles(equipe& e, generateur& g, indice m, indice essais_bloc, indice parts,
                         const std::function<void(double)>& entre, const Poser& poser) {
    if ((m + 1) / 2 == 0) return;
    normales_par_blocs<Poser> n(g, m, essais_bloc, parts, poser);
    enum etape { comptage, pose };
    static_assert(blocs_normales == pose + 2, "a block is in flight for every stage and its drawing");
    while (!n.fini()) {
        const indice n_blocs = n.blocs_attendus();
        pipeline(
            e, n_blocs, {parts, parts}, [&n](indice b) { n.produire(b); },
            [&n](int s, indice b, indice part) { s == comptage ? n.compter(b, part) : n.poser(b, part); },
            [&](indice t) {
                entre(n.fraction());
                if (t - 2 >= 0 && t - 2 < n_blocs) n.placer(t - 2);
            });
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

constexpr indice bloc_max = indice{1} << 17;

indice bloc_pour(indice n) { return std::clamp<indice>(n / 8, 4096, bloc_max); }

// Records [0, n) in blocks: the words of the next block are drawn on one
// thread, one per record, while the others hand this block's, part by part,
// to traiter(words of records [d, f), d, f).
void par_blocs_mots(equipe& e, generateur& g, indice n,
                    const std::function<void(const std::uint32_t*, indice, indice)>& traiter,
                    const std::function<void(double)>& entre) {
    if (n <= 0) return;
    const indice bloc = bloc_pour(n), parts = e.parts();
    const indice n_blocs = (n + bloc - 1) / bloc;
    anneau<std::unique_ptr<std::uint32_t[]>, 2> mots;
    for (auto& m : mots) m = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(bloc));
    const auto taille_bloc = [&](indice b) { return std::min(bloc, n - b * bloc); };
    pipeline(
        e, n_blocs, {parts}, [&](indice b) { mots_bruts(g, mots[b].get(), taille_bloc(b)); },
        [&](int, indice b, indice part) {
            const indice t = taille_bloc(b), a = t * part / parts, z = t * (part + 1) / parts;
            traiter(mots[b].get() + a, b * bloc + a, b * bloc + z);
        },
        [&](indice t) {
            entre(static_cast<double>(std::min(t, n_blocs)) / static_cast<double>(n_blocs));
        });
}

}  // namespace

void tirer_orientations_equipe(equipe& e, generateur& g, indice n, int noyau, orientation* orientations,
                               const std::function<void(double)>& entre, double* thetas) {
    if (n <= 0) return;
    if (noyau != 1) return avancer(g, n);
    par_blocs_mots(e, g, n, [&](const std::uint32_t* w, indice d, indice f) {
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
            normales_paralleles(e, g, n - debut, bloc_pour(n), e.parts(), entre,
                                [&](indice d, double z) { W[debut + d] = log_normal(z, s, loi.p1); });
            break;
        }
        case 2: {
            const double c = std::pow(1.0 + loi.p1, 1.0 / loi.p1);
            par_blocs_mots(e, g, n, [&](const std::uint32_t* w, indice d, indice f) {
                for (indice k = d; k < f; ++k)
                    W[k] = puissance_uniforme(uniforme(temperer(w[k - d])), c, loi.p1);
            }, entre);
            break;
        }
        default: {
            const indice bloc = bloc_pour(n);
            e.executer((n + bloc - 1) / bloc, [&](indice b) {
                std::fill(W + b * bloc, W + std::min(n, (b + 1) * bloc), loi.p1);
            });
            break;
        }
    }
}

}  // namespace simu_qr
