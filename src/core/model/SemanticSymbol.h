#pragma once
// One declaration found in a source file, with the enumerations that describe it. The parser builds
// these, the symbol cache stores them as JSON, and chunking, symbol trees, search and the symbol
// tools read them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/JsonFields.h"
#include "core/text/Uuid.h"

namespace vq {

// Positions are part of the contract: callers select kinds by position (0..8 are function-like)
// and keep sets of kinds as bit masks over the positions.
enum class SemanticSymbolKind : std::uint8_t {
    function,
    method,
    arrowFunction,
    asyncFunction,
    generator,
    constructor,
    destructor,
    getter,
    setter,
    classDeclaration,
    structDeclaration,
    actorDeclaration,
    interface,
    protocolDeclaration,
    trait,
    enumDeclaration,
    enumMember,
    typeAlias,
    extensionDeclaration,
    variable,
    constant,
    property,
    field,
    parameter,
    staticProperty,
    module,
    namespace_,
    package,
    importDeclaration,
    exportStatement,
    decorator,
    annotation,
    macro,
    closure,
    unknown
};
inline constexpr std::size_t kSemanticSymbolKindCount = 35;
const std::array<SemanticSymbolKind, kSemanticSymbolKindCount>& allSemanticSymbolKinds();
std::string_view rawValue(SemanticSymbolKind k);
std::string_view displayName(SemanticSymbolKind k);
std::optional<SemanticSymbolKind> semanticSymbolKindFromRaw(std::string_view raw);
inline int position(SemanticSymbolKind k) { return int(k); }
inline bool isFunctionLike(SemanticSymbolKind k) { return int(k) <= int(SemanticSymbolKind::setter); }

enum class SymbolScope : std::uint8_t { global, module, classLevel, functionLocal, blockLocal };
std::string_view rawValue(SymbolScope s);
std::optional<SymbolScope> symbolScopeFromRaw(std::string_view raw);

enum class SymbolVisibility : std::uint8_t {
    publicVis,
    privateVis,
    internalVis,
    protectedVis,
    fileprivateVis,
    packageVis,
    unknown
};
std::string_view rawValue(SymbolVisibility v);  // "public", "private", ... "unknown"
std::optional<SymbolVisibility> symbolVisibilityFromRaw(std::string_view raw);

enum class ProgrammingLanguage : std::uint8_t { javascript, typescript, python, swift, go, rust, kotlin, unknown };
inline constexpr std::size_t kProgrammingLanguageCount = 8;
const std::array<ProgrammingLanguage, kProgrammingLanguageCount>& allProgrammingLanguages();
std::string_view rawValue(ProgrammingLanguage l);
std::optional<ProgrammingLanguage> programmingLanguageFromRaw(std::string_view raw);
// Extensions without the dot, lower case; empty for unknown.
const std::vector<std::string>& fileExtensions(ProgrammingLanguage l);
// The language whose extension set holds the lower-cased extension (no dot); nothing otherwise.
std::optional<ProgrammingLanguage> languageForExtension(std::string_view extension);

// Token estimate shared by symbols and chunks: characters (grapheme clusters) / 4, at least 1.
int estimateTokenCount(std::string_view text);

struct SemanticSymbol {
    Uuid id;
    std::string fileRelativePath;
    std::string symbolName;
    SemanticSymbolKind symbolKind = SemanticSymbolKind::unknown;
    std::string code;
    int startLine = 0;
    int endLine = 0;
    int startColumn = 0;
    int endColumn = 0;
    std::optional<Uuid> parentSymbolId;
    std::optional<std::string> parentSymbolName;
    int depth = 0;
    SymbolScope scope = SymbolScope::global;
    std::optional<std::string> namespace_;  // JSON key "namespace"
    ProgrammingLanguage language = ProgrammingLanguage::unknown;
    SymbolVisibility visibility = SymbolVisibility::unknown;
    std::optional<std::string> signature;
    std::optional<std::string> docComment;
    std::vector<std::string> annotations;
    bool isExported = false;
    bool isAsync = false;
    bool isStatic = false;
    bool isAbstract = false;
    int tokenCount = 0;
    std::string contentHash;
};

// JSON forms. The enumerations travel as their raw texts; decoding throws DecodingError.
template <class J>
void to_json(J& j, SemanticSymbolKind v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, SemanticSymbolKind& v) {
    v = jsonf::asEnum<SemanticSymbolKind>(j, "symbolKind", semanticSymbolKindFromRaw);
}
template <class J>
void to_json(J& j, SymbolScope v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, SymbolScope& v) {
    v = jsonf::asEnum<SymbolScope>(j, "scope", symbolScopeFromRaw);
}
template <class J>
void to_json(J& j, SymbolVisibility v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, SymbolVisibility& v) {
    v = jsonf::asEnum<SymbolVisibility>(j, "visibility", symbolVisibilityFromRaw);
}
template <class J>
void to_json(J& j, ProgrammingLanguage v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, ProgrammingLanguage& v) {
    v = jsonf::asEnum<ProgrammingLanguage>(j, "language", programmingLanguageFromRaw);
}

void to_json(nlohmann::json& j, const SemanticSymbol& s);
void from_json(const nlohmann::json& j, SemanticSymbol& s);
void to_json(nlohmann::ordered_json& j, const SemanticSymbol& s);
void from_json(const nlohmann::ordered_json& j, SemanticSymbol& s);

}  // namespace vq
