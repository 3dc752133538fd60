// Prints docs/erreurs.md from the table of messages:
//   erreurs_markdown synthese/messages.hpp > docs/erreurs.md
// and fails when a message declared in the header is missing from the table.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "synthese/messages.hpp"

using namespace simu_qr;

namespace {

// Fixed text printed ahead of the rows. It ends with the table's heading and separator lines, so
// each row must follow directly and fill three cells. The order and the "last seven" it mentions
// are plain prose: they don't follow messages::tous and need editing by hand when that table
// changes.
constexpr const char* entete =
    "# Errors and the warning\n"
    "\n"
    "<!-- Printed by tests/docs/erreurs_markdown from synthese/messages.hpp; the test\n"
    "     docs_erreurs fails when this file differs. -->\n"
    "\n"
    "Every error of the extension and of `simu_qr` comes from one table, with its\n"
    "identifier and its exact text (French, without accents, as written).\n"
    "\n"
    "- In Octave or MATLAB the error ends the call: `err.identifier` is the identifier,\n"
    "  `err.message` the text (Octave puts `simu_Qr: ` before it). Several errors share\n"
    "  an identifier: the text tells them apart.\n"
    "- `simu_qr` prints `simu_qr: <text>` on standard error and exits with status 2\n"
    "  (130 for `simu_Qr:interruption`). Its own usage errors (an option that is not a\n"
    "  number, an unknown file extension...) have no identifier; see\n"
    "  [ligne_de_commande.md](ligne_de_commande.md). The Python package raises the same\n"
    "  arguments' refusals (a thread count, a band, a seed that is no whole number from\n"
    "  0 to 2^64 - 1) with the identifier `simu_Qr:argument` and the command line's text.\n"
    "- `simu_Qr:convergence` is the one warning of a run: the call goes on. In Octave,\n"
    "  `warning('off', 'simu_Qr:convergence')` silences it; `simu_qr` prints\n"
    "  `simu_qr: warning: <text>` and goes on. An ensemble whose seeds are equal\n"
    "  modulo 2^32 warns of them (`simu_Qr:graines_egales` in Python).\n"
    "\n"
    "The inputs are checked in this order and the first failure is the one reported\n"
    "(`simu_Qr:classe` at the place of the input it names, `<input>` below); the last\n"
    "seven are the run's own: its limits, the band of columns asked for, a periodic\n"
    "domain that is not a whole number of steps, its stop and an internal fault.\n"
    "\n"
    "| identifier | text | name in `synthese/messages.hpp` |\n"
    "|---|---|---|\n";

// Names of `inline constexpr message name{...}` in the header.
std::set<std::string> noms_declares(const std::string& chemin) {
    std::ifstream f(chemin);
    // Without this check an unreadable path would give an empty text, hence no declared names, and
    // main would find nothing missing.
    if (!f) throw std::runtime_error("cannot read " + chemin);
    const std::string texte{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // Blanks may include line breaks, so a declaration split over lines still matches. The brace
    // must come right after the name: `inline constexpr message a{` yields a, while a form with
    // `=` is not seen.
    const std::regex declaration(R"(inline\s+constexpr\s+message\s+(\w+)\s*\{)");
    std::set<std::string> noms;
    // The default-built fin marks the end of the matches. The iterator refers to texte and
    // declaration, so both must outlive the loop.
    for (std::sregex_iterator i(texte.begin(), texte.end(), declaration), fin; i != fin; ++i)
        noms.insert((*i)[1]);
    return noms;
}

}  // namespace

// The check finishes before anything goes to standard output, so a failed run prints no partial
// page. Status 2 means wrong usage, 1 an unreadable header or missing messages.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: erreurs_markdown synthese/messages.hpp\n");
        return 2;
    }
    try {
        std::set<std::string> manquants = noms_declares(argv[1]);
        // What remains is declared but not listed: {a, b} declared with only a in the table leaves
        // b. Erasing an absent name does nothing.
        for (const messages::message_nomme& m : messages::tous) manquants.erase(m.nom);
        for (const std::string& nom : manquants)
            std::fprintf(stderr, "erreurs_markdown: messages::%s is missing from messages::tous\n", nom.c_str());
        if (!manquants.empty()) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "erreurs_markdown: %s\n", e.what());
        return 1;
    }
    // fputs adds no line break of its own; a blank line here would separate the rows from their
    // heading.
    std::fputs(entete, stdout);
    for (const messages::message_nomme& m : messages::tous)
        // A text that starts with a blank follows the name of the input it is about.
        std::printf("| `%s` | %s%s | `%s` |\n", m.m.identifiant, m.m.texte[0] == ' ' ? "`<input>`" : "",
                    m.m.texte, m.nom);
    return 0;
}
