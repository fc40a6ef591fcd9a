/*
 * Checks the plain data side of the LSP layer without starting a server: how messages and
 * parameters are written as JSON, how server answers are decoded, and how file URIs turn into
 * paths. Most tests walk a table of inputs and expected results, with a trace naming the row that
 * failed. Encoders are compared as exact text, so key order counts as well as content. Decoders
 * are held to two policies: single records throw LSPDecodeError on a wrong shape, while the list
 * of locations drops what it cannot read.
 */
#include <gtest/gtest.h>

#include "lsp/LspError.h"
#include "lsp/LspProtocol.h"
#include "support/TestSupport.h"

using namespace vq;

// Absent params leave the key out altogether, whereas an empty object is still sent as
// "params":{}. The two must stay distinct.
TEST(LSPProtocol, Envelopes) {
    EXPECT_EQ(makeLSPRequest(7, "shutdown", std::nullopt).dump(), R"({"jsonrpc":"2.0","id":7,"method":"shutdown"})");
    EXPECT_EQ(makeLSPNotification("exit", std::nullopt).dump(), R"({"jsonrpc":"2.0","method":"exit"})");
    EXPECT_EQ(makeLSPNotification("initialized", Json::object()).dump(),
              R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
}

TEST(LSPProtocol, MarkupContentForms) {
    struct Case {
        std::string json;
        std::optional<std::pair<std::string, std::string>> expect;  // kind, value; absent = error
    };
    // The language of a language/value pair is dropped and its value counts as markdown. Array
    // items are joined by a blank line, so "a" and "b" give "a\n\nb", and an item may lack the
    // language. An empty array is valid and gives empty markdown, but a bare string is accepted
    // only at the top level, not inside an array. The third row needs the j delimiter because its
    // text contains a parenthesis followed by a quote, which would end a plain raw string.
    const std::vector<Case> cases = {
        {R"("plain")", std::make_pair("plaintext", "plain")},
        {R"({"kind":"markdown","value":"**x**"})", std::make_pair("markdown", "**x**")},
        {R"j({"language":"go","value":"func f()"})j", std::make_pair("markdown", "func f()")},
        {R"([{"language":"ts","value":"a"},{"value":"b"}])", std::make_pair("markdown", "a\n\nb")},
        {R"([])", std::make_pair("markdown", "")},
        {R"(42)", std::nullopt},
        {R"({"kind":"markdown"})", std::nullopt},
        {R"(["plain string"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expect) {
            auto m = decodeMarkupContent(Json::parse(c.json));
            EXPECT_EQ(m.kind, c.expect->first);
            EXPECT_EQ(m.value, c.expect->second);
        } else {
            try {
                decodeMarkupContent(Json::parse(c.json));
                // Reached only if decoding did not throw. FAIL returns from the whole test, so the
                // rows after this one are not run.
                FAIL();
            } catch (const LSPDecodeError& e) {
                EXPECT_STREQ(e.what(), "Cannot decode markup content");
            }
        }
    }
    // A null answer means there is nothing to show and gives an empty optional. An object without
    // contents is malformed and throws, as the next check shows.
    EXPECT_FALSE(decodeHoverResult(Json()));
    EXPECT_THROW(decodeHoverResult(
                     Json::parse(R"({"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}}})")),
                 LSPDecodeError);
    auto h = decodeHoverResult(Json::parse(R"({"contents":"x"})"));
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->range);
    // The end position lacks its character, and decodeLocation rejects the whole record.
    // parseLocations meets the same defect below and leaves the entry out instead.
    EXPECT_THROW(decodeLocation(
                     Json::parse(R"({"uri":"file:///a","range":{"start":{"line":0,"character":0},"end":{"line":1}}})")),
                 LSPDecodeError);
}

TEST(LSPProtocol, ParseLocations) {
    // The two ranges start on different lines, 1 and 9, so the start line alone tells which range
    // was picked.
    const std::string r1 = R"({"start":{"line":1,"character":2},"end":{"line":1,"character":5}})";
    const std::string r2 = R"({"start":{"line":9,"character":0},"end":{"line":9,"character":3}})";
    struct Case {
        std::string name;
        // nullopt stands for no result at all, while the text "null" is parsed into a JSON null.
        // Both must give an empty list.
        std::optional<std::string> json;
        std::vector<std::pair<std::string, int64_t>> expect;  // uri, start line
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, {}},
        {"null", "null", {}},
        {"one location", R"({"uri":"file:///a.ts","range":)" + r1 + "}", {{"file:///a.ts", 1}}},
        {"two links use the target selection range",
         R"([{"targetUri":"file:///b.ts","targetRange":)" + r1 + R"(,"targetSelectionRange":)" + r2 +
             R"(},{"targetUri":"file:///c.ts","targetSelectionRange":)" + r1 + "}]",
         {{"file:///b.ts", 9}, {"file:///c.ts", 1}}},
        {"junk in the middle is skipped",
         R"([{"uri":"file:///a.ts","range":)" + r1 + R"(},{"x":1},{"uri":"file:///d.ts","range":)" + r2 + "}]",
         {{"file:///a.ts", 1}, {"file:///d.ts", 9}}},
        {"range without end character",
         R"([{"uri":"file:///a.ts","range":{"start":{"line":0,"character":0},"end":{"line":0}}}])",
         {}},
        {"lone link object", R"({"targetUri":"file:///b.ts","targetSelectionRange":)" + r1 + "}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto locs = parseLocations(c.json ? std::optional<Json>(Json::parse(*c.json)) : std::nullopt);
        // Compared as a vector, so the server's order must survive, also when an entry between two
        // good ones is skipped.
        std::vector<std::pair<std::string, int64_t>> got;
        for (auto& l : locs) got.emplace_back(l.uri, l.range.start.line);
        EXPECT_EQ(got, c.expect);
    }
}

TEST(LSPProtocol, LocationRelativePath) {
    vqtest::TempDir tmp;
    const std::string spaced = (tmp / "my app").string();
    struct Case {
        std::string project;
        std::string uri;
        std::string expect;
    };
    // The spaced row builds its URI by hand: "/my app" is 7 characters, so cutting 7 leaves the
    // parent folder, to which the encoded name is added. "/work/application" begins with the same
    // letters as "/work/app", so a bare prefix comparison would wrongly put it inside the project.
    // Text that is no file URI, or has a broken escape such as %zz, comes back unchanged.
    const std::vector<Case> cases = {
        {"/work/app", "file:///work/app/src/main.go", "src/main.go"},
        {"/work/app", "file:///work/app/src/my%20file.go", "src/my file.go"},
        {"/work/app", "file:///work/app/src/a%23b%25c.go", "src/a#b%c.go"},
        {"/work/app/", "file:///work/app/src/main.go", "src/main.go"},
        {spaced, "file://" + spaced.substr(0, spaced.size() - 7) + "/my%20app/src/main.py", "src/main.py"},
        // Outside the project: the absolute path, never a look-alike inside the project.
        {"/work/app", "file:///elsewhere/lib/util.go", "/elsewhere/lib/util.go"},
        {"/work/app", "file:///work/application/x.go", "/work/application/x.go"},
        {"/work/app", "jdt://contents/x.class", "jdt://contents/x.class"},
        {"/work/app", "", ""},
        {"/work/app", "file:///work/app/bad%zzescape", "file:///work/app/bad%zzescape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((LSPLocation{c.uri, {}}.relativePath(c.project)), c.expect);
    }
    // Slashes stay as separators, while the blank, "#" and "%" are escaped. A raw "#" would start
    // a URI fragment and cut the path short.
    EXPECT_EQ(fileUriForPath("/work/my app/#1/100%.ts"), "file:///work/my%20app/%231/100%25.ts");
    // Only the round trip is fixed for "ü"; how it looks inside the URI is left open.
    EXPECT_EQ(pathFromFileUri(fileUriForPath("/a b/ü#%.py")), "/a b/ü#%.py");
}

TEST(LSPProtocol, InitializeRecords) {
    LSPInitializeParams p;
    p.processId = 42;
    p.rootUri = "file:///work/app";
    p.capabilities = LSPClientCapabilities::standard();
    p.workspaceFolders = std::vector<LSPWorkspaceFolder>{{"file:///work/app", "app"}};
    Json j = toJson(p);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The exact list rules out further keys and pins the order too: an object that sorted its keys
    // would put capabilities first.
    EXPECT_EQ(keys, (std::vector<std::string>{"processId", "rootUri", "capabilities", "workspaceFolders"}));
    EXPECT_EQ(
        j["capabilities"].dump(),
        R"({"textDocument":{"synchronization":{"dynamicRegistration":false,"willSave":false,"willSaveWaitUntil":false,"didSave":true},)"
        R"("definition":{"dynamicRegistration":false,"linkSupport":true},"references":{"dynamicRegistration":false},)"
        R"("hover":{"dynamicRegistration":false,"contentFormat":["markdown","plaintext"]},)"
        R"("documentSymbol":{"dynamicRegistration":false,"hierarchicalDocumentSymbolSupport":true}},)"
        R"("workspace":{"workspaceFolders":true,"symbol":{"dynamicRegistration":false}}})");
    // A false flag must be written out, not dropped as if it were a default.
    EXPECT_EQ(toJson(LSPReferenceContext{false}).dump(), R"({"includeDeclaration":false})");

    struct Case {
        std::string name;
        std::string json;
        bool ok;
    };
    // textDocumentSync may be a number or an object, and its save a boolean or an object; a string
    // is refused in both places. capabilities is required even when empty, and serverInfo needs a
    // name once it is present. Providers this client does not know must not make decoding fail.
    const std::vector<Case> cases = {
        {"sync kind", R"({"capabilities":{"textDocumentSync":2}})", true},
        {"sync options",
         R"({"capabilities":{"textDocumentSync":{"openClose":true,"change":2,"save":{"includeText":false}}}})", true},
        {"save as boolean", R"({"capabilities":{"textDocumentSync":{"save":true}}})", true},
        {"save as string", R"({"capabilities":{"textDocumentSync":{"save":"yes"}}})", false},
        {"sync as string", R"({"capabilities":{"textDocumentSync":"full"}})", false},
        {"no capabilities", R"({})", false},
        {"serverInfo without name", R"({"capabilities":{},"serverInfo":{"version":"1"}})", false},
        {"unknown providers",
         R"({"capabilities":{"completionProvider":{},"renameProvider":true},"serverInfo":{"name":"s"}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ok) {
            EXPECT_NO_THROW(decodeInitializeResult(Json::parse(c.json)));
        } else {
            EXPECT_THROW(decodeInitializeResult(Json::parse(c.json)), LSPDecodeError);
        }
    }
    auto sync = decodeTextDocumentSyncOptions(Json::parse(R"({"save":true})"));
    // std::get throws if the variant holds the other form, so this also checks that an object
    // became SyncOptions and, below, that a bare number stayed a number.
    EXPECT_TRUE(std::get<SyncOptions>(sync.value).save.has_value());
    EXPECT_EQ(std::get<int64_t>(decodeTextDocumentSyncOptions(Json(2)).value), 2);

    struct ProviderCase {
        std::string json;
        LSPProviderOptions::Kind kind;
        bool value;
        size_t options;
    };
    // An options object leaves value false, even though servers send one to announce support, so
    // callers must look at kind before value. The number 1 is neither boolean nor object: it
    // decodes to boolean false without throwing and is not taken as true.
    for (const auto& c :
         std::vector<ProviderCase>{{"true", LSPProviderOptions::Kind::boolean, true, 0},
                                   {"{}", LSPProviderOptions::Kind::options, false, 0},
                                   {R"({"workDoneProgress":true})", LSPProviderOptions::Kind::options, false, 1},
                                   {"1", LSPProviderOptions::Kind::boolean, false, 0}}) {
        SCOPED_TRACE(c.json);
        auto p2 = decodeProviderOptions(Json::parse(c.json));
        EXPECT_EQ(p2.kind, c.kind);
        EXPECT_EQ(p2.value, c.value);
        EXPECT_EQ(p2.options.size(), c.options);
    }
    auto withInfo =
        decodeInitializeResult(Json::parse(R"({"capabilities":{"hoverProvider":null},"serverInfo":{"name":"s"}})"));
    // An explicit null counts the same as a missing provider.
    EXPECT_FALSE(withInfo.capabilities.hoverProvider);
    ASSERT_TRUE(withInfo.serverInfo);
    EXPECT_FALSE(withInfo.serverInfo->version);
}

TEST(LSPProtocol, ErrorTexts) {
    struct Case {
        LSPError error;
        std::string text;
        // Tells only whether a suggestion exists; its wording is not checked.
        bool recovery;
    };
    const std::vector<Case> cases = {
        {LSPError::serverNotFound("/x"), "LSP server not found at: /x", true},
        {LSPError::serverNotAvailable("Python"), "LSP server not available for Python", true},
        {LSPError::unsupportedLanguage("Unknown"), "Language not supported: Unknown", false},
        {LSPError::processStartFailed("boom"), "Failed to start LSP server: boom", false},
        {LSPError::serverError(-32601, "Method not found"), "LSP server error (-32601): Method not found", false},
        {LSPError::serverShutdown(), "LSP server has shut down", false},
        {LSPError::timeout(), "LSP request timed out", true},
        {LSPError::connectionLost(), "Connection to LSP server lost", false},
        {LSPError::nodeNotFound(), "Node.js not found", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.what(), c.text);
        // There is no trace in this loop, so the message text is added to name the failing row.
        EXPECT_EQ(c.error.recoverySuggestion().has_value(), c.recovery) << c.text;
    }
}
