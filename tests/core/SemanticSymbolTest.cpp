/*
 * Pins the JSON form of a symbol record, the token estimate, the enumeration tables and the error
 * texts, all of which stored data and other code can depend on. The JSON tests start from one
 * valid symbol built by a helper, change a single thing and then encode or decode it, so a failure
 * points at that change. Decoding is strict about types, spelling and required keys but tolerates
 * unknown keys. The enumeration tests separate three spellings that are easily mixed up: the
 * enumerator, the raw text and the display name.
 */
#include <gtest/gtest.h>

#include "core/model/IndexingErrors.h"
#include "core/model/SemanticSymbol.h"

using namespace vq;
using nlohmann::json;

namespace {

// Fills what a valid top-level symbol needs and leaves the optional fields, depth, scope and
// annotations at their defaults. Each call draws a new random id, so two results differ in their
// JSON even though the rest is identical.
SemanticSymbol topLevel() {
    SemanticSymbol s;
    s.id = Uuid::random();
    s.fileRelativePath = "src/a.ts";
    s.symbolName = "load";
    s.symbolKind = SemanticSymbolKind::function;
    s.code = "function load() {}";
    s.startLine = 3;
    s.endLine = 5;
    s.startColumn = 0;
    s.endColumn = 1;
    s.language = ProgrammingLanguage::typescript;
    s.visibility = SymbolVisibility::publicVis;
    s.isExported = true;
    s.tokenCount = 4;
    s.contentHash = std::string(64, 'a');
    return s;
}

}  // namespace

TEST(SemanticSymbolJson, TopLevelSymbolLeavesOutAbsentOptionalKeys) {
    json j = topLevel();
    // An absent optional must drop its key altogether; writing null instead would make contains()
    // true.
    for (const char* key : {"parentSymbolId", "parentSymbolName", "namespace", "signature", "docComment"})
        EXPECT_FALSE(j.contains(key)) << key;
    // The helper sets neither depth nor scope, so 0 and "global" show the struct's own defaults.
    EXPECT_EQ(j["depth"], 0);
    // Twenty keys are written without optionals, and the five listed above bring a full symbol to
    // the 25 checked in the next test. A new required field raises both totals.
    EXPECT_EQ(j.size(), 20u);
    EXPECT_EQ(j["visibility"], "public");
    EXPECT_EQ(j["scope"], "global");
    // An empty annotation list is still written, as an empty array, unlike the optional keys.
    EXPECT_TRUE(j["annotations"].is_array());
}

TEST(SemanticSymbolJson, NestedSymbolRoundTripsEveryField) {
    SemanticSymbol parent = topLevel();
    SemanticSymbol s = topLevel();
    s.symbolKind = SemanticSymbolKind::namespace_;
    s.parentSymbolId = parent.id;
    s.parentSymbolName = "Outer";
    s.depth = 1;
    s.scope = SymbolScope::classLevel;
    s.namespace_ = "Outer";
    s.signature = "sig";
    s.docComment = "/// doc";
    s.annotations = {"@objc", "@MainActor"};
    // These flags are switched on because a field lost in decoding would fall back to its default,
    // and a default value here would hide the loss.
    s.isAsync = s.isStatic = s.isAbstract = true;
    s.visibility = SymbolVisibility::fileprivateVis;
    json j = s;
    EXPECT_EQ(j.size(), 25u);
    EXPECT_EQ(j["symbolKind"], "namespace");
    EXPECT_EQ(j["namespace"], "Outer");
    EXPECT_EQ(j["parentSymbolId"], parent.id.string());
    // Going through dump() and parse() tests the real text form, including escaping, and not just
    // the in-memory JSON tree.
    SemanticSymbol back = json::parse(j.dump()).get<SemanticSymbol>();
    // Comparing the two JSON trees covers each encoded key without relying on an equality operator
    // of the struct.
    EXPECT_EQ(json(back), j);
}

// Each row replaces one key in an otherwise valid symbol, so the outcome depends on that value
// alone. Integers accept 3.0 because it has no fractional part, while 3.5 and the string "3" are
// refused; a boolean does not accept 1. Null counts as absent, which is fine for an optional key
// and an error for a required one.
TEST(SemanticSymbolJson, DecodingRejectsBadValues) {
    struct Case {
        const char* key;
        json value;
        bool ok;
    };
    const Case cases[] = {
        {"symbolKind", "Function", false},          // display name
        {"symbolKind", "ClassDeclaration", false},  // other letter case
        {"symbolKind", "classDeclaration", true},
        {"visibility", "publicVis", false},  // case name, not raw text
        {"visibility", "public", true},
        {"language", "JavaScript", false},
        {"scope", "classLevel", true},
        {"scope", "class", false},
        {"startLine", "3", false},
        {"startLine", 3.0, true},
        {"startLine", 3.5, false},
        {"isExported", 1, false},
        {"annotations", json::array({1}), false},
        {"id", "not-a-uuid", false},
        {"parentSymbolId", nullptr, true},  // null reads as absent
        {"signature", 5, false},
        {"contentHash", nullptr, false},  // required
    };
    for (const auto& c : cases) {
        // A fresh document for each row keeps one bad value from leaking into the next case.
        json j = topLevel();
        j[c.key] = c.value;
        if (c.ok)
            EXPECT_NO_THROW(j.get<SemanticSymbol>()) << c.key << " " << c.value;
        else
            EXPECT_THROW(j.get<SemanticSymbol>(), DecodingError) << c.key << " " << c.value;
    }
    json missing = topLevel();
    missing.erase("tokenCount");
    EXPECT_THROW(missing.get<SemanticSymbol>(), DecodingError);
    // One bad element fails the whole list; the good first symbol is not returned on its own.
    json list = json::array({json(topLevel()), missing});
    EXPECT_THROW(list.get<std::vector<SemanticSymbol>>(), DecodingError);
    // A JSON object where a list is expected is an error, not an empty list.
    EXPECT_THROW(decodeJson<std::vector<SemanticSymbol>>(json::object()), DecodingError);
    EXPECT_EQ(decodeJson<std::vector<SemanticSymbol>>(json::array({json(topLevel())})).size(), 1u);
}

// Ignoring unknown keys lets data with additional fields still be decoded.
TEST(SemanticSymbolJson, UnknownKeysAreIgnored) {
    json j = topLevel();
    j["somethingNew"] = {1, 2};
    EXPECT_NO_THROW(j.get<SemanticSymbol>());
}

// The expected values follow characters divided by four, rounded down, with a minimum of 1: 403
// gives 100, 11 gives 2, and empty text gives 1. A character here is what a reader sees as one, so
// neither bytes nor code points may be counted.
TEST(TokenEstimate, CountsCharactersNotBytes) {
    struct Case {
        std::string text;
        int tokens;
    };
    // Eight two-byte letters give 8 / 4 = 2, where bytes would give 4. Four decomposed letters
    // give 1, where their eight code points would give 2. The joined emoji is 11 bytes but one
    // character, so with seven letters it makes 8 and gives 2. Some literals are split because a
    // hex escape swallows any hex digits that follow, such as the "e" or "abcdef" here.
    const Case cases[] = {
        {"", 1},
        {"a", 1},
        {"abcdefg", 1},
        {"abcdefgh", 2},
        {std::string(403, 'x'), 100},
        {std::string(11, 'x'), 2},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2},  // 8 x "é", 16 bytes
        {"e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81",
         1},                      // 4 decomposed "é"
        {"\r\n\r\n\r\n\r\n", 1},  // CR LF is one character
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"
         "abcdefg",
         2},  // ZWJ emoji + 7
    };
    for (const auto& c : cases) EXPECT_EQ(estimateTokenCount(c.text), c.tokens) << c.text;
}

TEST(SymbolEnumerations, CasesPositionsAndNames) {
    const auto& all = allSemanticSymbolKinds();
    // ASSERT stops the test here on a wrong size, before all[9] is read.
    ASSERT_EQ(all.size(), 35u);
    EXPECT_EQ(all.front(), SemanticSymbolKind::function);
    EXPECT_EQ(all.back(), SemanticSymbolKind::unknown);
    EXPECT_EQ(all[9], SemanticSymbolKind::classDeclaration);
    // Positions are zero-based indexes into the list above, so inserting a kind in the middle
    // shifts all later ones.
    EXPECT_EQ(position(SemanticSymbolKind::structDeclaration), 10);
    EXPECT_EQ(position(SemanticSymbolKind::interface), 12);
    EXPECT_EQ(position(SemanticSymbolKind::enumDeclaration), 15);
    EXPECT_EQ(position(SemanticSymbolKind::typeAlias), 17);
    EXPECT_TRUE(isFunctionLike(SemanticSymbolKind::setter));
    EXPECT_FALSE(isFunctionLike(SemanticSymbolKind::classDeclaration));
    // Mapping each kind to its raw text and back also proves that no two kinds share a raw text.
    for (SemanticSymbolKind k : all) EXPECT_EQ(semanticSymbolKindFromRaw(rawValue(k)), k);

    const std::pair<SemanticSymbolKind, const char*> names[] = {
        {SemanticSymbolKind::importDeclaration, "Import"},       {SemanticSymbolKind::exportStatement, "Export"},
        {SemanticSymbolKind::extensionDeclaration, "Extension"}, {SemanticSymbolKind::arrowFunction, "Arrow Function"},
        {SemanticSymbolKind::staticProperty, "Static Property"}, {SemanticSymbolKind::namespace_, "Namespace"},
    };
    for (auto [k, n] : names) EXPECT_EQ(displayName(k), n);
    // The enumerator carries an underscore because namespace is a C++ keyword; the raw text does
    // not.
    EXPECT_EQ(rawValue(SemanticSymbolKind::namespace_), "namespace");
}

TEST(SymbolEnumerations, LanguagesAndExtensions) {
    EXPECT_EQ(programmingLanguageFromRaw("javascript"), ProgrammingLanguage::javascript);
    // Raw names match in exact letter case, and a file extension such as "js" is not a language
    // name.
    for (const char* bad : {"Javascript", "javaScript", "JAVASCRIPT", "js", ""})
        EXPECT_EQ(programmingLanguageFromRaw(bad), std::nullopt) << bad;
    EXPECT_TRUE(fileExtensions(ProgrammingLanguage::unknown).empty());
    EXPECT_EQ(fileExtensions(ProgrammingLanguage::kotlin), (std::vector<std::string>{"kt", "kts"}));
    ASSERT_EQ(allProgrammingLanguages().size(), 8u);
    EXPECT_EQ(allProgrammingLanguages().back(), ProgrammingLanguage::unknown);

    // Extension lookup ignores letter case, unlike the raw names above, but expects no leading
    // dot, so ".go" finds nothing.
    const std::pair<const char*, std::optional<ProgrammingLanguage>> ext[] = {{"TSX", ProgrammingLanguage::typescript},
                                                                              {"pyw", ProgrammingLanguage::python},
                                                                              {"cjs", ProgrammingLanguage::javascript},
                                                                              {"rs", ProgrammingLanguage::rust},
                                                                              {"h", std::nullopt},
                                                                              {"", std::nullopt},
                                                                              {".go", std::nullopt}};
    for (auto [e, l] : ext) EXPECT_EQ(languageForExtension(e), l) << e;

    // No extension belongs to two languages.
    std::set<std::string> seen;
    // insert() reports false for a repeated extension. A duplicate would make the lookup by
    // extension depend on which language is tried first.
    for (auto l : allProgrammingLanguages())
        for (const auto& e : fileExtensions(l)) EXPECT_TRUE(seen.insert(e).second) << e;

    EXPECT_EQ(symbolVisibilityFromRaw("fileprivate"), SymbolVisibility::fileprivateVis);
    EXPECT_EQ(symbolVisibilityFromRaw("fileprivateVis"), std::nullopt);
}

TEST(IndexingErrors, FixedTexts) {
    // The std::string pairs copy each text while the temporary exception still exists, so the
    // table does not depend on its lifetime.
    const std::pair<std::string, std::string> cases[] = {
        {IndexingError::cancelled().what(), "Indexing was cancelled"},
        {IndexingError::noProjectSelected().what(), "No project selected"},
        {IndexingError::projectNotFound("/home/u/p").what(), "Project not found: /home/u/p"},
        {IndexingError::embeddingFailed("down").what(), "Embedding failed: down"},
        {IndexingError::storageFailed("x").what(), "Storage failed: x"},
        {ParserError::parseError("").what(), "Parse error: "},
        {ParserError::unsupportedLanguage("unknown").what(), "Unsupported language for tree-sitter: unknown"},
        {ParserError::fileNotFound("a.ts").what(), "File not found: a.ts"},
        {ParserError::encodingError("b.py").what(), "Could not read file encoding: b.py"},
        {ParserError::parseFailed("c.go").what(), "Tree-sitter parsing failed for: c.go"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
    // Throwing and catching by type checks that callers can branch on kind() instead of comparing
    // message text.
    try {
        throw IndexingError::cancelled();
    } catch (const IndexingError& e) {
        EXPECT_EQ(e.kind(), IndexingError::Kind::cancelled);
        EXPECT_EQ(e.errorDescription(), "Indexing was cancelled");
    }
    // detail() gives the bare argument, without the prefix that what() adds.
    EXPECT_EQ(ParserError::fileNotFound("a.ts").detail(), "a.ts");
}
