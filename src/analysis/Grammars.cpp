/*
 * Keeps one table of the tree-sitter grammars linked into the program and checks their ABI
 * versions against the library. linkedGrammars builds the table on first use, and both the lookup
 * and the check read it. verifyGrammars turns any problems found into an exception and remembers
 * the outcome for later calls.
 */
#include "analysis/Grammars.h"

#include <mutex>

#include <tree_sitter/api.h>

extern "C" {
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_kotlin(void);
}

namespace vq {

const std::vector<GrammarInfo>& linkedGrammars() {
    // Initialisation of a function-local static runs once even with several threads, and the
    // returned reference stays valid until the program exits.
    static const std::vector<GrammarInfo> all = [] {
        std::vector<GrammarInfo> v{
            {Grammar::javascript, "JavaScript", tree_sitter_javascript(), 0},
            {Grammar::typescript, "TypeScript", tree_sitter_typescript(), 0},
            {Grammar::tsx, "TSX", tree_sitter_tsx(), 0},
            {Grammar::python, "Python", tree_sitter_python(), 0},
            {Grammar::swift, "Swift", tree_sitter_swift(), 0},
            {Grammar::go, "Go", tree_sitter_go(), 0},
            {Grammar::rust, "Rust", tree_sitter_rust(), 0},
            {Grammar::kotlin, "Kotlin", tree_sitter_kotlin(), 0},
        };
        // The zeros above are placeholders; the real version is read from each grammar before the
        // table becomes visible.
        for (auto& g : v) g.abiVersion = ts_language_abi_version(g.language);
        return v;
    }();
    return all;
}

const TSLanguage* grammarLanguage(Grammar g) {
    for (const auto& info : linkedGrammars()) {
        if (info.grammar == g) return info.language;
    }
    // Reached only for a value that has no row in the table, so a new enumerator needs a row there
    // too.
    return nullptr;
}

unsigned treeSitterMinAbiVersion() { return TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION; }
unsigned treeSitterMaxAbiVersion() { return TREE_SITTER_LANGUAGE_VERSION; }

std::vector<std::string> grammarAbiProblems() {
    std::vector<std::string> problems;
    for (const auto& g : linkedGrammars()) {
        // Both bounds are inclusive: a grammar exactly at the minimum or maximum fits.
        if (g.abiVersion < treeSitterMinAbiVersion() || g.abiVersion > treeSitterMaxAbiVersion()) {
            problems.push_back("the " + std::string(g.name) + " grammar has ABI version " +
                               std::to_string(g.abiVersion) + ", but the tree-sitter library accepts " +
                               std::to_string(treeSitterMinAbiVersion()) + " to " +
                               std::to_string(treeSitterMaxAbiVersion()));
        }
    }
    return problems;
}

void verifyGrammars() {
    static std::once_flag once;
    static std::string failure;
    // The check runs once, but its message lives in a static, so each later call throws again
    // instead of passing after the first failure. Threads arriving during the check wait for it,
    // which makes reading the message afterwards free of races.
    std::call_once(once, [] {
        const auto problems = grammarAbiProblems();
        if (problems.empty()) return;
        failure = "tree-sitter grammars do not fit the linked library: ";
        for (size_t i = 0; i < problems.size(); ++i) failure += (i ? "; " : "") + problems[i];
        failure += ". Reinstall matching versions of the npm packages (npm ci --ignore-scripts) and rebuild.";
    });
    if (!failure.empty()) throw GrammarMismatchError(failure);
}

}  // namespace vq
