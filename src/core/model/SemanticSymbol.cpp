/*
 * Maps the symbol enumerations to fixed texts and back, and whole symbols to JSON and back. An
 * enumerator's numeric value is its row in a constant table, so the order in each table must
 * follow the order in the enum declaration. Encoding writes the row's raw text and decoding
 * searches the same table for it, which keeps stored JSON independent of the numbers but dependent
 * on the spelling. File extensions are resolved to a language through a similar table, in lower
 * case and without the dot.
 */
#include "core/model/SemanticSymbol.h"

#include "core/text/UnicodeText.h"

namespace vq {

namespace {

struct KindInfo {
    std::string_view raw;
    std::string_view display;
};

// Row i describes the kind with value i; for example, classDeclaration has value 9 and must stay
// the tenth row. Inserting a kind means changing the enum, this table and the count together. Too
// many rows do not compile, but too few do, and leave empty texts at the end. The raw column is
// what the JSON holds, so respelling an entry makes symbols stored earlier undecodable, while the
// display column can change freely.
constexpr KindInfo kKinds[kSemanticSymbolKindCount] = {
    {"function", "Function"},
    {"method", "Method"},
    {"arrowFunction", "Arrow Function"},
    {"asyncFunction", "Async Function"},
    {"generator", "Generator"},
    {"constructor", "Constructor"},
    {"destructor", "Destructor"},
    {"getter", "Getter"},
    {"setter", "Setter"},
    {"classDeclaration", "Class"},
    {"structDeclaration", "Struct"},
    {"actorDeclaration", "Actor"},
    {"interface", "Interface"},
    {"protocolDeclaration", "Protocol"},
    {"trait", "Trait"},
    {"enumDeclaration", "Enum"},
    {"enumMember", "Enum Member"},
    {"typeAlias", "Type Alias"},
    {"extensionDeclaration", "Extension"},
    {"variable", "Variable"},
    {"constant", "Constant"},
    {"property", "Property"},
    {"field", "Field"},
    {"parameter", "Parameter"},
    {"staticProperty", "Static Property"},
    {"module", "Module"},
    {"namespace", "Namespace"},
    {"package", "Package"},
    {"importDeclaration", "Import"},
    {"exportStatement", "Export"},
    {"decorator", "Decorator"},
    {"annotation", "Annotation"},
    {"macro", "Macro"},
    {"closure", "Closure"},
    {"unknown", "Unknown"},
};

constexpr std::string_view kScopes[] = {"global", "module", "classLevel", "functionLocal", "blockLocal"};
// The enumerators carry a Vis suffix (publicVis, privateVis), but the texts do not, so the match
// is by position and not by name.
constexpr std::string_view kVisibilities[] = {"public",      "private", "internal", "protected",
                                              "fileprivate", "package", "unknown"};
constexpr std::string_view kLanguages[kProgrammingLanguageCount] = {"javascript", "typescript", "python", "swift",
                                                                    "go",         "rust",       "kotlin", "unknown"};

// Searches a table from the start for an exact, case-sensitive match and turns the row number into
// the enumerator. With kVisibilities, "internal" is found at row 2 and gives internalVis. A miss
// gives nothing instead of the unknown enumerator, so callers can tell a bad text from a literal
// "unknown". It works only for enums whose values run from 0 without gaps.
template <class E, std::size_t N>
std::optional<E> lookup(const std::string_view (&table)[N], std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == raw) return E(i);
    return std::nullopt;
}

}  // namespace

// The array is filled once, on the first call, and the returned reference stays valid until the
// program ends. Its order is the order of the positions, so element 0 is function.
const std::array<SemanticSymbolKind, kSemanticSymbolKindCount>& allSemanticSymbolKinds() {
    static const auto all = [] {
        std::array<SemanticSymbolKind, kSemanticSymbolKindCount> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = SemanticSymbolKind(i);
        return a;
    }();
    return all;
}

// The value is used as an index without a range check, so it must be a declared enumerator. The
// view points at a string literal and never dangles.
std::string_view rawValue(SemanticSymbolKind k) { return kKinds[std::size_t(k)].raw; }
std::string_view displayName(SemanticSymbolKind k) { return kKinds[std::size_t(k)].display; }
// Has its own loop because the rows here are pairs and not plain texts. Only the raw column is
// compared: "classDeclaration" is found, "Class" is not.
std::optional<SemanticSymbolKind> semanticSymbolKindFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kSemanticSymbolKindCount; ++i)
        if (kKinds[i].raw == raw) return SemanticSymbolKind(i);
    return std::nullopt;
}

std::string_view rawValue(SymbolScope s) { return kScopes[std::size_t(s)]; }
std::optional<SymbolScope> symbolScopeFromRaw(std::string_view raw) { return lookup<SymbolScope>(kScopes, raw); }

std::string_view rawValue(SymbolVisibility v) { return kVisibilities[std::size_t(v)]; }
std::optional<SymbolVisibility> symbolVisibilityFromRaw(std::string_view raw) {
    return lookup<SymbolVisibility>(kVisibilities, raw);
}

const std::array<ProgrammingLanguage, kProgrammingLanguageCount>& allProgrammingLanguages() {
    static const std::array<ProgrammingLanguage, kProgrammingLanguageCount> all = {
        ProgrammingLanguage::javascript, ProgrammingLanguage::typescript, ProgrammingLanguage::python,
        ProgrammingLanguage::swift,      ProgrammingLanguage::go,         ProgrammingLanguage::rust,
        ProgrammingLanguage::kotlin,     ProgrammingLanguage::unknown};
    return all;
}
std::string_view rawValue(ProgrammingLanguage l) { return kLanguages[std::size_t(l)]; }
std::optional<ProgrammingLanguage> programmingLanguageFromRaw(std::string_view raw) {
    return lookup<ProgrammingLanguage>(kLanguages, raw);
}

// The rows follow the enum order, and the last one, for unknown, is deliberately present but
// empty, so asking for its extensions gives an empty list. The vectors are static, so callers may
// keep the reference.
const std::vector<std::string>& fileExtensions(ProgrammingLanguage l) {
    static const std::vector<std::string> table[kProgrammingLanguageCount] = {{"js", "mjs", "cjs", "jsx"},
                                                                              {"ts", "tsx", "mts", "cts"},
                                                                              {"py", "pyi", "pyw"},
                                                                              {"swift"},
                                                                              {"go"},
                                                                              {"rs"},
                                                                              {"kt", "kts"},
                                                                              {}};
    return table[std::size_t(l)];
}

// Lower-casing first lets "TSX" match "tsx" and give typescript. A leading dot is not removed, so
// ".ts" finds nothing, and neither does an empty extension. No extension appears under two
// languages, so the search order does not affect the result.
std::optional<ProgrammingLanguage> languageForExtension(std::string_view extension) {
    const std::string lower = lowercased(extension);
    for (ProgrammingLanguage l : allProgrammingLanguages())
        for (const auto& e : fileExtensions(l))
            if (e == lower) return l;
    return std::nullopt;
}

int estimateTokenCount(std::string_view text) {
    // The division drops the remainder: 11 characters give 2, while 3 characters or an empty text
    // give 0, which the next line raises to 1.
    std::size_t n = characterCount(text) / 4;
    return n == 0 ? 1 : int(n);
}

namespace {

// One template serves both JSON types so that their field lists cannot drift apart. With
// ordered_json the order of these assignments is the order of the keys in the output; plain json
// sorts them by name.
template <class J>
void encodeSymbol(J& j, const SemanticSymbol& s) {
    // Starts from a fresh object, which drops whatever j held before and makes the keyed
    // assignments below valid.
    j = J::object();
    j["id"] = s.id.string();
    j["fileRelativePath"] = s.fileRelativePath;
    j["symbolName"] = s.symbolName;
    j["symbolKind"] = std::string(rawValue(s.symbolKind));
    j["code"] = s.code;
    j["startLine"] = s.startLine;
    j["endLine"] = s.endLine;
    j["startColumn"] = s.startColumn;
    j["endColumn"] = s.endColumn;
    // An empty optional leaves its key out instead of writing null. The same holds for the parent
    // name, namespace, signature and doc comment, which decodeSymbol reads with the opt functions.
    // Every other field is always written, even when it holds its default.
    if (s.parentSymbolId) j["parentSymbolId"] = s.parentSymbolId->string();
    if (s.parentSymbolName) j["parentSymbolName"] = *s.parentSymbolName;
    j["depth"] = s.depth;
    j["scope"] = std::string(rawValue(s.scope));
    if (s.namespace_) j["namespace"] = *s.namespace_;
    j["language"] = std::string(rawValue(s.language));
    j["visibility"] = std::string(rawValue(s.visibility));
    if (s.signature) j["signature"] = *s.signature;
    if (s.docComment) j["docComment"] = *s.docComment;
    j["annotations"] = s.annotations;
    j["isExported"] = s.isExported;
    j["isAsync"] = s.isAsync;
    j["isStatic"] = s.isStatic;
    j["isAbstract"] = s.isAbstract;
    j["tokenCount"] = s.tokenCount;
    j["contentHash"] = s.contentHash;
}

// Mirror of encodeSymbol: a field added to one must be added to the other under the same key. A
// new required field would also reject symbols that were stored without it.
template <class J>
void decodeSymbol(const J& j, SemanticSymbol& s) {
    using namespace jsonf;
    requireObject(j, "a symbol");
    // Fields are collected in a local symbol and moved into s only at the end, so an exception
    // halfway leaves the caller's symbol as it was.
    SemanticSymbol r;
    r.id = reqUuid(j, "id");
    r.fileRelativePath = reqString(j, "fileRelativePath");
    r.symbolName = reqString(j, "symbolName");
    r.symbolKind = asEnum<SemanticSymbolKind>(need(j, "symbolKind"), "symbolKind", semanticSymbolKindFromRaw);
    r.code = reqString(j, "code");
    r.startLine = reqInt32(j, "startLine");
    r.endLine = reqInt32(j, "endLine");
    r.startColumn = reqInt32(j, "startColumn");
    r.endColumn = reqInt32(j, "endColumn");
    r.parentSymbolId = optUuid(j, "parentSymbolId");
    r.parentSymbolName = optString(j, "parentSymbolName");
    r.depth = reqInt32(j, "depth");
    r.scope = asEnum<SymbolScope>(need(j, "scope"), "scope", symbolScopeFromRaw);
    r.namespace_ = optString(j, "namespace");
    r.language = asEnum<ProgrammingLanguage>(need(j, "language"), "language", programmingLanguageFromRaw);
    r.visibility = asEnum<SymbolVisibility>(need(j, "visibility"), "visibility", symbolVisibilityFromRaw);
    r.signature = optString(j, "signature");
    r.docComment = optString(j, "docComment");
    r.annotations = reqStringArray(j, "annotations");
    r.isExported = reqBool(j, "isExported");
    r.isAsync = reqBool(j, "isAsync");
    r.isStatic = reqBool(j, "isStatic");
    r.isAbstract = reqBool(j, "isAbstract");
    r.tokenCount = reqInt32(j, "tokenCount");
    r.contentHash = reqString(j, "contentHash");
    s = std::move(r);
}

}  // namespace

// These overloads are the functions the JSON library finds by argument type when a symbol is
// converted; they only bind the shared templates to the two concrete JSON types.
void to_json(nlohmann::json& j, const SemanticSymbol& s) { encodeSymbol(j, s); }
void from_json(const nlohmann::json& j, SemanticSymbol& s) { decodeSymbol(j, s); }
void to_json(nlohmann::ordered_json& j, const SemanticSymbol& s) { encodeSymbol(j, s); }
void from_json(const nlohmann::ordered_json& j, SemanticSymbol& s) { decodeSymbol(j, s); }

}  // namespace vq
