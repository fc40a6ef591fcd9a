/*
 * Exercises the language-server client at three levels: bytes fed straight into its frame reader,
 * whole sessions with a fake server in a child process, and launch commands that are only worked
 * out or fail to start. In a session the test's request tells the fake what to write back, and the
 * fake records the messages it receives in a log file. The tests then check the client's result or
 * error, and the log for what crossed the pipe. Request ids count from 1 for each client, so
 * canned replies carry fixed ids and depend on the order of the calls before them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "LspTestSupport.h"
#include "lsp/LspClient.h"
#include "lsp/LspDiscovery.h"

using namespace vq;
using lsptest::fakeConfig;
using lsptest::frame;
using lsptest::readLog;

namespace {

// The chunks are appended one by one and the reader is drained after each. expectLeft counts the
// bytes that stay buffered once nothing more can be taken out.
struct FramingCase {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> expectBodies;
    size_t expectLeft;
};

}  // namespace

TEST(LSPFrameReader, Framing) {
    // The é takes two bytes, so b is 16 characters but 17 bytes long; a length counted in
    // characters would cut its last byte off.
    const std::string a = R"({"id":1})", b = R"({"id":2,"x":"é"})";
    // A message stays in the buffer, header included, until its body is complete: the partial
    // third leaves 22 bytes of header and 5 of body, hence 27. Where the length is missing or
    // unusable, the reader cannot tell where the body ends, yet the frame in the next chunk must
    // still come out whole with nothing left over.
    const std::vector<FramingCase> cases = {
        {"header split across chunks", {"Content-Le", "ngth: 8\r", "\n\r\n" + a}, {a}, 0},
        {"body in several chunks", {"Content-Length: 8\r\n\r\n{\"i", "d\":", "1}"}, {a}, 0},
        {"two messages and a partial third", {frame(a) + frame(b) + "Content-Length: 30\r\n\r\n{\"id\""}, {a, b}, 27},
        {"lower-case name, tab, after Content-Type",
         {"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\ncontent-length:\t8\r\n\r\n" + a},
         {a},
         0},
        {"plus sign", {"Content-Length: +8\r\n\r\n" + a}, {a}, 0},
        {"header without length is dropped, the next message is read",
         {"Content-Type: text/plain\r\n\r\n{\"junk\":1}", frame(b)},
         {b},
         0},
        {"negative length is dropped", {"Content-Length: -5\r\n\r\n" + a, frame(b)}, {b}, 0},
        {"absurd length is dropped", {"Content-Length: 99999999999\r\n\r\n" + a, frame(b)}, {b}, 0},
        {"non-numeric length is dropped", {"Content-Length: 12abc\r\n\r\n" + a, frame(b)}, {b}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LSPFrameReader reader;
        std::vector<std::string> got;
        testing::internal::CaptureStderr();
        for (const auto& chunk : c.chunks) {
            reader.append(chunk.data(), chunk.size());
            while (auto body = reader.next()) got.push_back(*body);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.expectBodies);
        EXPECT_EQ(reader.buffered(), c.expectLeft);
    }
}

TEST(LSPFrameReader, HeaderThatNeverEndsIsDroppedNotHoarded) {
    LSPFrameReader reader;
    // No blank line ever ends this header, so without a limit the buffer would grow for as long as
    // bytes came in. Ten bytes over the limit is enough to have it emptied.
    std::string junk(LSPFrameReader::kMaxHeaderBytes + 10, 'x');
    testing::internal::CaptureStderr();
    reader.append(junk.data(), junk.size());
    EXPECT_FALSE(reader.next());
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reader.buffered(), 0u);
    EXPECT_NE(out.find("[LSPClient] Dropping"), std::string::npos) << out;
}

// Gives each test its own directory, message log and, through started, a client with a running
// fake server.
class LSPFakeServer : public testing::Test {
protected:
    vqtest::TempDir dir;
    // Built from dir, so it has to be declared after it.
    std::filesystem::path log = dir / "messages.jsonl";

    // env reaches the fake server through its configuration and switches on special behaviour,
    // such as an error reply to shutdown. No initialize request is sent, so the test's first
    // request gets id 1.
    std::shared_ptr<LSPClient> started(std::map<std::string, std::string> env = {}) {
        auto c = std::make_shared<LSPClient>(fakeConfig(log, std::move(env)), dir.path().string());
        c->start();
        return c;
    }
    // Raw bytes the fake server writes back in reply to one request.
    static Json raw(std::vector<std::string> chunks, int delayMs = 0) {
        return Json{{"chunks", chunks}, {"delayMs", delayMs}};
    }
};

TEST_F(LSPFakeServer, IdsCountOnAcrossRestarts) {
    auto c = started();
    c->sendRequest("test/echo", Json{{"a", 1}});
    c->sendRequest("test/echo", Json{{"a", 2}});
    c->stop();
    EXPECT_FALSE(c->isConnected());
    // The same client object is started again with a new child. Its id counter carries over, and
    // the messages to both children end up in one log.
    c->start();
    c->sendRequest("test/echo", Json{{"a", 3}});
    c->stop();
    std::vector<int64_t> ids;
    for (auto& m : lsptest::messagesWithMethod(log, "test/echo")) ids.push_back(m["id"].get<int64_t>());
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 4}));  // 3 was the first "shutdown"
    auto shutdowns = lsptest::messagesWithMethod(log, "shutdown");
    ASSERT_EQ(shutdowns.size(), 2u);
    // The key must be absent, not null: JSON-RPC allows only an object or array for params.
    EXPECT_FALSE(shutdowns[0].contains("params"));
    EXPECT_EQ(lsptest::messagesWithMethod(log, "exit").size(), 2u);
}

TEST_F(LSPFakeServer, ResultsAndErrors) {
    auto c = started();
    struct Case {
        std::string name;
        // The call is stored, not made, so that requests go out in the loop's order and match the
        // ids written into the replies. The two error cases use up ids 4 and 5, which is why the
        // last reply carries 6.
        std::function<Json()> call;
        std::optional<Json> result;
        std::optional<std::string> error;
    };
    // Ids: each call is one request, numbered from 1 in the order below.
    const std::vector<Case> cases = {
        {"null result",
         [&] { return c->sendRequest("test/raw", raw({frame(R"({"jsonrpc":"2.0","id":1,"result":null})")})); },
         Json(),
         {}},
        {"string result",
         [&] { return c->sendRequest("test/raw", raw({frame(R"({"jsonrpc":"2.0","id":2,"result":"abc"})")})); },
         Json("abc"),
         {}},
        {"number result",
         [&] { return c->sendRequest("test/raw", raw({frame(R"({"id":3,"result":42})")})); },
         Json(42),
         {}},
        {"error reply",
         [&] {
             return c->sendRequest("test/error", Json{{"code", -32601}, {"message", "Unhandled method"}});
         },
         {},
         "LSP server error (-32601): Unhandled method"},
        {"error without members",
         [&] { return c->sendRequest("test/error", Json::object()); },
         {},
         "LSP server error (-1): Unknown error"},
        {"reply without result",
         [&] { return c->sendRequest("test/raw", raw({frame(R"({"id":6})")})); },
         {},
         "Invalid LSP response: reply without result"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        try {
            Json r = k.call();
            ASSERT_TRUE(k.result.has_value()) << r.dump();
            EXPECT_EQ(r, *k.result);
        } catch (const LSPError& e) {
            ASSERT_TRUE(k.error.has_value()) << e.what();
            EXPECT_EQ(std::string(e.what()), *k.error);
        }
    }
}

TEST_F(LSPFakeServer, SplitHeadersAndTwoMessagesInOneReadOverThePipe) {
    auto c = started();
    c->setRequestTimeout(std::chrono::seconds(10));
    // Request 1 is answered by a reply whose header arrives in three writes.
    const std::string r1 = R"({"jsonrpc":"2.0","id":1,"result":{"ok":1}})";
    std::string f1 = frame(r1);
    EXPECT_EQ(c->sendRequest("test/raw", raw({f1.substr(0, 7), f1.substr(7, 14), f1.substr(21)}, 30)),
              Json({{"ok", 1}}));
    // Request 3 makes the server answer request 2 and 3 in one write; 2 waits meanwhile.
    auto second = std::async(std::launch::async, [&] { return c->sendRequest("test/silent", std::nullopt); });
    // The server has seen the silent request by now, so it holds id 2 and the next request is sure
    // to get 3.
    ASSERT_TRUE(lsptest::eventually([&] { return lsptest::messagesWithMethod(log, "test/silent").size() == 1; }));
    const std::string both = frame(R"({"id":2,"result":"two"})") + frame(R"({"id":3,"result":"three"})");
    EXPECT_EQ(c->sendRequest("test/raw", raw({both})), Json("three"));
    EXPECT_EQ(second.get(), Json("two"));
}

TEST_F(LSPFakeServer, ServerRequestsAreAnsweredAndNeverTakenForReplies) {
    auto c = started();
    // The server's own request carries id 1, the same id as our pending request: it must be
    // answered (method not found), and our request must still get its real reply.
    const std::string srvReq = R"({"jsonrpc":"2.0","id":1,"method":"custom/ask","params":{}})";
    const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":"real"})";
    EXPECT_EQ(c->sendRequest(
                  "test/raw",
                  raw({frame(srvReq),
                       frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"hi"}})"),
                       frame(reply)},
                      50)),
              Json("real"));
    // The reply can return before the fake has logged the client's answer, so the log is polled.
    ASSERT_TRUE(lsptest::eventually([&] {
        for (auto& m : readLog(log)) {
            if (m.contains("error") && m["id"] == 1) return true;
        }
        return false;
    }));
    for (auto& m : readLog(log)) {
        if (m.contains("error")) {
            EXPECT_EQ(m["error"]["code"], -32601);
        }
    }

    struct Case {
        std::string method;
        Json params;
        Json expect;  // the answer the server receives (result or error code)
    };
    // A server that asks for configuration expects one entry per item: two items give two nulls.
    // Registering a capability and creating a progress token are merely acknowledged with null,
    // while an unknown method is refused.
    const std::vector<Case> cases = {
        {"custom/unknown", Json::object(), Json{{"error", -32601}}},
        {"workspace/configuration", Json{{"items", Json::array({Json::object(), Json::object()})}},
         Json{{"result", Json::array({nullptr, nullptr})}}},
        {"client/registerCapability", Json{{"registrations", Json::array()}}, Json{{"result", nullptr}}},
        {"window/workDoneProgress/create", Json{{"token", "t"}}, Json{{"result", nullptr}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method);
        // The fake sends this request to the client and hands the client's answer back as the
        // result.
        Json answer = c->sendRequest("test/serverRequest", Json{{"method", k.method}, {"params", k.params}});
        EXPECT_EQ(answer["id"], "srv-1");
        if (k.expect.contains("error")) {
            EXPECT_EQ(answer["error"]["code"], k.expect["error"]);
        } else {
            EXPECT_EQ(answer["result"], k.expect["result"]);
        }
    }
}

TEST_F(LSPFakeServer, BadContentLengthDoesNotStallTheStream) {
    auto c = started();
    c->setRequestTimeout(std::chrono::seconds(10));
    testing::internal::CaptureStderr();
    // The first header has no length, so its body is dropped even though it looks like a reply to
    // id 1; the request has to stay pending until the second frame.
    Json r = c->sendRequest("test/raw", raw({"Content-Type: text/plain\r\n\r\n{\"id\":1,\"result\":\"lost\"}",
                                             frame(R"({"id":1,"result":"found"})")},
                                            100));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, Json("found"));
    EXPECT_NE(out.find("[LSPClient] Dropping"), std::string::npos) << out;
}

TEST_F(LSPFakeServer, TimeOutAndLateReplyIgnored) {
    auto c = started();
    c->setRequestTimeout(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    try {
        c->sendRequest("test/silent", std::nullopt);
        FAIL() << "no time-out";
    } catch (const LSPError& e) {
        EXPECT_EQ(e.kind(), LSPError::Kind::timeout);
        EXPECT_STREQ(e.what(), "LSP request timed out");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    c->setRequestTimeout(std::chrono::seconds(10));
    // The late reply for id 1 arrives first and is ignored; id 2 gets its own.
    EXPECT_EQ(
        c->sendRequest("test/raw", raw({frame(R"({"id":1,"result":"late"})") + frame(R"({"id":2,"result":"mine"})")})),
        Json("mine"));
}

TEST_F(LSPFakeServer, ChildExitFailsPendingRequestsWithConnectionLost) {
    auto c = started();
    auto p1 = std::async(std::launch::async, [&] { return c->sendRequest("test/silent", std::nullopt); });
    auto p2 = std::async(std::launch::async, [&] { return c->sendRequest("test/silent", std::nullopt); });
    // Both requests must be pending before the child is told to exit; otherwise one could fail on
    // sending and prove nothing about waiting requests.
    ASSERT_TRUE(lsptest::eventually([&] { return lsptest::messagesWithMethod(log, "test/silent").size() == 2; }));
    EXPECT_THROW(c->sendRequest("test/exit", Json{{"code", 3}}), LSPError);
    for (auto* f : {&p1, &p2}) {
        try {
            f->get();
            FAIL() << "request survived the exit";
        } catch (const LSPError& e) {
            EXPECT_EQ(e.kind(), LSPError::Kind::connectionLost);
        }
    }
    EXPECT_FALSE(c->isConnected());
    try {
        c->sendRequest("test/echo", Json::object());
        FAIL();
    } catch (const LSPError& e) {
        EXPECT_EQ(e.kind(), LSPError::Kind::connectionLost);
    }
    c->stop();  // not connected: sends nothing
    EXPECT_TRUE(lsptest::messagesWithMethod(log, "shutdown").empty());
}

TEST_F(LSPFakeServer, CloseFailsPendingWithServerShutdownAndReapsTheChild) {
    auto c = started();
    const pid_t pid = c->pid();
    auto p = std::async(std::launch::async, [&] { return c->sendRequest("test/silent", std::nullopt); });
    ASSERT_TRUE(lsptest::eventually([&] { return lsptest::messagesWithMethod(log, "test/silent").size() == 1; }));
    c->close();
    try {
        p.get();
        FAIL();
    } catch (const LSPError& e) {
        // A deliberate close is told apart from a child that ended by itself, which gives
        // connectionLost.
        EXPECT_EQ(e.kind(), LSPError::Kind::serverShutdown);
    }
    // Signal 0 sends nothing and only asks whether the process exists. It succeeds for a zombie
    // too, so a failure here shows that the child was reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "child still around";
}

TEST_F(LSPFakeServer, StopAfterFailedShutdownSendsNoExitButEndsTheServer) {
    auto c = started({{"FAKE_LSP_SHUTDOWN", "error"}});
    const pid_t pid = c->pid();
    c->stop();
    EXPECT_EQ(lsptest::messagesWithMethod(log, "shutdown").size(), 1u);
    // The fake answered shutdown with an error, so the client skips exit and has to end the
    // process another way before stop returns.
    EXPECT_TRUE(lsptest::messagesWithMethod(log, "exit").empty());
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(LSPFakeServer, DestroyingTheClientEndsTheServer) {
    pid_t pid = 0;
    {
        // c is the only owner, so the closing brace destroys the client; the test calls neither
        // stop nor close first.
        auto c = started();
        pid = c->pid();
        // With 0 the kill below would address the test's own process group and succeed.
        ASSERT_GT(pid, 0);
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(LSPFakeServer, StderrGoesToTheLog) {
    testing::internal::CaptureStderr();
    {
        auto c = started({{"FAKE_LSP_STDERR", "warming up\n"}});
        c->sendRequest("test/echo", Json::object());
        // The condition is never true, so this simply waits 200 ms for the child's line to come
        // through; the result is not needed.
        lsptest::eventually([] { return false; }, std::chrono::milliseconds(200));
    }
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[LSP stderr] warming up"), std::string::npos) << out;
}

TEST_F(LSPFakeServer, InitializeHandshake) {
    vqtest::TempDir parent;
    // The space and the # must be escaped in the URI as %20 and %23, as a bare # would begin a
    // fragment; the folder's name is sent unescaped.
    const auto project = parent / "my app #1";
    std::filesystem::create_directories(project);
    struct Case {
        std::string name;
        std::string init;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"save as boolean",
         R"({"capabilities":{"textDocumentSync":{"openClose":true,"change":2,"save":true},"hoverProvider":true},"serverInfo":{"name":"x"}})",
         true},
        {"no capabilities", R"({"serverInfo":{"name":"x"}})", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The cases share the fixture's log; without this the second would find two initialize
        // messages.
        std::filesystem::remove(log);
        LSPClient c(fakeConfig(log, {{"FAKE_LSP_INIT", k.init}}), project.string());
        c.start();
        if (k.ok) {
            auto r = c.initialize();
            ASSERT_TRUE(c.serverCapabilities());
            ASSERT_TRUE(r.capabilities.textDocumentSync);
            auto& sync = std::get<SyncOptions>(r.capabilities.textDocumentSync->value);
            EXPECT_TRUE(sync.save.has_value());
            EXPECT_EQ(sync.change, 2);
        } else {
            // The reply arrives but lacks the required capabilities, so decoding fails and none
            // are stored.
            EXPECT_THROW(c.initialize(), LSPDecodeError);
            EXPECT_FALSE(c.serverCapabilities());
        }
        // The initialized message is a notification without a reply. The shutdown request that
        // stop sends follows it through the same pipe, so the log holds it once stop returns.
        c.stop();
        auto inits = lsptest::messagesWithMethod(log, "initialize");
        ASSERT_EQ(inits.size(), 1u);
        const Json& p = inits[0]["params"];
        const std::string uri = "file://" + parent.path().string() + "/my%20app%20%231";
        EXPECT_EQ(p["rootUri"], uri);
        EXPECT_EQ(p["workspaceFolders"], Json::array({Json{{"uri", uri}, {"name", "my app #1"}}}));
        EXPECT_FALSE(p.contains("initializationOptions"));
        EXPECT_EQ(p["processId"], ::getpid());
        EXPECT_EQ(p["capabilities"]["textDocument"]["synchronization"]["willSave"], false);
        auto initialized = lsptest::messagesWithMethod(log, "initialized");
        EXPECT_EQ(initialized.size(), k.ok ? 1u : 0u);
        if (k.ok) {
            EXPECT_EQ(initialized[0]["params"], Json::object());
        }
    }
}

TEST(LSPClientLaunch, ResolveAndStartFailures) {
    vqtest::TempDir dir;
    auto npx = whichExecutable("npx");
    struct Case {
        std::string name;
        std::string executable;
        std::vector<std::string> args;
        std::vector<std::string> ids;
        std::vector<std::string> expectArgs;
    };
    // npx is looked up on the real machine, so these cases run only where it is installed; the
    // failures further down do not need it.
    if (npx) {
        // --no keeps npx from installing a missing package and -- ends its own options. The
        // language ids choose the program after that, then come the arguments: pyright gets
        // --stdio though none was configured, and without ids the name becomes "unknown".
        const std::vector<Case> cases = {
            {"npx typescript",
             "npx",
             {"--stdio"},
             {"typescript", "typescriptreact"},
             {"--no", "--", "typescript-language-server", "--stdio"}},
            {"npx pyright gets --stdio", "npx", {}, {"python"}, {"--no", "--", "pyright-langserver", "--stdio"}},
            {"npx no ids", "npx", {}, {}, {"--no", "--", "unknown"}},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            LSPServerConfiguration cfg;
            cfg.executable = k.executable;
            cfg.arguments = k.args;
            cfg.languageIds = k.ids;
            LSPClient c(cfg, dir.path().string());
            auto [path, args] = c.resolveLaunchCommand();
            EXPECT_EQ(path, *npx);
            EXPECT_EQ(args, k.expectArgs);
        }
    }
    struct Failure {
        std::string executable;
        LSPError::Kind kind;
        std::string text;
    };
    dir.write("plain.txt", "not a program");
    // The first is a bare name, the other two are full paths, and the last of these exists but is
    // reported like a missing file. The message repeats the executable exactly as it was
    // configured.
    const std::vector<Failure> failures = {
        {"no-such-language-server-xyz", LSPError::Kind::serverNotFound,
         "LSP server not found at: no-such-language-server-xyz"},
        {(dir / "missing").string(), LSPError::Kind::serverNotFound,
         "LSP server not found at: " + (dir / "missing").string()},
        {(dir / "plain.txt").string(), LSPError::Kind::serverNotFound,
         "LSP server not found at: " + (dir / "plain.txt").string()},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.executable);
        LSPServerConfiguration cfg;
        cfg.executable = f.executable;
        LSPClient c(cfg, dir.path().string());
        try {
            c.start();
            FAIL();
        } catch (const LSPError& e) {
            EXPECT_EQ(e.kind(), f.kind);
            EXPECT_EQ(e.what(), f.text);
        }
        EXPECT_FALSE(c.isConnected());
    }
}
