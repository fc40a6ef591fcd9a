#pragma once
// Turns one source file into a flat list of declarations (SemanticSymbol), outer declarations
// before the ones nested in them, and finds the calls, imports, instantiations and supertypes in
// it (DependencyEdge). The trees are walked with a cursor; no tree-sitter queries are used.
//
// Each call builds its own tree-sitter parser and tree and frees both before returning, so one
// TreeSitterParser may be used from any number of threads at once.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/LanguageRegistry.h"
#include "core/model/DependencyGraph.h"
#include "core/model/SemanticSymbol.h"

namespace vq {

// One file's symbols (parents assigned) and its dependency edges attributed to them.
struct FileAnalysis {
    std::vector<SemanticSymbol> symbols;
    std::vector<DependencyEdge> edges;
};

class TreeSitterParser {
public:
    explicit TreeSitterParser(const LanguageRegistry& registry = LanguageRegistry::shared());

    // Reads the file (UTF-8) and parses it in the language of its extension. `relativePath` is the
    // file's path inside the project and becomes every symbol's fileRelativePath.
    // Throws ParserError: fileNotFound, encodingError, unsupportedLanguage, parseFailed.
    std::vector<SemanticSymbol> parseFile(const std::filesystem::path& file, const std::string& relativePath) const;

    // Parses text already in memory. Throws ParserError: encodingError (text that is not UTF-8),
    // unsupportedLanguage, parseFailed.
    std::vector<SemanticSymbol> parseSource(std::string_view text, ProgrammingLanguage language,
                                            const std::string& relativePath) const;

    // The dependency edges of one file, in the order their nodes begin. `symbols` are the file's
    // symbols (fresh or cached); each edge is attributed to the innermost one containing its line.
    // A language without a grammar gives no edges.
    std::vector<DependencyEdge> extractDependencies(std::string_view text, ProgrammingLanguage language,
                                                    const std::string& filePath,
                                                    const std::vector<SemanticSymbol>& symbols) const;

    // What parseSource, assignParentSymbols and extractDependencies give one after the other, from
    // a single parse of the text: the tree is walked twice instead of being built twice.
    FileAnalysis analyzeSource(std::string_view text, ProgrammingLanguage language,
                               const std::string& relativePath) const;

    // The first line (1-based) of the block of comments, attributes, decorators and annotations on
    // the lines directly above `line` (a doc comment, "#[derive(...)]", "@decorator"), so text
    // inserted before a declaration does not part it from them. A line counts when everything on
    // it belongs to such nodes; a blank line or code ends the block. `line` itself when there is
    // none, or when the text does not parse in the language. Never throws.
    int leadingBlockStart(std::string_view text, ProgrammingLanguage language, int line) const;

    // The visibility a declaration's own text implies in the language.
    static SymbolVisibility inferVisibility(std::string_view code, ProgrammingLanguage language);

private:
    const LanguageRegistry& registry_;
};

}  // namespace vq
