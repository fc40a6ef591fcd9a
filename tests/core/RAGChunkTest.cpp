/*
 * Pins down what a RAGChunk derives from its source: the id, the summary, the embedding text, the
 * search tags, the token count and the content hash. The constructor computes these, while
 * decoding from JSON takes the stored values as they are, and separate tests hold each side to
 * that. Expected texts are written out in full, so a change to a splitting or summary rule shows
 * up here as a changed string. The last test compares the two hand-written pattern matchers with
 * ICU's regular expressions on generated texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/crypto/Sha256.h"
#include "core/model/RAGChunk.h"
#include "core/text/UnicodeText.h"

using namespace vq;
using nlohmann::json;

namespace {

// Chosen to touch several rules at once: a name of three words, a typed parameter, a generic
// return type and two calls, one of them ending in a run of capitals.
const char* kExampleCode =
    "async fetchUserData(id: string): Promise<User> {\n"
    "  const url = makeURL(id); return await this.client.get(url)\n"
    "}";

// The symbol's id is random, yet the chunk's id is the same every time, because only path, name,
// start line and chunk index go into it.
RAGChunk exampleChunk() {
    return RAGChunk(Uuid::random(), "fetchUserData", SemanticSymbolKind::method, kExampleCode, 0, 1,
                    "src/net/userClient.ts", 10, 12, std::string("// In: UserClient"), ProgrammingLanguage::typescript,
                    true);
}

// The path is fixed, so "b" is among the search tags of every chunk built here. Leaving out the
// prefix gives no value, which is not the same as passing an empty string.
RAGChunk simple(std::string name, SemanticSymbolKind kind, std::string code, std::optional<std::string> prefix = {}) {
    return RAGChunk(Uuid::random(), std::move(name), kind, std::move(code), 0, 1, "a/b.swift", 1, 1, std::move(prefix),
                    ProgrammingLanguage::swift, true);
}

// Tags are joined with spaces, so splitting at whitespace gets the single ones back for counting.
std::vector<std::string> words(const std::string& tags) {
    std::vector<std::string> out;
    std::istringstream in(tags);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

TEST(ChunkId, DeterministicFromTheFourValues) {
    // The literal fixes the derivation itself. The comparisons below only show that equal values
    // give equal ids and different ones different ids, which would still hold if the derivation
    // changed.
    EXPECT_EQ(RAGChunk::makeChunkId("src/net/userClient.ts", "fetchUser", 12, 2).string(),
              "3B7899F5-793A-2A51-3AB4-AE3A5937897A");
    const Uuid base = RAGChunk::makeChunkId("f.ts", "s", 1, 0);
    EXPECT_EQ(RAGChunk::makeChunkId("f.ts", "s", 1, 0), base);
    for (const Uuid& other : {RAGChunk::makeChunkId("f.ts", "s", 1, 1), RAGChunk::makeChunkId("f.ts", "s", 2, 0),
                              RAGChunk::makeChunkId("g.ts", "s", 1, 0), RAGChunk::makeChunkId("f.ts", "t", 1, 0),
                              // the separator keeps "f.ts:s1" apart from "f.ts:s" + line 1
                              RAGChunk::makeChunkId("f.ts:s", "1", 0, 0)})
        EXPECT_NE(other, base);
    EXPECT_EQ(exampleChunk().id(), RAGChunk::makeChunkId("src/net/userClient.ts", "fetchUserData", 10, 0));
}

TEST(ChunkText, WorkedExample) {
    const RAGChunk c = exampleChunk();
    // The name becomes its lower-case words and the parameter is listed without its type. Of
    // makeURL only "make" remains, since a run of capitals yields no word, and the function's own
    // name is not counted among the calls.
    EXPECT_EQ(RAGChunk::buildSummary("fetchUserData", SemanticSymbolKind::method, kExampleCode),
              "fetch user data with id. Calls: make, get");
    // The order is summary, context prefix, code, each starting on a line of its own.
    EXPECT_EQ(c.embeddingText(),
              std::string("// Summary: fetch user data with id. Calls: make, get\n// In: UserClient\n") + kExampleCode);
    // Tags are lower-case, sorted and free of duplicates: "user" comes from several places but
    // appears once, and the whole name stands beside its parts.
    EXPECT_EQ(c.searchTags(), "client data fetch fetchuserdata promise user userclient");
    EXPECT_EQ(c.contentHash().size(), 64u);
    EXPECT_EQ(c.tokenCount(), int(std::string(kExampleCode).size() / 4));
}

TEST(ChunkText, SplitIdentifierWords) {
    // A run of capitals is dropped, so HTTPServer leaves only "server"; digits stay with their
    // word; a single letter gives nothing. A name with underscores is split at them and then added
    // once more as a whole, and that whole is still split at capitals, which is why snake_Case
    // ends in "snake_" and "case" and keeps the repeated word.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"fetchUserData", {"fetch", "user", "data"}},
        {"HTTPServer", {"server"}},
        {"parseJSON", {"parse"}},
        {"utf8Decode", {"utf8", "decode"}},
        {"get_user_name", {"get", "user", "name", "get_user_name"}},
        {"snake_Case", {"snake", "case", "snake_", "case"}},
        {"__init__", {"init", "__init__"}},
        {"x", {}},
        {"", {}},
        {"\xC3\x89t\xC3\xA9Value",
         {"\xC3\xA9t\xC3\xA9", "value"}},  // ÉtéValue: non-ASCII capitals split and lower-case too
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(splitIdentifierWords(id), want) << id;
}

TEST(ChunkText, SummaryRules) {
    using K = SemanticSymbolKind;
    // The name and kind are passed separately from the code, so a row can combine them freely; the
    // kind decides which form the summary takes.
    struct Case {
        const char* name;
        K kind;
        const char* code;
        const char* summary;
    };
    // Some rules the rows fix: "self" is not listed as a parameter; if, print and the two-letter
    // ab are not listed as calls, and doWork is named once though called twice; a parameter list
    // that is never closed gives no parameters; inherited names that start in lower case, such as
    // "base", are left out; of seven enum cases the first five are named. A name of one letter has
    // no words, so f() has an empty summary.
    const Case cases[] = {
        {"parse", K::function, "def parse(self, text: str):\n    return loads(text)", "parse with text"},
        {"run", K::function, "func run() { HTTP(); save() }", "run. Calls: , save"},
        {"run", K::function, "func run() { if (x) { print(a); doWork(); doWork(); ab() } }", "run. Calls: do work"},
        {"f", K::function, "f(_ value: Int, from source: String, count)", " with value, from"},
        {"f", K::function, "f(a: Int", ""},
        {"Point", K::structDeclaration, "struct Point: Equatable, Hashable {",
         "struct Point conforming to Equatable, Hashable"},
        {"Foo", K::classDeclaration, "class Foo { var x: Int }", "class Foo"},
        {"A", K::classDeclaration, "class A: B,\n C {", "class A conforming to B"},
        {"A", K::classDeclaration, "class A: base, Named<T> where T: X {", "class A conforming to Named<T> where T: X"},
        {"name", K::property, "var name: String { get }", "name of type String"},
        {"count", K::property, "let count = 0", "count "},
        {"maxSize", K::staticProperty, "static let maxSize: Int = 4", "max size of type Int"},
        {"Color", K::enumDeclaration, "enum Color {\n case a\n case b\n case c\n case d\n case e\n case f\n case g\n}",
         "enum Color: a, b, c, d, e"},
        {"Shop", K::enumDeclaration, "enum Shop { showcase items }", "enum Shop: items"},
        {"load_data", K::method, "def load_data():\n    pass", "load data load_data"},
        {"f", K::function, "f()", ""},
        {"f", K::function, "f(x: Int)", " with x"},
        {"Box", K::actorDeclaration, "actor Box {}", "actor Box for thread-safe concurrent access"},
        {"Shape", K::interface, "interface Shape {}", "protocol Shape defining interface contract"},
        {"String", K::extensionDeclaration, "extension String {}", "extension of String"},
        {"makeItem", K::arrowFunction, "const makeItem = () => {}", "closure make item"},
        {"init", K::constructor, "init() {}", "initializer for init"},
        {"totalCount", K::getter, "get totalCount() {}", "getter for total count"},
        {"totalCount", K::setter, "set totalCount(v) {}", "setter for total count"},
        {"userName", K::typeAlias, "type userName = string", "user name"},
    };
    // The code is printed on failure because several rows share a name.
    for (const auto& c : cases) EXPECT_EQ(RAGChunk::buildSummary(c.name, c.kind, c.code), c.summary) << c.code;
}

TEST(ChunkText, EmbeddingTextSkipsEmptyParts) {
    // "f" yields an empty summary, so no summary line may appear at all. The three calls then
    // cover a prefix with text, an empty one and none; the last two must not leave a blank line
    // before the code.
    EXPECT_EQ(simple("f", SemanticSymbolKind::function, "f()", std::string("// In: A")).embeddingText(),
              "// In: A\nf()");
    EXPECT_EQ(simple("f", SemanticSymbolKind::function, "f()", std::string()).embeddingText(), "f()");
    EXPECT_EQ(simple("f", SemanticSymbolKind::function, "f()").embeddingText(), "f()");
}

TEST(ChunkText, SearchTags) {
    // An empty context prefix adds nothing; the file's base name loses only its last extension.
    EXPECT_EQ(simple("doIt", SemanticSymbolKind::function, "x", std::string()).searchTags(), "b do doit it");
    // The only dot is the first character, so it does not start an extension and the name stays
    // whole.
    EXPECT_EQ(RAGChunk::buildSearchTags("a", "", std::nullopt, "dir/.hidden"), ".hidden a");
    // The names after the labels become tags, with or without a space after the colon, but the
    // labels "Class" and "Struct" do not. BarBaz gives its two words and the joined form.
    EXPECT_EQ(RAGChunk::buildSearchTags("a", "", std::string("// Class: Foo // Struct:BarBaz"), "x.tar.gz"),
              "a bar barbaz baz foo x.tar");

    std::string code;
    // Makes 25 different names, Name100 to Name124, which is more than the tags take from the
    // code.
    for (int i = 0; i < 25; ++i) code += "Name" + std::to_string(100 + i) + " ";
    auto tags = words(RAGChunk::buildSearchTags("f", code, std::nullopt, "x.ts"));
    int named = 0;
    for (const auto& t : tags) named += t.rfind("name", 0) == 0;
    EXPECT_EQ(named, 20);
    // 20 names from the code, plus "f" from the symbol and "x" from the file.
    EXPECT_EQ(tags.size(), 22u);
}

TEST(ChunkRecord, TokenCountAndEquality) {
    // Length divided by 4 and rounded down, but at least 1: 0 and 3 both give 1, 11 gives 2 and 12
    // gives 3.
    const std::pair<int, int> cases[] = {{0, 1}, {3, 1}, {7, 1}, {8, 2}, {11, 2}, {12, 3}};
    for (auto [len, tokens] : cases)
        EXPECT_EQ(simple("f", SemanticSymbolKind::function, std::string(std::size_t(len), 'x')).tokenCount(), tokens)
            << len;

    const RAGChunk a = exampleChunk();
    json j = a;
    // Changes the content but not the id: chunks are compared by id alone, so the two must be
    // equal.
    j["code"] = "something else";
    const RAGChunk sameId = RAGChunk::fromJson(j);
    EXPECT_EQ(sameId, a);
    // Hashed containers need equal values to have equal hashes, so the hash must not depend on the
    // code either.
    EXPECT_EQ(std::hash<RAGChunk>{}(sameId), std::hash<RAGChunk>{}(a));
    // Starts again from the unchanged chunk, so that the id is the only difference this time.
    j = a;
    j["id"] = Uuid::random().string();
    EXPECT_FALSE(RAGChunk::fromJson(j) == a);
}

TEST(ChunkRecord, JsonKeepsStoredComputedFields) {
    const RAGChunk a = exampleChunk();
    json j = a;
    EXPECT_EQ(j.size(), 16u);
    EXPECT_EQ(j["sourceSymbolKind"], "method");
    EXPECT_EQ(j["language"], "typescript");
    // None of these three values could result from the code, so finding them again after decoding
    // proves that they were read and not computed anew.
    j["tokenCount"] = 999;
    j["contentHash"] = "stale";
    j["searchTags"] = "old tags";
    const RAGChunk b = json::parse(j.dump()).get<RAGChunk>();
    EXPECT_EQ(b.tokenCount(), 999);
    EXPECT_EQ(b.contentHash(), "stale");
    EXPECT_EQ(b.searchTags(), "old tags");
    EXPECT_EQ(b.contextPrefix(), "// In: UserClient");

    json noPrefix = simple("f", SemanticSymbolKind::function, "f()");
    // A missing prefix is left out of the JSON instead of being written as null, and a missing key
    // is read back as no value, not as an empty string.
    EXPECT_FALSE(noPrefix.contains("contextPrefix"));
    EXPECT_FALSE(noPrefix.get<RAGChunk>().contextPrefix().has_value());
    // Unlike the prefix, these keys are required: decoding has to fail instead of filling in a
    // default.
    for (const char* key : {"isCompleteSymbol", "searchTags", "totalChunks"}) {
        json missing = a;
        missing.erase(key);
        EXPECT_THROW(missing.get<RAGChunk>(), DecodingError) << key;
    }
    json wrong = a;
    // The text "true" is not taken for a boolean.
    wrong["isCompleteSymbol"] = "true";
    EXPECT_THROW(wrong.get<RAGChunk>(), DecodingError);
}

TEST(ChunkRecord, FromSymbol) {
    SemanticSymbol s;
    s.id = Uuid::random();
    s.fileRelativePath = "src/x.py";
    s.symbolName = "load";
    s.symbolKind = SemanticSymbolKind::function;
    s.code = "def load(): pass";
    s.startLine = 4;
    s.endLine = 4;
    s.language = ProgrammingLanguage::python;
    // The whole symbol becomes one chunk, which is why index 0, a total of 1 and completeness are
    // expected below.
    const RAGChunk c = RAGChunk::fromSymbol(s, std::string("// File: src/x.py"));
    EXPECT_EQ(c.sourceSymbolId(), s.id);
    EXPECT_EQ(c.chunkIndex(), 0);
    EXPECT_EQ(c.totalChunks(), 1);
    EXPECT_TRUE(c.isCompleteSymbol());
    EXPECT_EQ(c.language(), ProgrammingLanguage::python);
    EXPECT_EQ(c.id(), RAGChunk::makeChunkId("src/x.py", "load", 4, 0));
    // The hash covers the code alone; the context prefix handed over above does not enter into it.
    EXPECT_EQ(c.contentHash(), sha256Hex(s.code));
}

namespace {

// Group 1 of every match, as ICU's regular expressions find them: the reference the ASCII
// matchers must answer exactly as.
std::vector<std::string> icuCaptures(std::string_view pattern, const std::string& text) {
    // One status runs through all the calls. ICU functions do nothing once it holds a failure, so
    // the loop has to check it as well as the result of find.
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size()))), 0, pe, status));
    // The matcher refers to this string and to the pattern without copying them, so both need to
    // be named variables declared before it and destroyed after it.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    std::vector<std::string> out;
    while (m->find(status) && U_SUCCESS(status)) {
        std::string s;
        m->group(1, status).toUTF8String(s);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

TEST(RAGChunk, PatternCapturesAreIcusOwn) {
    // Code-like texts from an alphabet that meets every edge of the two patterns: names that start
    // with a digit or "_", "." before a name, every ASCII space and control character, and names
    // glued to "_" at either end. Plain ASCII takes the matchers of our own; a text with one
    // non-ASCII character goes through ICU, and must come out alike too.
    const std::vector<std::string> pieces = {"foo",  "Bar", "BAZ", "Ab",   "Abc",  "X1y",  "_x",   "x_", "9ab",
                                             "Q9",   ".",   "(",   ")",    "{",    "}",    " ",    "\t", "\n",
                                             "\r",   "\v",  "\f",  "\x1c", "\x1f", "\x85", "\x01", "_",  "0",
                                             "Élan", "é",   "::",  "->",   "#",    "\"",   "'",    "ÄBC"};
    // The fixed seed gives the same texts in every run. The engine's sequence is laid down by the
    // standard, while the library's distributions may differ between implementations, so plain
    // remainders are used below.
    std::mt19937 rng(7);
    int compared = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int n = 1 + int(rng() % 14);
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        // The piece "\x85" is a lone continuation byte, so any text containing it is not valid
        // UTF-8 and is skipped.
        if (!vq::isValidUtf8(text)) continue;
        // The dump escapes control characters, which keeps a failing text readable in the message.
        EXPECT_EQ(callPatternCaptures(text), icuCaptures(RAGChunk::callPattern, text)) << json(text).dump();
        EXPECT_EQ(typeNamePatternCaptures(text), icuCaptures(RAGChunk::typeNamePattern, text)) << json(text).dump();
        ++compared;
    }
    // About a fifth of the 4000 rounds drop out as invalid; this floor notices if so many were
    // skipped that the comparison meant little.
    EXPECT_GT(compared, 3000);
    // Every pair of ASCII characters around a name: ICU's \b between them is what the matchers take.
    for (int a = 1; a < 128; ++a) {
        for (int b = 1; b < 128; ++b) {
            // With a space for a and "x" for b the text is " Abcx(": a letter, digit or "_" joins
            // the name, while any other character leaves a word boundary there. The loops make 127
            // * 127 = 16129 such texts and leave out the zero character.
            const std::string text = std::string(1, char(a)) + "Abc" + std::string(1, char(b)) + "(";
            EXPECT_EQ(callPatternCaptures(text), icuCaptures(RAGChunk::callPattern, text)) << a << " " << b;
            EXPECT_EQ(typeNamePatternCaptures(text), icuCaptures(RAGChunk::typeNamePattern, text)) << a << " " << b;
        }
    }
}
