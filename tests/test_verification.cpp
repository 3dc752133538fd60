/*
 * Feeds verification_entrees nine array inputs and checks which message it refuses them with,
 * which values it returns and how it converts the seed. The helper appel holds the input values
 * and their sizes: tests change them with avec, then refus builds the views, makes the call and
 * turns a thrown erreur_simu into its text. Tests that need a class or flag other than the default
 * call preparer themselves, edit the views and call verification_entrees directly. The last two
 * tests bypass the helper and exercise conversion_graine and lecture_graine, whose expected
 * results depend on the width of graine_t.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hotes/verification_entrees.hpp"
#include "synthese/erreur.hpp"

using namespace simu_qr;

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Nine inputs as double arrays, valid unless a case changes one.
struct appel {
    // In order: x_max, y_max, r_min, dx, type_loi, the three law parameters, motif, angle and
    // graine. The law parameters are read as p1, p2, then density.
    std::vector<std::vector<double>> valeurs{{1.0}, {1.0}, {0.1}, {0.01}, {2.0}, {0.5, 0.0, 1.0},
                                             {2.0}, {0.0}, {7.0}};
    std::vector<vue_tableau> vues;
    // Output and input counts are plain numbers, independent of the arrays: preparer builds nine
    // views whatever nrhs says, so a wrong count can be tested alone.
    int nlhs = 2, nrhs = 9;

    // Replaces input k and its m by n size. With n left at 0 the column count becomes the number
    // of values, so {0.5, 0} alone gives 1 by 2. The size is not checked against the values, so a
    // caller passing both m and n must keep their product equal to the element count.
    appel& avec(std::size_t k, std::vector<double> v, std::uint64_t m = 1, std::uint64_t n = 0) {
        valeurs[k] = std::move(v);
        taille[k] = {m, n ? n : valeurs[k].size()};
        return *this;
    }
    std::pair<std::uint64_t, std::uint64_t> taille[9] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                                                        {1, 3}, {1, 1}, {1, 1}, {1, 1}};

    // The views point into the buffers of valeurs, so a later avec on the same object can leave
    // them dangling until the next call. Rebuilding from scratch also drops any class, complexe or
    // creux set on a view, which is why those are set after this call and not before refus.
    const vue_tableau* preparer() {
        vues.clear();
        for (std::size_t k = 0; k < 9; ++k) {
            vue_tableau v;
            v.m = taille[k].first;
            v.n = taille[k].second;
            v.donnees = valeurs[k].data();
            vues.push_back(v);
        }
        return vues.data();
    }

    // The message of the first failure, "" when every check passes.
    std::string refus(parametres_simulation* p = nullptr, int* avertissements = nullptr) {
        const vue_tableau* e = preparer();
        int n = 0;
        try {
            const parametres_simulation r =
                verification_entrees(nlhs, nrhs, e, [&](const message&) { ++n; });
            // Reached only when nothing was thrown, so a refused call leaves *p untouched. The
            // warning count is instead stored on both paths, because warnings can precede a
            // failure.
            if (p) *p = r;
        } catch (const erreur_simu& err) {
            if (avertissements) *avertissements = n;
            return err.what();
        }
        if (avertissements) *avertissements = n;
        return "";
    }
};

}  // namespace

TEST(Verification, EachCheckInItsOrderWithItsMessage) {
    using m = std::vector<double>;
    // Sizes matter as much as values: three parameters pass as a 3 by 1 column, but nine values in
    // 3 rows do not. Codes are truncated before the range test, so motif 4.5 counts as 4 and angle
    // -0.5 as 0, while motif 0.9 becomes 0 and is refused. 4294967297 is 2^32 + 1, which would
    // pass as law 1 if it were wrapped to 32 bits.
    const struct {
        std::size_t entree;
        m valeur;
        std::uint64_t lignes;
        std::string message;
    } cas[] = {
        {0, m{1, 2}, 1, "x_max doit etre un scalaire strictement positif !"},
        {0, m{0}, 1, "x_max doit etre un scalaire strictement positif !"},
        {0, m{-1}, 1, "x_max doit etre un scalaire strictement positif !"},
        {0, m{nan_}, 1, "x_max doit etre un scalaire strictement positif !"},
        {0, m{}, 0, "x_max doit etre un scalaire strictement positif !"},
        {1, m{-0.0}, 1, "y_max doit etre un scalaire strictement positif !"},
        {2, m{0}, 1, "r_min doit etre un scalaire strictement positif !"},
        {2, m{1}, 1, "r_min doit etre strictement inferieur a 1 !"},
        {2, m{inf}, 1, "r_min doit etre strictement inferieur a 1 !"},
        {3, m{nan_}, 1, "dx doit etre un scalaire strictement positif !"},
        {4, m{1, 2}, 2, "type_loi doit etre un scalaire !"},
        {4, m{0.5}, 1, "Loi inconnue !"},
        {4, m{4}, 1, "Loi inconnue !"},
        {4, m{-1}, 1, "Loi inconnue !"},
        {4, m{4294967297.0}, 1, "Loi inconnue !"},
        {4, m{nan_}, 1, "Loi inconnue !"},
        {5, m{0.5, 0, 1}, 3, ""},
        {5, m{0.5, 0}, 1, "Mauvais nombre de parametres de loi !"},
        {5, m{0.5, 0, 1, 1}, 1, "Mauvais nombre de parametres de loi !"},
        {5, m(9, 0.5), 3, "Mauvais nombre de parametres de loi !"},
        {5, m{}, 0, "Mauvais nombre de parametres de loi !"},
        {5, m{0.5, 0, 0}, 1, "La parametre de densite de la loi doit etre strictement positif !"},
        {5, m{0, 0, 1}, 1, "Le parametre Temp doit etre strictement positif !"},
        {6, m{1, 1}, 1, "motif doit etre un scalaire !"},
        {6, m{5}, 1, "type de motif inconnu !"},
        {6, m{0.9}, 1, "type de motif inconnu !"},
        {6, m{4.5}, 1, ""},
        {7, m{0, 0}, 1, "angle doit etre un scalaire !"},
        {7, m{2}, 1, "angle doit etre egal a 0 ou 1 !"},
        {7, m{-1}, 1, "angle doit etre egal a 0 ou 1 !"},
        {7, m{nan_}, 1, "angle doit etre egal a 0 ou 1 !"},
        {7, m{-0.5}, 1, ""},
        {7, m{1.99}, 1, ""},
        {8, m{}, 0, "graine doit contenir au moins un element !"},
        {8, m{3, 4, 5}, 3, ""},
    };
    for (const auto& k : cas) {
        appel a;
        // Columns follow from the values and rows: two values in 2 rows give 2 by 1. A row count
        // of 0 marks an empty array and is tested first to avoid dividing by zero; it is then
        // passed as 0 by 1.
        const std::uint64_t n = k.lignes ? k.valeur.size() / k.lignes : 0;
        a.avec(k.entree, k.valeur, k.lignes, k.lignes ? n : 1);
        EXPECT_EQ(a.refus(), k.message) << "input " << k.entree + 1;
    }
}

TEST(Verification, CountsComeFirstAndTheFirstFailureWins) {
    appel a;
    // Both counts are wrong here, so the message also proves that inputs are counted before
    // outputs.
    a.nrhs = 8;
    a.nlhs = 1;
    EXPECT_EQ(a.refus(), "Il faut neuf arguments en entree !");
    // Only nine views exist behind the pointer, so this count has to be refused before a tenth is
    // read.
    a.nrhs = 10;
    EXPECT_EQ(a.refus(), "Il faut neuf arguments en entree !");
    a.nrhs = 9;
    EXPECT_EQ(a.refus(), "Il faut deux arguments en sortie !");
    a.nlhs = 0;
    EXPECT_EQ(a.refus(), "Il faut deux arguments en sortie !");

    appel b;
    b.avec(0, {-1}).avec(6, {9});
    EXPECT_EQ(b.refus(), "x_max doit etre un scalaire strictement positif !");
}

// Every check in order, each made to fail together with every later one on
// another input: the earlier one's message must win, so that swapping two
// checks fails this test.
TEST(Verification, EachCheckFailsBeforeTheNextOnes) {
    using m = std::vector<double>;
    // The rows must stay in the order in which verification_entrees runs its checks, since the
    // loop below takes every row after k as a later check.
    const struct {
        int entree;  // -2: the input count, -1: the output count
        m valeur;
        std::uint64_t lignes;
        const message& refus;
    } pannes[] = {
        {-2, m{}, 0, messages::nombre_entrees},   {-1, m{}, 0, messages::nombre_sorties},
        {0, m{-1}, 1, messages::x_max},           {1, m{0}, 1, messages::y_max},
        {2, m{0}, 1, messages::r_min},            {2, m{1}, 1, messages::r_min_un},
        {3, m{nan_}, 1, messages::dx},            {4, m{1, 2}, 1, messages::type_loi_scalaire},
        {4, m{7}, 1, messages::loi_inconnue},     {5, m{0.5, 0}, 1, messages::nombre_parametres},
        {5, m{0.5, 0, 0}, 1, messages::densite},  {5, m{0, 0, 1}, 1, messages::temp},
        {6, m{1, 1}, 1, messages::motif_scalaire}, {6, m{5}, 1, messages::motif_inconnu},
        {7, m{0, 0}, 1, messages::angle_scalaire}, {7, m{2}, 1, messages::angle_valeur},
        {8, m{}, 0, messages::graine_vide},
    };
    const std::size_t n = sizeof pannes / sizeof pannes[0];
    for (std::size_t k = 0; k < n; ++k) {
        appel a;
        // An input can hold only one bad value at a time; this records which inputs already have
        // theirs.
        bool touchee[9] = {};
        // Starting at k leaves all earlier checks passing. For k = 5, r_min is 1, dx is NaN and
        // type_loi has two values; the row with law 7 is skipped because type_loi is already
        // taken, and the counts stay correct.
        for (std::size_t j = k; j < n; ++j) {
            const auto& p = pannes[j];
            if (p.entree == -2) a.nrhs = 8;
            if (p.entree == -1) a.nlhs = 1;
            if (p.entree < 0 || touchee[p.entree] || (j > k && p.entree == pannes[k].entree)) continue;
            touchee[p.entree] = true;
            a.avec(static_cast<std::size_t>(p.entree), p.valeur, p.lignes,
                   p.lignes ? p.valeur.size() / p.lignes : 1);
        }
        EXPECT_EQ(a.refus(), pannes[k].refus.texte) << "check " << k;
    }
}

TEST(Verification, WarningThenALaterFailure) {
    appel a;
    // Law 3 with density 4.1 raises one warning and is still accepted, so checking goes on to
    // motif 5, which is refused. The count of 1 shows the warning was sent before the exception.
    a.avec(4, {3}).avec(5, {0.5, 0, 4.1}).avec(6, {5});
    int avertissements = 0;
    EXPECT_EQ(a.refus(nullptr, &avertissements), "type de motif inconnu !");
    EXPECT_EQ(avertissements, 1);
}

TEST(Verification, FillsTheParametersFromTruncatedCodes) {
    appel a;
    // Each code has a fraction to drop: 2.7 gives law 2, 1.2 gives motif 1, 1.5 gives angle 1 and
    // 12.9 gives seed 12. The law parameters keep their fractions and come as a column.
    a.avec(4, {2.7}).avec(5, {1.5, 9.0, 0.25}, 3, 1).avec(6, {1.2}).avec(7, {1.5}).avec(8, {12.9});
    parametres_simulation p{};
    ASSERT_EQ(a.refus(&p), "");
    EXPECT_EQ(p.parametres_loi.type_loi, 2u);
    EXPECT_EQ(p.parametres_loi.p1, 1.5);
    EXPECT_EQ(p.parametres_loi.p2, 9.0);
    EXPECT_EQ(p.parametres_loi.densite, 0.25);
    // refus overwrites the whole structure on success, so this zero comes from
    // verification_entrees and not from the braces above.
    EXPECT_EQ(p.puissance, 0.0);
    EXPECT_EQ(p.motif, 1u);
    EXPECT_EQ(p.angle, 1u);
    EXPECT_EQ(p.graine, 12u);
    EXPECT_EQ(p.x_max, 1.0);
    EXPECT_EQ(p.dx, 0.01);
}

TEST(Verification, ClassesAreReadExactlyOrRefusedAtTheirPlace) {
    appel a;
    const std::int32_t loi = 3;
    // 0.75 is exact in single precision, so the result can be compared with the double 0.75
    // without a tolerance.
    const float x_max = 0.75f;
    const bool angle = true;
    // Called directly because refus would rebuild the views and lose the edits that follow.
    a.preparer();
    a.vues[0].classe = classe_tableau::single_;
    a.vues[0].donnees = &x_max;
    a.vues[4].classe = classe_tableau::int32;
    a.vues[4].donnees = &loi;
    a.vues[7].classe = classe_tableau::logique;
    a.vues[7].donnees = &angle;
    const parametres_simulation p = verification_entrees(2, 9, a.vues.data(), nullptr);
    EXPECT_EQ(p.x_max, 0.75);
    EXPECT_EQ(p.parametres_loi.type_loi, 3u);
    EXPECT_EQ(p.angle, 1u);

    const struct {
        std::size_t entree;
        bool complexe, creux;
        classe_tableau classe;
        std::string message;
    } refus[] = {
        {0, true, false, classe_tableau::double_,
         "x_max doit etre un tableau reel et plein, numerique ou logique !"},
        {3, false, true, classe_tableau::double_,
         "dx doit etre un tableau reel et plein, numerique ou logique !"},
        {5, false, false, classe_tableau::autre,
         "parametres de loi doit etre un tableau reel et plein, numerique ou logique !"},
        {8, false, false, classe_tableau::autre,
         "graine doit etre un tableau reel et plein, numerique ou logique !"},
    };
    for (const auto& k : refus)
        for (bool x_max_faux : {false, true}) {
            appel b;
            if (x_max_faux) b.avec(0, {-1});  // an earlier failure still comes first
            // The flags are set after this call, since it resets them. The pointer stays valid
            // because the edits change elements of vues without resizing it.
            const vue_tableau* e = b.preparer();
            b.vues[k.entree].complexe = k.complexe;
            b.vues[k.entree].creux = k.creux;
            b.vues[k.entree].classe = k.classe;
            try {
                verification_entrees(2, 9, e, nullptr);
                // Without this line an accepted input would throw nothing and the case would pass
                // unnoticed.
                ADD_FAILURE() << "input " << k.entree + 1 << " accepted";
            } catch (const erreur_simu& err) {
                // When the bad class is on x_max itself, the class is refused before the value -1
                // is looked at, so the class message is expected even with x_max_faux.
                const bool premier = x_max_faux && k.entree != 0;
                EXPECT_EQ(err.what(), premier ? messages::x_max.texte : k.message);
                EXPECT_EQ(err.identifiant(), premier ? "simu_Qr:x_max" : "simu_Qr:classe");
            }
        }
}

TEST(Graine, ConversionOfEachBuild) {
    const bool b64 = sizeof(graine_t) == 8;
    // With 64 bits the value is truncated toward zero and negatives wrap modulo 2^64: -5.5 becomes
    // -5, then 2^64 - 5. NaN and values below -2^63 give 2^63, while 2^64 and infinity give 0.
    // Otherwise the result is clamped to 0 and 2^32 - 1, with NaN giving 2^31. The last literal,
    // 2^53 + 1, is already rounded to 2^53 as a double.
    const struct {
        double v;
        std::uint64_t en_64, en_32;
    } cas[] = {
        {0.0, 0, 0},
        {0.7, 0, 0},
        {-0.7, 0, 0},
        {12.9, 12, 12},
        {4294967295.0, 4294967295u, 4294967295u},
        {4294967296.0, 4294967296u, 4294967295u},
        {-1.0, 18446744073709551615u, 0},
        {-5.5, 18446744073709551611u, 0},
        {-9223372036854775808.0, 9223372036854775808u, 0},
        {-1e19, 9223372036854775808u, 0},
        {nan_, 9223372036854775808u, 2147483648u},
        {18446744073709551616.0, 0, 4294967295u},
        {inf, 0, 4294967295u},
        {-inf, 9223372036854775808u, 0},
        {9007199254740993.0, 9007199254740992u, 4294967295u},
    };
    for (const auto& k : cas)
        EXPECT_EQ(static_cast<std::uint64_t>(conversion_graine(k.v)), b64 ? k.en_64 : k.en_32)
            << k.v;
}

TEST(Graine, IntegerClassesAreReadExactly) {
    const bool b64 = sizeof(graine_t) == 8;
    // As a double this would round up to 2^64, which converts to 0 in the 64-bit case, so a detour
    // through double would show.
    const std::uint64_t grand = 18446744073709551557u;  // above 2^53, not a double
    const std::int64_t negatif = -3;
    const std::uint8_t petit = 200;
    vue_tableau v;
    // One view serves all three reads; classe and donnees must change together, because the class
    // decides how the pointed bytes are read.
    v.m = v.n = 1;
    v.classe = classe_tableau::uint64;
    v.donnees = &grand;
    EXPECT_EQ(static_cast<std::uint64_t>(lecture_graine(v)), b64 ? grand : 4294967295u);
    v.classe = classe_tableau::int64;
    v.donnees = &negatif;
    // -3 wraps to 2^64 - 3 with a 64-bit seed and is clamped to 0 otherwise, as for negative
    // doubles.
    EXPECT_EQ(static_cast<std::uint64_t>(lecture_graine(v)),
              b64 ? static_cast<std::uint64_t>(negatif) : 0u);
    v.classe = classe_tableau::uint8;
    v.donnees = &petit;
    EXPECT_EQ(lecture_graine(v), 200u);
}
