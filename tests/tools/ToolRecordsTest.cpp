// The JSON forms of the tool result records and the fixed texts of the tool errors.
#include <gtest/gtest.h>

#include <functional>

#include <cmath>

#include "core/model/JsonFields.h"
#include "core/model/SemanticSymbol.h"
#include "core/text/UnicodeText.h"
#include "indexing/DocumentIndexer.h"
#include "search/SearchResults.h"
#include "tools/LspTools.h"
#include "tools/PatternSearch.h"
#include "tools/ToolErrors.h"
#include "tools/ToolRecords.h"

using namespace vq;
using oj = nlohmann::ordered_json;

namespace {

// Calls the record's to_json directly on an ordered_json, which keeps the members in the order
// they were added; a plain nlohmann::json would sort them by key. dump() without arguments writes
// no spaces, so the expected texts have none either.
template <class R>
std::string encode(const R& r) {
    oj j;
    to_json(j, r);
    return j.dump();
}

struct EncodeCase {
    const char* what;
    // std::function hides the record type, so records of different types can share one table.
    std::function<std::string()> encode;
    const char* json;
};

TEST(ToolRecords, EncodeInFieldOrderLeavingOutAbsentOptionals) {
    // The records built up here are captured by reference in the table below. They have to stay
    // alive until the loop at the end of the test has run.
    MCPPatternSearchResult noMatch;
    noMatch.files_searched = 3;
    MCPPatternSearchResult oneMatch;
    oneMatch.matches["a.ts"] = {{"a.ts", 1, "import", {}, {"x"}}};
    oneMatch.total_matches = 1;
    oneMatch.files_searched = 1;
    MCPPatternSearchResult skipped;
    skipped.files_searched = 2;
    // The list is optional: the member skipped_files is written once it is set, while the other
    // searches leave it unset and their JSON lacks the key.
    skipped.skipped_files = std::vector<MCPSkippedFile>{{"big.txt", "r"}};
    // Each string holds a byte that is not valid UTF-8: a stray 0xFF, a two-byte lead with nothing
    // after it and a lone continuation byte. nlohmann's dump() throws on such strings by default,
    // so each must become U+FFFD (EF BF BD) beforehand, in the map key as well as in the values.
    MCPPatternSearchResult notUtf8;
    notUtf8.matches["b\xFF.txt"] = {{"b\xFF.txt", 1, "x\xC3", {"\x80"}, {}}};
    notUtf8.total_matches = 1;
    notUtf8.files_searched = 1;
    // The seven empty fields between "call" and "doc" must all vanish from the JSON. The context
    // f() puts a closing parenthesis right before a quote, which would end a plain raw string, so
    // the expected text uses the delimiter j.
    MCPReferencingSymbolInfo bare{"a.py", 3, 5, "f()", "call", {}, {}, {}, {}, {}, {}, {}, "doc"};
    MCPLSPStatusResult emptyStatus;
    // The comparison is on the whole text, so the order of members, the omitted keys and the empty
    // lists are all fixed here. Changing the field order of a record changes the form that clients
    // receive and breaks its case.
    const std::vector<EncodeCase> cases{
        {"create",
         [] {
             return encode(MCPCreateFileResult{true, "a/b.txt", "File created: a/b.txt"});
         },
         R"({"success":true,"path":"a/b.txt","message":"File created: a/b.txt"})"},
        {"replace nothing",
         [] {
             // Zero and false are ordinary values and are written; just an absent optional loses
             // its key.
             return encode(MCPReplaceContentResult{false, 0, "No matches found"});
         },
         R"({"success":false,"replacements_made":0,"message":"No matches found"})"},
        {"replace symbol",
         [] {
             return encode(MCPReplaceSymbolResult{true, "f", "a.py", "m"});
         },
         R"({"success":true,"symbol_name":"f","file":"a.py","message":"m"})"},
        {"insert",
         [] {
             return encode(MCPInsertSymbolResult{true, "f", "a.py", 12, "m"});
         },
         R"({"success":true,"symbol_name":"f","file":"a.py","inserted_at_line":12,"message":"m"})"},
        {"rename",
         [] {
             return encode(MCPRenameSymbolResult{true, "a", "b", {"x.py", "y.py"}, 3, "m"});
         },
         R"({"success":true,"old_name":"a","new_name":"b","files_modified":["x.py","y.py"],"occurrences_replaced":3,"message":"m"})"},
        {"no memories", [] { return encode(MCPListMemoriesResult{}); }, R"({"memories":[],"count":0})"},
        {"memories",
         [] {
             // The entries are records themselves and are encoded in their own field order. The
             // times are plain strings, so "unknown" can stand where a time would.
             return encode(MCPListMemoriesResult{{{"a", "unknown", "2025-01-31T09:05:00Z", 4}}, 1});
         },
         R"({"memories":[{"name":"a","created":"unknown","modified":"2025-01-31T09:05:00Z","size_bytes":4}],"count":1})"},
        {"read memory",
         [] {
             return encode(MCPReadMemoryResult{"n", "c", "x", "y"});
         },
         R"({"name":"n","content":"c","created":"x","modified":"y"})"},
        {"write memory",
         [] {
             return encode(MCPWriteMemoryResult{true, "n", "m"});
         },
         R"({"success":true,"name":"n","message":"m"})"},
        {"delete memory",
         [] {
             return encode(MCPDeleteMemoryResult{true, "n", "m"});
         },
         R"({"success":true,"name":"n","message":"m"})"},
        {"edit memory",
         [] {
             return encode(MCPEditMemoryResult{false, "n", 0, "m"});
         },
         R"({"success":false,"name":"n","replacements_made":0,"message":"m"})"},
        {"no pattern match", [&] { return encode(noMatch); }, R"({"matches":{},"total_matches":0,"files_searched":3})"},
        {"pattern search with a skipped file", [&] { return encode(skipped); },
         R"({"matches":{},"total_matches":0,"files_searched":2,"skipped_files":[{"file":"big.txt","reason":"r"}]})"},
        {"pattern match that is not UTF-8", [&] { return encode(notUtf8); },
         "{\"matches\":{\"b\xEF\xBF\xBD.txt\":[{\"file\":\"b\xEF\xBF\xBD.txt\",\"line\":1,\"content\":"
         "\"x\xEF\xBF\xBD\","
         "\"context_before\":[\"\xEF\xBF\xBD\"],\"context_after\":[]}]},\"total_matches\":1,\"files_searched\":1}"},
        {"pattern match", [&] { return encode(oneMatch); },
         R"({"matches":{"a.ts":[{"file":"a.ts","line":1,"content":"import","context_before":[],"context_after":["x"]}]},"total_matches":1,"files_searched":1})"},
        {"shell without stderr",
         [] {
             // An absent stderr_text leaves out the key "stderr" altogether. The next case holds
             // an empty string instead, which is a value and is written as "stderr":"".
             return encode(MCPShellCommandResult{false, 2, "o", std::nullopt, "c", 7});
         },
         R"({"success":false,"exit_code":2,"stdout":"o","command":"c","duration_ms":7})"},
        {"shell with stderr",
         [] {
             return encode(MCPShellCommandResult{true, 0, "", "", "c", 0});
         },
         R"({"success":true,"exit_code":0,"stdout":"","stderr":"","command":"c","duration_ms":0})"},
        {"project never indexed",
         [] {
             // The absent optional stands between two other fields. Its key is dropped without a
             // null, and is_active follows directly.
             return encode(ProjectInfo{"p", "/p", 1, 2, std::nullopt, false});
         },
         R"({"name":"p","path":"/p","indexed_files":1,"indexed_chunks":2,"is_active":false})"},
        {"config without active project",
         [] {
             // The first field is an absent optional and disappears, while the empty project list
             // stays as []. A reader can therefore count on the list being there.
             return encode(MCPConfigResult{std::nullopt, {}, {"a"}, {"editing"}, {"o", "q", "e", 3333}});
         },
         R"({"available_projects":[],"available_tools":["a"],"active_modes":["editing"],"settings":{"ollama_host":"o","qdrant_host":"q","embedding_model":"e","server_port":3333}})"},
        {"switch modes",
         [] {
             return encode(MCPSwitchModesResult{true, {"planning"}, "m"});
         },
         R"({"success":true,"active_modes":["planning"],"message":"m"})"},
        {"activate",
         [] {
             return encode(MCPActivateProjectResult{true, "n", "/p", "m"});
         },
         R"({"success":true,"project_name":"n","project_path":"/p","message":"m"})"},
        {"onboarding not performed",
         [] {
             return encode(MCPOnboardingCheckResult{false, "/p", std::nullopt, "m"});
         },
         R"({"performed":false,"project_path":"/p","message":"m"})"},
        {"onboarding without type",
         [] {
             // Here the absent optional is the last field, so the object simply ends after
             // suggested_memories.
             return encode(MCPOnboardingResult{true, "i", {"a"}, std::nullopt});
         },
         R"({"success":true,"instructions":"i","suggested_memories":["a"]})"},
        {"location without end",
         [] {
             // End line and end column are both absent, and neither leaves a trace between column
             // and preview.
             return encode(MCPLocationResult{"a.go", 1, 5, std::nullopt, std::nullopt, "p"});
         },
         R"({"file":"a.go","line":1,"column":5,"preview":"p"})"},
        {"no definition",
         [] {
             return encode(MCPDefinitionResult{false, {}, false, "m"});
         },
         R"({"success":false,"definitions":[],"fallback_used":false,"message":"m"})"},
        {"type info bare",
         [] {
             // All four fields between success and message are empty and left out, which makes
             // this the shortest form of the record.
             return encode(MCPTypeInfoResult{false, {}, {}, {}, {}, "m"});
         },
         R"({"success":false,"message":"m"})"},
        {"references",
         [] {
             // An empty reference list is still written as [], next to its count of 0.
             return encode(MCPEnhancedReferencesResult{false, {}, 0, true, "m"});
         },
         R"({"success":false,"references":[],"total_count":0,"lsp_used":true,"message":"m"})"},
        {"empty status", [&] { return encode(emptyStatus); },
         R"({"available_languages":[],"connected_languages":[],"status_details":{}})"},
        {"referencing symbol without container", [&] { return encode(bare); },
         R"j({"file":"a.py","line":3,"column":5,"context":"f()","reference_kind":"call","hover_info":"doc"})j"},
        {"no referencing symbols",
         [] {
             return encode(MCPReferencingSymbolsResult{false, {}, 0, "m"});
         },
         R"({"success":false,"referencing_symbols":[],"total_count":0,"message":"m"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encode(), c.json) << c.what;
}

TEST(ToolRecords, ReadBackFromTheirOwnForm) {
    // Goes through to_json and fromJson in turn, so the two must agree on the key names.
    MCPRenameSymbolResult rename{true, "a", "b", {"x.py"}, 2, "m"};
    oj j;
    to_json(j, rename);
    const auto back = MCPRenameSymbolResult::fromJson(j);
    EXPECT_EQ(back.files_modified, rename.files_modified);
    EXPECT_EQ(back.occurrences_replaced, 2);

    // Members of "matches" in any order give the same map.
    const auto search = MCPPatternSearchResult::fromJson(oj::parse(
        R"({"matches":{"b":[{"file":"b","line":2,"content":"x","context_before":[],"context_after":[]}],"a":[]},"total_matches":1,"files_searched":5,"extra":true})"));
    // "b" comes before "a" in the text, and "a" has an empty list but still counts as an entry.
    // The unknown member "extra" is ignored, so a form with added keys stays readable.
    EXPECT_EQ(search.matches.size(), 2u);
    EXPECT_EQ(search.matches.at("b").front().line, 2);
    // A missing key is no error for an optional field; it reads as no value.
    EXPECT_FALSE(search.skipped_files.has_value());
    const auto withSkipped = MCPPatternSearchResult::fromJson(oj::parse(
        R"({"matches":{},"total_matches":0,"files_searched":1,"skipped_files":[{"file":"big.txt","reason":"why"}]})"));
    ASSERT_TRUE(withSkipped.skipped_files.has_value());
    EXPECT_EQ(withSkipped.skipped_files->at(0).reason, "why");
    // The list as a whole may be missing, but an entry that is present must be complete: without
    // "reason" the decoding fails.
    EXPECT_THROW(MCPPatternSearchResult::fromJson(oj::parse(
                     R"({"matches":{},"total_matches":0,"files_searched":1,"skipped_files":[{"file":"big.txt"}]})")),
                 DecodingError);

    // An explicit null and a missing key come to the same thing: preview is null, end_line is not
    // there at all, and both read as absent.
    const auto loc = MCPLocationResult::fromJson(oj::parse(R"({"file":"a","line":1,"column":2,"preview":null})"));
    EXPECT_FALSE(loc.preview.has_value());
    EXPECT_FALSE(loc.end_line.has_value());
    const auto shell = MCPShellCommandResult::fromJson(
        oj::parse(R"({"success":true,"exit_code":0,"stdout":"","command":"c","duration_ms":1})"));
    EXPECT_FALSE(shell.stderr_text.has_value());
}

TEST(ToolRecords, DecodingFailsNamingTheKey) {
    struct Case {
        std::function<void()> decode;
        const char* key;
    };
    const std::vector<Case> cases{
        {[] { MCPReadMemoryResult::fromJson(oj::parse(R"({"name":"n","content":"c","created":"x"})")); }, "modified"},
        {[] { MCPLocationResult::fromJson(oj::parse(R"({"file":"a","line":1})")); }, "column"},
        {[] { MCPReplaceContentResult::fromJson(oj::parse(R"({"success":1,"replacements_made":0,"message":""})")); },
         "success"},
        {[] {
             MCPPatternMatch::fromJson(
                 oj::parse(R"({"file":"a","line":1.5,"content":"","context_before":[],"context_after":[]})"));
         },
         "line"},
        {[] {
             MCPConfigResult::fromJson(
                 oj::parse(R"({"available_projects":[],"available_tools":[],"active_modes":[]})"));
         },
         "settings"},
        {[] {
             MCPDefinitionResult::fromJson(
                 oj::parse(R"({"success":true,"definitions":[{"file":"a"}],"fallback_used":false,"message":""})"));
         },
         "line"},
    };
    for (const auto& c : cases) {
        try {
            c.decode();
            // Reached only if the decoding went through, which is the failure this test looks for.
            ADD_FAILURE() << "decoded without " << c.key;
        } catch (const DecodingError& e) {
            // The key is searched for anywhere in the message, so the wording around it may
            // change.
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
}

TEST(SearchRecords, EncodeAndReadBack) {
    // Visibility is not set on this symbol, and the encoded result then says "unknown". The other
    // details that are not set have no key.
    SemanticSymbol sym;
    sym.symbolName = "f";
    sym.symbolKind = SemanticSymbolKind::function;
    sym.fileRelativePath = "a.py";
    sym.startLine = 12;
    sym.endLine = 14;
    sym.startColumn = 1;
    sym.code = "def f(): pass";
    EXPECT_EQ(
        encode(makeSymbolResult(sym, false)),
        R"({"name":"f","kind":"function","file":"a.py","line":12,"end_line":14,"column":1,"visibility":"unknown"})");
    // The flag decides whether the source is part of the result: with false, as above, there is no
    // "code" key, with true it carries the symbol's text.
    EXPECT_EQ(oj(makeSymbolResult(sym, true))["code"], "def f(): pass");
    const auto sr = MCPSymbolResult::fromJson(oj::parse(
        R"({"name":"f","kind":"function","file":"a.py","line":1,"end_line":2,"column":1,"visibility":"public","namespace":null})"));
    // A null namespace reads as absent, as with the optional fields of the tool records.
    EXPECT_FALSE(sr.namespace_.has_value());

    // The absent signature is left out, but children is a list and stays as [], so a leaf has the
    // same shape as a node with children.
    EXPECT_EQ(encode(MCPTreeNodeResult{"n", "method", 1, 2, "public", std::nullopt, {}}),
              R"({"name":"n","kind":"method","line":1,"end_line":2,"visibility":"public","children":[]})");
    EXPECT_EQ(
        encode(MCPIndexStatus{"not_configured", 0, "never", 0, 0, 0}),
        R"({"status":"not_configured","chunks_count":0,"last_updated":"never","indexed_files":0,"document_chunks":0,"document_files":0})");
    EXPECT_EQ(encode(MCPSymbolsOverviewResult{"a.rs", {}, 0, "rs"}),
              R"({"file":"a.rs","symbols":[],"total_count":0,"language":"rs"})");

    // 0.5 has an exact binary form, so it is written and read back without rounding.
    MCPSearchResult hit{"a.py", 12, "code", "function", 0.5f};
    EXPECT_EQ(encode(hit), R"({"file":"a.py","line":12,"code":"code","type":"function","score":0.5})");
    oj j;
    to_json(j, hit);
    EXPECT_EQ(MCPSearchResult::fromJson(j).score, 0.5f);
    // The score is a required field, so a hit without it is refused and not read as 0.
    j.erase("score");
    EXPECT_THROW(MCPSearchResult::fromJson(j), DecodingError);
    hit.score = std::nanf("");
    // JSON has no NaN, and nlohmann would write null for it. The record throws instead, so a
    // client never meets a hit whose score is null.
    EXPECT_THROW(encode(hit), JSONEncodingError);
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(JSONEncodingError().what(), "JSON encoding failed");

    // The node has a child of the same type, so encoding and decoding both have to recurse. The
    // child's absent signature must also come back as absent for the comparison to hold.
    MCPTreeNodeResult parent{
        "P", "classDeclaration", 1, 9, "public", "class P", {{"c", "method", 2, 3, "public", std::nullopt, {}}}};
    to_json(j, parent);
    const auto back = MCPTreeNodeResult::fromJson(j);
    EXPECT_EQ(back, parent);
    // nlohmann reads the outer braces as an object because each item is a pair that starts with a
    // string. The inner list is built with oj::array so that it is an array of one node in any
    // case.
    const auto tree = MCPSymbolTreeResult::fromJson(oj{{"file", "a"}, {"symbols", oj::array({j})}});
    EXPECT_EQ(tree.symbols.size(), 1u);
    EXPECT_EQ(
        MCPReferenceResult::fromJson(oj::parse(R"({"file":"a","line":1,"column":2,"context":"x","kind":"call"})")).kind,
        "call");
    EXPECT_EQ(MCPSymbolOverviewItem::fromJson(
                  oj::parse(R"({"name":"a","kind":"k","line":1,"end_line":1,"visibility":"v","children_count":2})"))
                  .children_count,
              2);
    EXPECT_EQ(
        MCPSymbolsOverviewResult::fromJson(oj::parse(R"({"file":"a","symbols":[],"total_count":0,"language":""})"))
            .total_count,
        0);
    EXPECT_EQ(
        MCPIndexStatus::fromJson(
            oj::parse(
                R"({"status":"ready","chunks_count":3,"last_updated":"never","indexed_files":1,"document_chunks":0,"document_files":0})"))
            .chunks_count,
        3);
}

// The document hit follows the other search hits: shortest float score, no null for a score
// that is not finite (the encoding fails instead), and a reader for its own form.
TEST(SearchRecords, DocumentHitEncodesLikeTheOtherHits) {
    // 0.62f is not exactly 0.62. Written as a double it would come out as 0.6200000047683716, so
    // the shortest text that gives back the same float is needed. A whole score keeps its decimal
    // point: 1.0, not 1. The chunk index 0 is written, while the absent page number has no key.
    const std::vector<std::pair<MCPDocumentSearchResult, std::string>> cases{
        {{"docs/a.pdf", "Install it.", "pdf", 3, 0, 0.62f},
         R"({"file":"docs/a.pdf","text":"Install it.","document_type":"pdf","page_number":3,"chunk_index":0,"score":0.62})"},
        {{"README.md", "x", "markdown", std::nullopt, 7, 1.0f},
         R"({"file":"README.md","text":"x","document_type":"markdown","chunk_index":7,"score":1.0})"},
    };
    for (const auto& [hit, json] : cases) {
        EXPECT_EQ(encode(hit), json);
        // Reads the expected text and not the encoder's output, so a fault in one direction cannot
        // cancel out one in the other.
        const auto back = MCPDocumentSearchResult::fromJson(oj::parse(json));
        EXPECT_EQ(back.file, hit.file);
        EXPECT_EQ(back.page_number, hit.page_number);
        EXPECT_EQ(back.chunk_index, hit.chunk_index);
        // Exact equality is right here, because the shortest float text leads back to the same
        // float.
        EXPECT_EQ(back.score, hit.score);
    }
    // JSON can express none of these three, so each has to fail in the encoding.
    for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        const MCPDocumentSearchResult hit{"a.md", "t", "markdown", std::nullopt, 0, bad};
        EXPECT_THROW(encode(hit), JSONEncodingError) << bad;
    }
    EXPECT_FALSE(
        MCPDocumentSearchResult::fromJson(
            oj::parse(R"({"file":"a","text":"t","document_type":"d","page_number":null,"chunk_index":1,"score":0.5})"))
            .page_number.has_value());
    // page_number is not in this list because it is optional; the check above reads it from a
    // null.
    for (const char* key : {"file", "text", "document_type", "chunk_index", "score"}) {
        // Parsed anew for each key, so exactly one member is missing at a time and the message can
        // be tied to it.
        oj j = oj::parse(cases[0].second);
        j.erase(key);
        try {
            MCPDocumentSearchResult::fromJson(j);
            ADD_FAILURE() << "read without " << key;
        } catch (const DecodingError& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}

TEST(ToolErrors, FixedTexts) {
    // Both halves are std::string, so the text is copied while the temporary error object still
    // exists. Keeping the pointer from what() would leave it dangling once the table is built. The
    // arguments of portUnavailable are the wanted port and then the first and last port of the
    // range; fileTooLarge takes the actual size before the limit.
    const std::vector<std::pair<std::string, std::string>> cases{
        {MCPError::portUnavailable(3333, 3333, 3382).what(),
         "Port 3333 and all ports in range 3333-3382 are unavailable."},
        {MCPError::noProjectSelected().what(), "No project is currently selected"},
        {MCPError::fileNotFound("").what(), "File not found: "},
        {MCPError::serverError("Listener start timeout").what(), "Server error: Listener start timeout"},
        {MCPFileError::fileTooLarge("a/b.txt", 12000000, 10000000).what(),
         "File too large: a/b.txt (12000000 bytes, max: 10000000)"},
        {MCPFileError::multipleMatches("").what(), ""},
        {MCPFileError::permissionDenied("../x").what(), "Permission denied: ../x"},
        {MCPFileError::directoryNotFound("d").what(), "Directory not found: d"},
        {MCPFileError::notADirectory("d").what(), "Not a directory: d"},
        {MCPFileError::writeError("disk").what(), "Write error: disk"},
        {MCPSymbolEditError::symbolNotFound("A/b", "x.py").what(), "Symbol 'A/b' not found in x.py"},
        {MCPSymbolEditError::invalidSymbolLocation("f").what(), "Invalid location for symbol 'f'"},
        {MCPSymbolEditError::invalidIdentifier("1x").what(), "Invalid identifier: '1x'"},
        {MCPMemoryError::memoryNotFound("My Notes").what(), "Memory not found: My Notes"},
        {MCPMemoryError::invalidName("...").what(), "Invalid memory name: ..."},
        {MCPMemoryError::folderRefused("/p/.velquarion is a symbolic link").what(),
         "Memory folder refused: /p/.velquarion is a symbolic link"},
        {MCPPatternSearchError::invalidPattern("(", "missing )").what(), "Invalid regex pattern '(': missing )"},
        {MCPPatternSearchError::pathNotFound("x").what(), "Path not found: x"},
        {MCPShellError::timeout().what(), "Command timed out"},
        {MCPShellError::workingDirectoryNotFound(".").what(), "Working directory not found: ."},
        {MCPProjectError::projectNotFound("p").what(), "Project not found: p"},
    };
    // These messages reach the caller as they stand, so the whole text is compared, with its
    // punctuation and quotes.
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
