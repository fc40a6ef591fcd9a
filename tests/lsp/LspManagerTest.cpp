/*
 * Drives the server manager against a scripted fake language server and judges it from two sides:
 * what the manager returns, and what the fake wrote to its log. useFake registers the script as
 * the user's executable, ensureServer or a document request starts it, and the log then holds the
 * received messages and the process ids. Environment variables steer the fake; a child gets them
 * when it starts, so they must be set before that. User choices go to a settings file, so the
 * fixture clears .velquarion before and after each test.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <thread>

#include "LspTestSupport.h"
#include "core/settings/AppSettings.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspServerManager.h"

using namespace vq;
namespace fs = std::filesystem;
using lsptest::messagesWithMethod;

namespace {

// A manager whose servers are the scripted fake, chosen as the user's own executable.
class LSPManager : public testing::Test {
protected:
    vqtest::TempDir project;
    // The log lives outside the project, which then holds nothing but the files a test writes.
    vqtest::TempDir scratch;
    fs::path log = scratch / "messages.jsonl";
    std::unique_ptr<LSPServerManager> manager;

    void SetUp() override {
        fs::remove_all(velquarionHome());
        ::setenv("FAKE_LSP_LOG", log.c_str(), 1);
        // Created after the folder is cleared, so no choice saved by an earlier test can be picked
        // up.
        manager = std::make_unique<LSPServerManager>(project.path().string());
    }
    void TearDown() override {
        // Destroying the manager stops its servers, so it goes first, while the folder and the
        // variables they were started with are still in place. The variables belong to the whole
        // process, and a leftover FAKE_LSP_INIT would break the next test.
        manager.reset();
        fs::remove_all(velquarionHome());
        for (const char* v : {"FAKE_LSP_LOG", "FAKE_LSP_INIT", "FAKE_LSP_INIT_DELAY_MS"}) ::unsetenv(v);
    }
    static fs::path velquarionHome() { return fs::path(::getenv("HOME")) / ".velquarion"; }
    // Saves the choice only; no process starts until a server is asked for.
    void useFake(ProgrammingLanguage language) {
        manager->setUserConfig(language, LSPInstallMethod::customPath, lsptest::fakeServerScript());
    }
    // Lists every start recorded in the log, including servers that have ended since, so its size
    // is the number of starts and not of running servers.
    std::vector<int> startedPids() {
        std::vector<int> pids;
        for (auto& m : lsptest::readLog(log)) {
            if (m.contains("startedPid")) pids.push_back(m["startedPid"].get<int>());
        }
        return pids;
    }
    // Signal 0 delivers nothing and only tests whether the process exists. A child that has exited
    // but was not waited for still exists, so this is true only once it has been reaped as well.
    static bool gone(int pid) { return ::kill(pid, 0) != 0; }
};

}  // namespace

TEST_F(LSPManager, DefinitionSendsEachDocumentOnceWithZeroBasedPositions) {
    useFake(ProgrammingLanguage::go);
    project.write("cmd/main.go", "package main\n");
    EXPECT_TRUE(manager->definition("cmd/main.go", 1, 1).empty());
    EXPECT_TRUE(manager->definition("cmd/main.go", 10, 5).empty());
    EXPECT_FALSE(manager->hover("cmd/main.go", 2, 3));
    auto opens = messagesWithMethod(log, "textDocument/didOpen");
    // Three requests for the same file lead to one didOpen; the later ones find the document
    // already open.
    ASSERT_EQ(opens.size(), 1u);
    const Json& item = opens[0]["params"]["textDocument"];
    EXPECT_EQ(item["uri"], fileUriForPath(project.path().string() + "/cmd/main.go"));
    EXPECT_EQ(item["languageId"], "go");
    EXPECT_EQ(item["version"], 1);
    EXPECT_EQ(item["text"], "package main\n");
    auto defs = messagesWithMethod(log, "textDocument/definition");
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0]["params"]["position"], (Json{{"line", 0}, {"character", 0}}));
    EXPECT_EQ(defs[1]["params"]["position"], (Json{{"line", 9}, {"character", 4}}));
    EXPECT_EQ(messagesWithMethod(log, "textDocument/hover")[0]["params"]["position"],
              (Json{{"line", 1}, {"character", 2}}));
    EXPECT_EQ(manager->openDocumentCount(), 1u);
}

TEST_F(LSPManager, RefusedDocuments) {
    useFake(ProgrammingLanguage::go);
    vqtest::TempDir outside;
    outside.write("secret.go", "package secret\n");
    // The path linked/secret.go looks as if it were inside the project, so it can be refused only
    // after the link is resolved.
    fs::create_directory_symlink(outside.path(), project / "linked");
    project.write("ok.go", "package ok\n");
    // In UTF-8 the byte 0xE9 starts a sequence of three bytes, and the newline after it breaks
    // that sequence.
    project.write("latin1.go", std::string("package \xe9\n"));
    struct Case {
        std::string path;
        std::string error;
    };
    // notes.txt and ../escape.go are never written, so their errors show the order of the checks:
    // first the language from the name, then the place of the path, and the reading of the file
    // after both.
    const std::vector<Case> cases = {
        {"notes.txt", "LSP server not available for Unknown"},
        {"../escape.go", "Path is outside the project: ../escape.go"},
        {"linked/secret.go", "Path is outside the project: linked/secret.go"},
        {"latin1.go", "File is not valid UTF-8: latin1.go"},
        {"missing.go", "Cannot read file: missing.go"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            manager->definition(c.path, 1, 1);
            FAIL() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // A refused file must neither reach the server nor count as open, and the accepted request
    // that follows shows that the manager still works.
    EXPECT_TRUE(messagesWithMethod(log, "textDocument/didOpen").empty());
    EXPECT_EQ(manager->openDocumentCount(), 0u);
    manager->definition("ok.go", 1, 1);
    // The definition call waits for its answer, so the didOpen sent before it is already in the
    // log.
    EXPECT_EQ(messagesWithMethod(log, "textDocument/didOpen").size(), 1u);
}

TEST_F(LSPManager, ConcurrentCallersShareOneStart) {
    useFake(ProgrammingLanguage::go);
    ::setenv("FAKE_LSP_INIT_DELAY_MS", "400", 1);
    std::vector<std::future<std::shared_ptr<LSPClient>>> calls;
    // The async policy matters: a deferred call would not run until get(), and the starts would
    // not overlap.
    calls.push_back(std::async(std::launch::async, [&] { return manager->ensureServer(ProgrammingLanguage::go); }));
    // Waits until the first start is under way. The delay of 400 ms then keeps it open while three
    // more callers arrive, which is the overlap this test is about.
    ASSERT_TRUE(lsptest::eventually(
        [&] { return manager->statusDetails()["Go"] == lsptest::fakeServerScript() + " - starting..."; }));
    EXPECT_TRUE(manager->availableLanguages().size() >= 1u);
    for (int i = 0; i < 3; ++i) {
        calls.push_back(std::async(std::launch::async, [&] { return manager->ensureServer(ProgrammingLanguage::go); }));
    }
    std::vector<std::shared_ptr<LSPClient>> clients;
    for (auto& c : calls) clients.push_back(c.get());
    for (auto& c : clients) {
        ASSERT_TRUE(c);
        EXPECT_EQ(c, clients.front());
    }
    // Equal pointers alone could hide a second process that was started and dropped, so the log
    // must show one initialize and one process id.
    EXPECT_EQ(messagesWithMethod(log, "initialize").size(), 1u);
    EXPECT_EQ(startedPids().size(), 1u);
    EXPECT_EQ(manager->initStatus(ProgrammingLanguage::go).state, LSPInitStatus::State::ready);
}

TEST_F(LSPManager, FailedInitializeLeavesNoServerRunning) {
    useFake(ProgrammingLanguage::go);
    ::setenv("FAKE_LSP_INIT", R"({"serverInfo":{"name":"broken"}})", 1);
    // The reply has no capabilities, which the protocol requires in an initialize result, so
    // decoding it fails although the process itself is running.
    EXPECT_THROW(manager->ensureServer(ProgrammingLanguage::go), LSPDecodeError);
    auto pids = startedPids();
    ASSERT_EQ(pids.size(), 1u);
    // The process was up when the reply was rejected, so the manager has to end it before the
    // exception reaches the caller.
    EXPECT_TRUE(gone(pids[0]));
    auto status = manager->initStatus(ProgrammingLanguage::go);
    EXPECT_EQ(status.state, LSPInitStatus::State::failed);
    EXPECT_EQ(manager->statusDetails()["Go"], lsptest::fakeServerScript() + " - failed: " + status.error.value_or("?"));
    // A failed status does not block the next try.
    ::unsetenv("FAKE_LSP_INIT");
    // The variable is gone by now, and the new process starts without it and answers normally.
    EXPECT_TRUE(manager->ensureServer(ProgrammingLanguage::go));
    EXPECT_EQ(manager->statusDetails()["Go"], lsptest::fakeServerScript() + " - connected");
}

TEST_F(LSPManager, DestroyingTheManagerStopsItsServers) {
    useFake(ProgrammingLanguage::go);
    useFake(ProgrammingLanguage::python);
    manager->ensureServer(ProgrammingLanguage::go);
    manager->ensureServer(ProgrammingLanguage::python);
    auto pids = startedPids();
    ASSERT_EQ(pids.size(), 2u);
    manager.reset();
    for (int pid : pids) EXPECT_TRUE(gone(pid));
    // The servers are asked to shut down through the protocol, not merely killed. The log outlives
    // the manager because the fixture owns its folder.
    EXPECT_EQ(messagesWithMethod(log, "shutdown").size(), 2u);
}

TEST_F(LSPManager, StopAllShutsDownOnlyConnectedServers) {
    useFake(ProgrammingLanguage::go);
    useFake(ProgrammingLanguage::python);
    auto go = manager->ensureServer(ProgrammingLanguage::go);
    auto py = manager->ensureServer(ProgrammingLanguage::python);
    // The fake leaves without answering, so the waiting request fails with an error instead of
    // hanging.
    EXPECT_THROW(py->sendRequest("test/exit", Json{{"code", 0}}), LSPError);
    // The failed request and the change of the connection flag need not happen at the same moment,
    // so the flag is polled.
    ASSERT_TRUE(lsptest::eventually([&] { return !py->isConnected(); }));
    project.write("a.go", "package a\n");
    // Opens a document, so that the count of 0 after stopAll shows a real reset.
    manager->definition("a.go", 1, 1);
    manager->stopAll();
    // The one shutdown is for go; the Python server has already left and is not asked.
    EXPECT_EQ(messagesWithMethod(log, "shutdown").size(), 1u);
    EXPECT_FALSE(go->isConnected());
    EXPECT_EQ(manager->openDocumentCount(), 0u);
    EXPECT_EQ(manager->initStatus(ProgrammingLanguage::go).state, LSPInitStatus::State::notStarted);
}

TEST_F(LSPManager, StatusFollowsTheServer) {
    useFake(ProgrammingLanguage::go);
    const std::string exe = lsptest::fakeServerScript();
    EXPECT_EQ(manager->statusDetails()["Go"], exe + " - available");
    auto client = manager->ensureServer(ProgrammingLanguage::go);
    EXPECT_EQ(manager->statusDetails()["Go"], exe + " - connected");
    EXPECT_TRUE(manager->languageStatus(ProgrammingLanguage::go).isConnected);
    // An install command is offered only for a server that is missing.
    EXPECT_FALSE(manager->languageStatus(ProgrammingLanguage::go).installCommand);
    EXPECT_THROW(client->sendRequest("test/exit", Json{{"code", 1}}), LSPError);
    ASSERT_TRUE(lsptest::eventually([&] { return !client->isConnected(); }));
    // The executable is still there, so a server that has left counts as available again and not
    // as failed.
    EXPECT_EQ(manager->statusDetails()["Go"], exe + " - available");
    // The next request starts a fresh server in place of the one that left.
    auto again = manager->ensureServer(ProgrammingLanguage::go);
    // The test still holds the old client, so the new one cannot have the same address and the
    // comparison is reliable.
    EXPECT_NE(again, client);
    EXPECT_TRUE(again->isConnected());
}

TEST_F(LSPManager, NotInstalledLanguage) {
    // A user path that is not executable is ignored; kotlin has no server on this machine.
    project.write("plain-file", "#!/bin/sh\n");
    manager->setUserConfig(ProgrammingLanguage::kotlin, LSPInstallMethod::customPath,
                           (project / "plain-file").string());
    auto cfg = manager->serverConfiguration(ProgrammingLanguage::kotlin);
    ASSERT_TRUE(cfg);
    if (whichExecutable("kotlin-language-server")) GTEST_SKIP() << "kotlin-language-server is installed here";
    // When nothing is found the configuration still exists and holds the bare program name, so the
    // status has something to show.
    EXPECT_EQ(cfg->executable, "kotlin-language-server");
    EXPECT_EQ(manager->statusDetails()["Kotlin"], "kotlin-language-server - not installed");
    auto st = manager->languageStatus(ProgrammingLanguage::kotlin);
    EXPECT_FALSE(st.isInstalled);
    EXPECT_EQ(st.serverName, "kotlin-language-server");
    ASSERT_TRUE(st.installCommand);
    // Only the first line is compared; without a newline, find gives npos and substr returns the
    // whole text.
    EXPECT_EQ(st.installCommand->substr(0, st.installCommand->find('\n')),
              "mkdir -p ~/.velquarion/lsp-servers/kotlin && cd ~/.velquarion/lsp-servers/kotlin && "
              "curl -fLO https://github.com/fwcd/kotlin-language-server/releases/latest/download/server.zip && unzip "
              "-o server.zip");
    EXPECT_EQ(manager->languageStatus(ProgrammingLanguage::unknown).serverName, "Unknown");
    project.write("Main.kt", "fun main() {}\n");
    try {
        manager->definition("Main.kt", 1, 1);
        FAIL();
    } catch (const LSPError& e) {
        EXPECT_STREQ(e.what(), "LSP server not available for Kotlin");
    }
    // The error thrown to the caller is also kept in the status, so it can be shown later.
    EXPECT_EQ(manager->initStatus(ProgrammingLanguage::kotlin).error, "LSP server not available for Kotlin");
}

TEST_F(LSPManager, JavaScriptIsServedByTheTypeScriptServer) {
    useFake(ProgrammingLanguage::typescript);
    // Only typescript was configured; the lookup for javascript leads to the same choice.
    EXPECT_EQ(manager->serverConfiguration(ProgrammingLanguage::javascript)->executable, lsptest::fakeServerScript());
    EXPECT_EQ(manager->serverConfiguration(ProgrammingLanguage::javascript)->arguments,
              (std::vector<std::string>{"--stdio"}));
    project.write("web/app.js", "console.log(1)\n");
    manager->definition("web/app.js", 1, 1);
    auto opens = messagesWithMethod(log, "textDocument/didOpen");
    ASSERT_EQ(opens.size(), 1u);
    // The language id follows the file and not the server, so a .js file is announced as
    // javascript.
    EXPECT_EQ(opens[0]["params"]["textDocument"]["languageId"], "javascript");
    // The settings file carries the choice under typescript only.
    auto settings = AppSettings::load();
    EXPECT_EQ(settings.lspServers.count("typescript"), 1u);
    EXPECT_EQ(settings.lspServers.count("javascript"), 0u);
}

TEST_F(LSPManager, ResetStopsTheServerAndForgetsTheChoice) {
    useFake(ProgrammingLanguage::go);
    auto client = manager->ensureServer(ProgrammingLanguage::go);
    manager->setUserConfig(ProgrammingLanguage::go, LSPInstallMethod::customPath, std::string("/usr/bin/true"));
    EXPECT_TRUE(client->isConnected()) << "a new choice waits for the next start";
    manager->resetUserConfig(ProgrammingLanguage::go);
    // Saving a choice leaves the running server alone, but a reset stops it at once.
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(manager->initStatus(ProgrammingLanguage::go).state, LSPInitStatus::State::notStarted);
    // The machine may have a Go server of its own, so the test can say only what the executable is
    // not.
    EXPECT_NE(manager->serverConfiguration(ProgrammingLanguage::go)->executable, lsptest::fakeServerScript());
    EXPECT_EQ(AppSettings::load().lspServers.count("go"), 0u);
}

TEST_F(LSPManager, WorkspaceIndexing) {
    useFake(ProgrammingLanguage::typescript);
    for (int i = 0; i < 120; ++i)
        project.write("src/f" + std::to_string(i) + ".ts", "export const x" + std::to_string(i) + " = 1;\n");
    // This file is counted too, since extensions are compared without regard to case.
    project.write("src/Upper.TS", "export const u = 1;\n");
    // The byte 0xFF never occurs in UTF-8, so this file is skipped without ending the run.
    project.write("src/bad.ts", std::string("const s = '\xff';\n"));
    project.write("node_modules/lib/index.ts", "x\n");
    project.write("vendor/v.ts", "x\n");
    project.write(".github/h.ts", "x\n");
    project.write("src/readme.md", "x\n");
    project.write("opened.ts", "x\n");
    // Opened before indexing, so it is part of the count but must not be sent a second time.
    manager->definition("opened.ts", 1, 1);
    testing::internal::CaptureStderr();
    manager->indexWorkspace(ProgrammingLanguage::typescript);
    const std::string out = testing::internal::GetCapturedStderr();
    // 122 is made up of the 120 numbered files, Upper.TS and opened.ts. The broken file, the
    // Markdown file and the three in skipped folders are left out.
    EXPECT_NE(out.find("[LSP] LSP workspace indexed for TypeScript: 122 files open"), std::string::npos) << out;
    // Notifications reach the fake's log a moment after they are written.
    ASSERT_TRUE(lsptest::eventually([&] { return messagesWithMethod(log, "textDocument/didOpen").size() >= 122u; }));
    auto opens = messagesWithMethod(log, "textDocument/didOpen");
    // The wait above ends at 122 or more, so this exact check is what catches extra messages.
    EXPECT_EQ(opens.size(), 122u);
    std::set<std::string> uris;
    for (auto& m : opens) uris.insert(m["params"]["textDocument"]["uri"].get<std::string>());
    EXPECT_EQ(uris.size(), 122u) << "a document went out twice";
    for (const auto& u : uris) {
        EXPECT_EQ(u.find("node_modules"), std::string::npos);
        EXPECT_EQ(u.find("vendor"), std::string::npos);
        EXPECT_EQ(u.find(".github"), std::string::npos);
    }
    manager->indexWorkspace(ProgrammingLanguage::typescript);
    manager->definition("opened.ts", 1, 1);  // a request after the second run: everything before it is logged
    EXPECT_EQ(messagesWithMethod(log, "textDocument/didOpen").size(), 122u);
}

TEST_F(LSPManager, WorkspaceIndexingStopsAt500Files) {
    useFake(ProgrammingLanguage::python);
    for (int i = 0; i < 800; ++i) project.write("pkg/m" + std::to_string(i) + ".py", "x = 1\n");
    testing::internal::CaptureStderr();
    manager->indexWorkspace(ProgrammingLanguage::python);
    // Ends the first capture, since a second one cannot begin while it is active.
    testing::internal::GetCapturedStderr();
    // Of the 800 files, 500 are opened and the rest are left out without an error.
    EXPECT_EQ(manager->openDocumentCount(), 500u);
    ASSERT_TRUE(lsptest::eventually([&] { return messagesWithMethod(log, "textDocument/didOpen").size() == 500u; }));
    testing::internal::CaptureStderr();
    // Without a known language there is nothing to index, and the call returns without printing a
    // line.
    manager->indexWorkspace(ProgrammingLanguage::unknown);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
