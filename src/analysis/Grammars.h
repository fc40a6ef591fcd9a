#pragma once
// The tree-sitter grammars linked into the program, and the check that each one fits the linked
// tree-sitter library. A grammar generated for a newer or much older library reads its tables
// wrongly, so the check runs before the first parse and refuses to go on with a clear message.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct TSLanguage;

namespace vq {

enum class Grammar { javascript, typescript, tsx, python, swift, go, rust, kotlin };

struct GrammarInfo {
    Grammar grammar;
    std::string_view name;  // "JavaScript", "TypeScript", ...
    const TSLanguage* language;
    unsigned abiVersion;
};

// Every linked grammar, in a fixed order.
const std::vector<GrammarInfo>& linkedGrammars();
const TSLanguage* grammarLanguage(Grammar g);

class GrammarMismatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The ABI versions the linked library accepts.
unsigned treeSitterMinAbiVersion();
unsigned treeSitterMaxAbiVersion();

// One line per grammar that does not fit the library; empty when every grammar fits.
std::vector<std::string> grammarAbiProblems();

// Throws GrammarMismatchError naming every grammar that does not fit. Program start-up calls it;
// the parser calls it once more before its first parse, so a library without start-up (a test,
// a developer verb) cannot parse with a grammar that does not fit either.
void verifyGrammars();

}  // namespace vq
