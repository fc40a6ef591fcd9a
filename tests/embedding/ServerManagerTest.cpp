// The embedding-server manager with real processes: finding the program, start and stop, the
// automatic restart after the server is killed, shared concurrent starts, and the clean-up of
// stale servers that spares every process that is not an embedding server.

#include "EmbeddingTestSupport.h"
#include "core/model/EmbeddingModel.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "embedding/StaleProcesses.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

using namespace vqembedtest;
using vq::LlamaServerConfig;
using vq::LlamaServerManager;

namespace {

LlamaServerManager::Options testOptions(const vqtest::TempDir& dir, int port) {
    LlamaServerManager::Options o;
    o.executableDir = serverProgram().parent_path();
    o.resourceDir = dir / "no-resources";
    o.searchPath = false;
    o.port = port;
    o.autoRestartDelay = std::chrono::milliseconds(100);
    return o;
}

LlamaServerConfig configFor(int port) {
    LlamaServerConfig c;
    c.modelPath = "/nonexistent/qwen3.gguf";  // our server brings its own model
    c.port = port;
    return c;
}

void makeExecutable(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "w");
    std::fputs("#!/bin/sh\nexit 0\n", f);
    std::fclose(f);
    ::chmod(p.c_str(), 0755);
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

bool alive(int pid) {
    if (::kill(pid, 0) != 0) return false;
    std::string stat = vqtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && stat[close + 2] != 'Z';
}

// Stops the process and waits until every one of its threads has stopped. kill() only makes the
// stop pending: the kernel wakes one thread to take it, and that thread stops the others when it
// next runs. On a busy machine the server's other threads can go on answering for a while, so a
// "hung" server could still pass a health check made right after the kill.
bool stopAndWaitUntilStopped(vqtest::ChildProcess& child) {
    child.kill(SIGSTOP);
    const std::filesystem::path tasks = "/proc/" + std::to_string(child.pid()) + "/task";
    return waitFor([&] {
        std::error_code ec;
        int threads = 0;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            const std::string stat = vqtest::readFile(task.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T') return false;
            ++threads;
        }
        return !ec && threads > 0;
    });
}

}  // namespace

TEST(ServerManager, FindsTheServerProgramInItsOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> present;  // relative to the temp folder: exe/, res/, path/
        std::string want;                  // relative path, or "" for none
        bool lexical;
    } cases[] = {
        {"llama-server beside the executable first",
         {"exe/llama-server", "res/llama-server", "path/llama-server", "exe/velquarion-embedding-server"},
         "exe/llama-server",
         false},
        {"then the resource folder",
         {"res/llama-server", "path/llama-server", "exe/velquarion-embedding-server"},
         "res/llama-server",
         false},
        {"then PATH", {"path/llama-server", "exe/velquarion-embedding-server"}, "path/llama-server", false},
        {"then our own server", {"exe/velquarion-embedding-server"}, "exe/velquarion-embedding-server", true},
        {"nothing", {}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vqtest::TempDir dir;
        for (auto& p : c.present) makeExecutable(dir / p);
        std::filesystem::create_directories(dir / "path");
        const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir / "path").c_str(), 1);
        LlamaServerManager::Options o;
        o.executableDir = dir / "exe";
        o.resourceDir = dir / "res";
        o.port = vqtest::freePort();
        LlamaServerManager manager(o);
        auto found = manager.serverExecutable();
        const bool bundled = manager.usesBundledModel();
        setenv("PATH", oldPath.c_str(), 1);
        if (c.want.empty()) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->path, dir / c.want);
        EXPECT_EQ(found->lexical, c.lexical);
        EXPECT_EQ(bundled, c.lexical);
        if (c.lexical) {
            EXPECT_EQ(found->bundledModel, dir / "exe" / "velquarion-embedding-model.tsv");
        }
    }
}

TEST(ServerManager, StartWithoutAConfigurationFailsWithTheModelError) {
    vqtest::TempDir dir;
    LlamaServerManager manager(testOptions(dir, vqtest::freePort()));
    try {
        manager.start();
        FAIL() << "started";
    } catch (const vq::LlamaServerError& e) {
        EXPECT_EQ(e.kind(), vq::LlamaServerError::Kind::modelNotFound);
        EXPECT_STREQ(e.what(), "Embedding model not found in app bundle");
    }
    EXPECT_FALSE(manager.isRunning());
}

TEST(ServerManager, RestartRunsAHealthyServerAndStopEndsIt) {
    vqtest::TempDir dir;
    const int port = vqtest::freePort();
    LlamaServerManager manager(testOptions(dir, port));
    manager.restart(configFor(port));
    EXPECT_TRUE(manager.checkHealth());
    EXPECT_EQ(manager.servedModel(), "velquarion-lexical") << "our server names its own model";
    EXPECT_TRUE(manager.autoRestartEnabled());
    const auto pid = manager.serverPid();
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(manager.baseURL(), "http://127.0.0.1:" + std::to_string(port));
    // A second start finds it healthy and launches nothing.
    manager.start();
    EXPECT_EQ(manager.serverPid(), pid);

    manager.stop();
    EXPECT_FALSE(manager.isRunning());
    EXPECT_FALSE(manager.checkHealth());
    EXPECT_EQ(manager.servedModel(), std::nullopt);
    EXPECT_FALSE(manager.autoRestartEnabled());
    EXPECT_FALSE(alive(*pid));
}

TEST(ServerManager, RestartsTheServerAfterItIsKilled) {
    vqtest::TempDir dir;
    const int port = vqtest::freePort();
    LlamaServerManager manager(testOptions(dir, port));
    manager.restart(configFor(port));
    const int first = manager.serverPid().value();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(waitFor([&] {
        auto pid = manager.serverPid();
        return pid && *pid != first && manager.checkHealth() && manager.autoRestartEnabled();
    }));
    manager.start();  // joins the automatic start until it is over
    EXPECT_EQ(manager.consecutiveRestartFailures(), 0) << "the restarted server answered: the count starts over";
    EXPECT_EQ(httpGet(port, "/health").status, 200);
}

TEST(ServerManager, ConcurrentStartsShareOneLaunch) {
    vqtest::TempDir dir;
    const int port = vqtest::freePort();
    LlamaServerManager manager(testOptions(dir, port));
    manager.restart(configFor(port));
    manager.stop();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            try {
                manager.start();
                ++ok;
            } catch (...) {
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 4);
    EXPECT_TRUE(manager.checkHealth());
    EXPECT_EQ(vq::staleEmbeddingServers(port).size(), 1u);
}

// Another program's server on the port, healthy or hung, is never ended, and neither is a healthy
// one of ours: only our own recorded server that no longer answers is. A record is trusted only
// for the very process it names (pid and start time).
TEST(ServerManager, StaleCleanupEndsOnlyOurOwnRecordedServerThatNoLongerAnswers) {
    enum class Record { none, ours, reusedPid };
    struct Case {
        const char* name;
        Record record;
        bool hung;
        bool ended;    // the server on the port was ended and ours launched
        bool adopted;  // used as it is
    } cases[] = {
        {"someone else's healthy server", Record::none, false, false, false},
        {"someone else's hung server", Record::none, true, false, false},
        {"our earlier server, healthy", Record::ours, false, false, true},
        {"our earlier server, hung", Record::ours, true, true, false},
        {"a record of another process with the same pid", Record::reusedPid, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vqtest::TempDir dir;
        const auto data = dir / "data";
        ServerProcess onPort;
        ASSERT_TRUE(onPort.waitHealthy());
        const int pid = onPort.process().pid();
        if (c.record == Record::ours) vq::recordLaunchedServer(data, onPort.port(), pid);
        if (c.record == Record::reusedPid)
            dir.write("data/embedding-server-" + std::to_string(onPort.port()) + ".json",
                      nlohmann::json{{"pid", pid}, {"startTime", vq::processStartTime(pid).value() + 1}}.dump());
        if (c.hung) {
            ASSERT_TRUE(stopAndWaitUntilStopped(onPort.process()));
        }

        auto o = testOptions(dir, onPort.port());
        o.dataDirectory = data;
        o.healthTimeout = std::chrono::milliseconds(500);
        {
            LlamaServerManager manager(o);
            const std::string failure = [&]() -> std::string {
                try {
                    manager.restart(configFor(onPort.port()));
                    return "";
                } catch (const vq::LlamaServerError& e) {
                    return e.what();
                }
            }();
            const bool started = failure.empty();
            EXPECT_EQ(started, c.ended || c.adopted) << failure;
            EXPECT_EQ(manager.checkHealth(), started);
            // Ending is done by the time restart returns; a SIGTERM left pending on a stopped server
            // would end it at the SIGCONT below.
            if (c.ended) {
                EXPECT_NE(onPort.process().wait(std::chrono::seconds(5)), -1) << "not ended";
                EXPECT_NE(manager.serverPid(), pid);
                EXPECT_EQ(vq::recordedLaunchedServer(data, onPort.port()), manager.serverPid()) << "ours recorded";
            }
            if (c.adopted) {
                EXPECT_FALSE(manager.serverPid()) << "launched a server of its own";
            }
        }
        if (!c.ended) {
            EXPECT_TRUE(alive(pid)) << "the server on the port was ended";
            onPort.process().kill(SIGCONT);
            EXPECT_EQ(httpGet(onPort.port(), "/health").status, 200);
        }
    }
}

// Neither another program listening elsewhere nor a client connected to our port is signalled.
TEST(ServerManager, StaleCleanupSparesOtherProgramsAndClients) {
    vqtest::TempDir dir;
    const auto data = dir / "data";
    ServerProcess stale;
    ASSERT_TRUE(stale.waitHealthy());
    vq::recordLaunchedServer(data, stale.port(), stale.process().pid());
    // Another program listening on a second port.
    const int otherPort = vqtest::freePort();
    vqtest::ChildProcess other(
        {"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(otherPort)});
    ASSERT_TRUE(vqtest::waitForPort(otherPort));

    EXPECT_EQ(vq::staleEmbeddingServers(otherPort), std::vector<int>{});
    auto bystanderOptions = testOptions(dir, otherPort);
    bystanderOptions.dataDirectory = data;
    LlamaServerManager bystander(bystanderOptions);
    bystander.killStaleProcesses();
    EXPECT_TRUE(other.running());

    // A client of the stale server, connected to the port: not a listener, so never signalled.
    // It marks a file once connected: on a loaded machine Python can take longer to start than
    // any fixed pause, and a client that connects after the clean-up would only be refused.
    const auto connected = dir / "client-connected";
    vqtest::ChildProcess client({"/usr/bin/python3", "-c",
                                 "import socket, sys, time; s = socket.create_connection(('127.0.0.1', " +
                                     std::to_string(stale.port()) +
                                     ")); open(sys.argv[1], 'w').close(); time.sleep(60)",
                                 connected.string()});
    ASSERT_TRUE(
        waitFor([&] { return std::filesystem::exists(connected) || !client.running(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(client.running());

    EXPECT_EQ(vq::staleEmbeddingServers(stale.port()), std::vector<int>{stale.process().pid()});
    ASSERT_TRUE(stopAndWaitUntilStopped(stale.process()));  // ours, and no longer answering
    auto o = testOptions(dir, stale.port());
    o.dataDirectory = data;
    o.healthTimeout = std::chrono::milliseconds(500);
    LlamaServerManager manager(o);
    manager.restart(configFor(stale.port()));
    EXPECT_NE(stale.process().wait(std::chrono::seconds(5)), -1) << "the stale server was not ended";
    EXPECT_TRUE(manager.checkHealth());
    EXPECT_TRUE(other.running());
    EXPECT_TRUE(client.running());
}

// Two instances of the application (two data folders) on one port: the second never ends the
// first one's server; its start fails and says why.
TEST(ServerManager, TwoApplicationsNeverEndEachOthersServer) {
    vqtest::TempDir dir;
    const int port = vqtest::freePort();
    auto first = testOptions(dir, port);
    first.dataDirectory = dir / "first";
    auto second = testOptions(dir, port);
    second.dataDirectory = dir / "second";
    LlamaServerManager a(first);
    a.restart(configFor(port));
    const int pid = a.serverPid().value();

    LlamaServerManager b(second);
    try {
        b.restart(configFor(port));
        ADD_FAILURE() << "the second application started on a port in use";
    } catch (const vq::LlamaServerError& e) {
        EXPECT_NE(std::string(e.what()).find("did not start"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(b.checkHealth());
    EXPECT_FALSE(b.serverPid());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a wrongly scheduled restart
    EXPECT_EQ(a.serverPid(), pid);
    EXPECT_TRUE(alive(pid));
    EXPECT_TRUE(a.checkHealth());
    EXPECT_EQ(a.consecutiveRestartFailures(), 0);
}

// A server that crashes now and then, serving in between, is brought back every time: each
// restart whose server answers starts the count over, so a long session's fifth crash is attempt 1
// again, not a reason to give up.
TEST(ServerManager, AServerThatServesBetweenCrashesComesBackEveryTime) {
    vqtest::TempDir dir;
    const int port = vqtest::freePort();
    LlamaServerManager manager(testOptions(dir, port));
    testing::internal::CaptureStderr();
    manager.restart(configFor(port));
    for (int kill = 1; kill <= 5; ++kill) {
        const int pid = manager.serverPid().value();
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(waitFor([&] {
            const auto now = manager.serverPid();
            return now && *now != pid && manager.checkHealth() && manager.autoRestartEnabled();
        })) << "restart "
            << kill;
        manager.start();  // joins the automatic start until it is over
        EXPECT_EQ(manager.consecutiveRestartFailures(), 0) << "after crash " << kill;
        EXPECT_FALSE(manager.gaveUp()) << "after crash " << kill;
    }
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(manager.checkHealth());
    EXPECT_EQ(httpGet(port, "/health").status, 200);
    EXPECT_EQ(out.find("giving up"), std::string::npos) << out;
    EXPECT_EQ(out.find("attempt 2/3"), std::string::npos) << "every crash is the first since a start that served\n"
                                                          << out;
}

// A program that leaves its server running (the developer verbs) hands it to the next one, which
// uses it; when it disappears, the next request starts one again.
TEST(ServerManager, AServerLeftRunningOutlivesItsManagerAndIsStartedAgainWhenGone) {
    vqtest::TempDir dir;
    const int port = vqtest::freePort();
    auto o = testOptions(dir, port);
    o.dataDirectory = dir / "data";
    o.useRunningServer = true;
    o.clearStaleServers = false;
    o.leaveServerRunning = true;
    int pid = 0;
    {
        LlamaServerManager first(o);
        first.restart(configFor(port));
        pid = first.serverPid().value();
    }
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(vq::recordedLaunchedServer(dir / "data", port), pid);

    LlamaServerManager next(o);
    vq::LocalLlamaEmbedding client(next, 4, 1);
    EXPECT_EQ(client.embed({"first"}).size(), 1u);
    EXPECT_FALSE(next.serverPid()) << "the running server was used";
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !alive(pid); }));
    EXPECT_EQ(client.embed({"second"}).size(), 1u) << "the next request starts a server again";
    ASSERT_TRUE(next.serverPid());
    ::kill(*next.serverPid(), SIGKILL);  // left running by design: the test ends it
}

namespace {

// A stand-in llama-server: records its command line and library path, answers health and, as
// llama-server does, lists the model file it was given as its model; it ignores SIGTERM, as a hung
// server would.
const char* kFixtureScript = R"(#!/usr/bin/env python3
import http.server, json, os, signal, sys
signal.signal(signal.SIGTERM, signal.SIG_IGN)
args = sys.argv[1:]
with open(os.environ["FIXTURE_RECORD"], "w") as f:
    json.dump({"argv": args, "ld": os.environ.get("LD_LIBRARY_PATH")}, f)
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"status":"ok"}'
        if self.path == "/v1/models":
            body = json.dumps({"object": "list", "data": [{"id": args[args.index("-m") + 1]}]}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
http.server.HTTPServer(("127.0.0.1", int(args[args.index("--port") + 1])), Handler).serve_forever()
)";

}  // namespace

TEST(ServerManager, LaunchesLlamaServerWithItsCommandLineAndKillsItWhenSigtermIsIgnored) {
    vqtest::TempDir dir;
    const auto script = dir.write("app/llama-server", kFixtureScript);
    ::chmod(script.c_str(), 0755);
    const auto model = dir.write("models/qwen3-embedding-0.6b-q8_0.gguf", "GGUF");
    const auto record = dir / "record.json";
    const int port = vqtest::freePort();

    LlamaServerManager::Options o;
    o.executableDir = dir / "app";
    o.resourceDir = dir / "none";
    o.searchPath = false;
    o.port = port;
    o.stopGrace = std::chrono::milliseconds(300);
    o.environment = {{"FIXTURE_RECORD", record.string()}};
    LlamaServerManager manager(o);
    EXPECT_FALSE(manager.usesBundledModel());
    LlamaServerConfig config;
    config.modelPath = model;
    config.port = port;
    config.extraArgs = {"--threads", "2"};
    manager.restart(config);
    ASSERT_TRUE(manager.checkHealth());

    const auto recorded = nlohmann::json::parse(vqtest::readFile(record));
    const std::vector<std::string> want = {"-m",           model.string(),
                                           "--port",       std::to_string(port),
                                           "--embeddings", "--pooling",
                                           "last",         "-ngl",
                                           "99",           "-c",
                                           "8192",         "-b",
                                           "8192",         "-ub",
                                           "8192",         "--log-disable",
                                           "--threads",    "2"};
    EXPECT_EQ(recorded["argv"].get<std::vector<std::string>>(), want);
    EXPECT_EQ(recorded["ld"], (dir / "app").string());
    ASSERT_EQ(manager.servedModel(), model.string());
    EXPECT_EQ(vq::servedModelDisplayName(*manager.servedModel()), "Qwen3 Embedding 0.6B");

    const int pid = manager.serverPid().value();
    manager.stop();
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(manager.isRunning());
}

TEST(ServerManager, GivesUpAfterThreeFailedAutomaticRestarts) {
    vqtest::TempDir dir;
    // The first launch serves; every later one dies at once, so no restart succeeds.
    const auto script = dir.write("app/llama-server",
                                  "#!/bin/sh\n"
                                  "[ -e \"$FIXTURE_MARK\" ] && exit 3\n"
                                  "touch \"$FIXTURE_MARK\"\n"
                                  "exec \"$FIXTURE_SERVER\" -m \"$FIXTURE_MODEL\" --port \"$4\" --log-disable\n");
    ::chmod(script.c_str(), 0755);
    const auto model = dir.write("model.gguf", "GGUF");
    const int port = vqtest::freePort();
    LlamaServerManager::Options o;
    o.executableDir = dir / "app";
    o.resourceDir = dir / "none";
    o.searchPath = false;
    o.port = port;
    // Long enough for the first, real server to come up on a loaded machine or under the
    // sanitizers; every failed restart waits this long, hence the generous wait below.
    o.readyTimeout = std::chrono::milliseconds(5000);
    o.autoRestartDelay = std::chrono::milliseconds(50);
    o.environment = {{"FIXTURE_MARK", (dir / "mark").string()},
                     {"FIXTURE_SERVER", serverProgram().string()},
                     {"FIXTURE_MODEL", bundledModel().string()}};
    LlamaServerManager manager(o);
    LlamaServerConfig config;
    config.modelPath = model;
    config.port = port;
    testing::internal::CaptureStderr();
    manager.restart(config);
    ASSERT_TRUE(manager.checkHealth());
    ::kill(manager.serverPid().value(), SIGKILL);
    const bool gaveUp = waitFor([&] { return manager.consecutiveRestartFailures() == 4; }, std::chrono::seconds(90));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gaveUp) << out;
    EXPECT_TRUE(manager.gaveUp());
    EXPECT_FALSE(manager.autoRestartEnabled());
    EXPECT_FALSE(manager.isRunning());
    for (const char* line : {"Auto-restarting (attempt 1/3)...", "Auto-restarting (attempt 2/3)...",
                             "Auto-restarting (attempt 3/3)...", "Too many restart failures (4), giving up"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("attempt 4/3"), std::string::npos);

    // Given up, the manager restarts nothing by itself, but an explicit start (a search, an
    // indexing run) tries again: while the server still dies at once it fails, and once the
    // server can serve again it comes back with the count at 0.
    EXPECT_THROW(manager.restart(config, manager.serverGeneration()), vq::LlamaServerError);
    EXPECT_TRUE(manager.gaveUp());
    std::filesystem::remove(dir / "mark");
    manager.restart(config, manager.serverGeneration());
    EXPECT_TRUE(manager.checkHealth());
    EXPECT_EQ(manager.consecutiveRestartFailures(), 0);
    EXPECT_FALSE(manager.gaveUp());
    EXPECT_TRUE(manager.autoRestartEnabled());
}

namespace {

// Sets an environment variable (or removes it, for nullopt) for a scope.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

}  // namespace

// A llama-server shipped beside the application finds its own libraries first and still sees the
// user's (GPU runtimes); one found on PATH keeps the inherited library path untouched.
TEST(ServerManager, LibraryPathIsPrependedOnlyForAServerShippedWithItsLibraries) {
    struct Case {
        const char* name;
        const char* where;  // "app" (beside the executable) or "path" (found on PATH)
        std::optional<std::string> inherited;
        std::optional<std::string> want;  // "@" stands for the server's folder
    } cases[] = {
        {"beside the executable, inherited path kept after it", "app", "/opt/gpu/lib", "@:/opt/gpu/lib"},
        {"beside the executable, nothing inherited", "app", std::nullopt, "@"},
        {"on PATH, inherited path untouched", "path", "/opt/gpu/lib", "/opt/gpu/lib"},
        {"on PATH, nothing inherited stays unset", "path", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vqtest::TempDir dir;
        const auto script = dir.write(std::string(c.where) + "/llama-server", kFixtureScript);
        ::chmod(script.c_str(), 0755);
        std::filesystem::create_directories(dir / "app");
        const auto model = dir.write("models/m.gguf", "GGUF");
        const auto record = dir / "record.json";
        const int port = vqtest::freePort();
        ScopedEnv library("LD_LIBRARY_PATH", c.inherited);
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ScopedEnv pathEnv("PATH", (dir / "path").string() + ":" + path);

        LlamaServerManager::Options o;
        o.executableDir = dir / "app";
        o.resourceDir = dir / "none";
        o.searchPath = true;
        o.port = port;
        o.environment = {{"FIXTURE_RECORD", record.string()}};
        LlamaServerManager manager(o);
        LlamaServerConfig config;
        config.modelPath = model;
        config.port = port;
        manager.restart(config);
        const auto recorded = nlohmann::json::parse(vqtest::readFile(record));
        if (!c.want) {
            EXPECT_TRUE(recorded["ld"].is_null()) << recorded.dump();
            continue;
        }
        std::string want = *c.want;
        if (want.front() == '@') want = (dir / c.where).string() + want.substr(1);
        EXPECT_EQ(recorded["ld"], want);
    }
}

// Callers that found the server down at the same time must not end each other's fresh server: a
// restart that finds a healthy server launched after the one it saw fail keeps it.
TEST(ServerManager, ARestartKeepsAHealthyServerNewerThanTheOneSeenFailing) {
    vqtest::TempDir dir;
    const int port = vqtest::freePort();
    LlamaServerManager manager(testOptions(dir, port));
    EXPECT_EQ(manager.serverGeneration(), 0);
    manager.restart(configFor(port), manager.serverGeneration());
    EXPECT_EQ(manager.serverGeneration(), 1);
    const int first = manager.serverPid().value();

    manager.restart(configFor(port), 0);
    EXPECT_EQ(manager.serverPid(), first) << "a server newer than the one seen failing was replaced";
    EXPECT_EQ(manager.serverGeneration(), 1);

    // Seen failing itself: replaced.
    manager.restart(configFor(port), 1);
    EXPECT_NE(manager.serverPid(), first);
    EXPECT_FALSE(alive(first));
    EXPECT_EQ(manager.serverGeneration(), 2);

    // Without a generation a restart always replaces the server (a new configuration).
    const int second = manager.serverPid().value();
    manager.restart(configFor(port));
    EXPECT_NE(manager.serverPid(), second);
    EXPECT_EQ(manager.serverGeneration(), 3);

    // Four callers that all saw generation 3 fail share one launch, and all find it healthy.
    std::vector<std::thread> threads;
    std::atomic<int> healthy{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            try {
                manager.restart(configFor(port), 3);
                if (manager.checkHealth()) ++healthy;
            } catch (...) {
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(healthy, 4);
    EXPECT_EQ(manager.serverGeneration(), 4);
    EXPECT_EQ(vq::staleEmbeddingServers(port).size(), 1u);
}

// Tools that share the user's running services use a healthy server already on the port and never
// end it; only the application's own start clears stale servers.
TEST(ServerManager, WithoutStaleCleanupARunningServerIsUsedAndLeftRunning) {
    vqtest::TempDir dir;
    ServerProcess running;
    ASSERT_TRUE(running.waitHealthy());
    auto o = testOptions(dir, running.port());
    o.useRunningServer = true;
    o.clearStaleServers = false;
    {
        LlamaServerManager manager(o);
        EXPECT_TRUE(manager.checkHealth());
        manager.restart(configFor(running.port()));
        EXPECT_FALSE(manager.serverPid().has_value()) << "launched a server of its own";
        EXPECT_TRUE(manager.checkHealth());
    }
    EXPECT_TRUE(running.process().running());
    EXPECT_EQ(httpGet(running.port(), "/health").status, 200);
}
