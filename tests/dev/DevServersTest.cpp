// The servers behind velquarion-dev's project verbs, with nothing started by hand: a verb starts
// the vector database and the embedding server it needs and leaves them running for the next verb,
// a verb never ends a server another verb is using, and a server that disappears is started again
// on the next request.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "core/http/HttpClient.h"
#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Processes of the program (by file name) started with "--port PORT".
std::vector<int> programsOnPort(const std::string& program, int port) {
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::string(e->d_name) + "/cmdline", std::ios::binary);
        std::vector<std::string> argv;
        for (std::string a; std::getline(in, a, '\0');) argv.push_back(a);
        if (argv.empty() || fs::path(argv[0]).filename() != program) continue;
        for (std::size_t i = 0; i + 1 < argv.size(); ++i)
            if (argv[i] == "--port" && argv[i + 1] == std::to_string(port)) pids.push_back(pid);
    }
    if (proc) ::closedir(proc);
    return pids;
}

// The verbs leave their servers running on purpose; the test ends them, whatever it asserted.
struct EndOnExit {
    std::vector<std::pair<std::string, int>> servers;  // program, port
    ~EndOnExit() {
        for (const auto& [program, port] : servers)
            for (int pid : programsOnPort(program, port)) ::kill(pid, SIGKILL);
    }
};

bool gone(int pid) {
    if (::kill(pid, 0) != 0) return true;
    const std::string stat = vqtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat[close + 2] == 'Z';
}

vq::HttpResponse request(const std::string& method, int port, const std::string& path, const std::string& body = {}) {
    vq::HttpRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    r.timeout = std::chrono::seconds(60);
    if (!body.empty()) {
        r.headers = {{"Content-Type", "application/json"}};
        r.body = body;
    }
    try {
        return vq::HttpClient().send(r);
    } catch (const vq::HttpError& e) {
        vq::HttpResponse failed;
        failed.status = 0;
        failed.body = e.what();
        return failed;
    }
}

bool answers(int port, const std::string& path) { return request("GET", port, path).status == 200; }

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A HOME whose settings name a vector database on a loopback port, an embedding port, and a small
// project folder.
struct DevHome {
    vqtest::TempDir home;
    vqtest::TempDir project;
    int dbPort = vqtest::freePort();
    int embeddingPort = vqtest::freePort();

    DevHome() {
        writeSettings();
        project.write("src/billing.py",
                      "def compute_invoice_total(items, tax_rate, discount):\n"
                      "    subtotal = sum(item.price * item.quantity for item in items)\n"
                      "    return max(subtotal + subtotal * tax_rate - discount, 0)\n");
    }
    // Local storage: the verbs index into the vector database they start (cloud storage, the
    // default, would need an account).
    void writeSettings() const {
        home.write(".velquarion/config.json",
                   R"({"qdrantHost":"http://127.0.0.1:)" + std::to_string(dbPort) + R"(","storageMode":"LOCAL"})");
    }
    vq::ProcessOptions verb(std::vector<std::string> args) const {
        vq::ProcessOptions o;
        o.argv = {vqtest::builtProgram("velquarion-dev").string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.environment = {{"HOME", home.path().string()}, {"VQ_EMBEDDING_PORT", std::to_string(embeddingPort)}};
        return o;
    }
    vq::RunResult run(std::vector<std::string> args) const {
        vq::RunOptions o;
        o.process = verb(std::move(args));
        o.timeout = std::chrono::seconds(180);
        return vq::runProcess(o);
    }
};

std::string searchBody() { return R"({"query": "invoice total with tax", "threshold": 0})"; }

}  // namespace

TEST(DevServers, IndexStartsTheVectorDatabaseAndLeavesItForTheSearch) {
    DevHome dev;
    EndOnExit cleanup{{{"velquarion-vectordb", dev.dbPort}, {"velquarion-embedding-server", dev.embeddingPort}}};
    ASSERT_FALSE(answers(dev.dbPort, "/healthz"));
    const std::string dir = dev.project.path().string();

    const vq::RunResult index = dev.run({"index", dir});
    ASSERT_TRUE(index.success()) << index.err;
    EXPECT_GE(nlohmann::json::parse(index.out).value("symbols", 0), 1) << index.out;
    // Left running for the next verb, with its data in the application's data folder.
    const auto databases = programsOnPort("velquarion-vectordb", dev.dbPort);
    ASSERT_EQ(databases.size(), 1u) << index.err;
    EXPECT_TRUE(fs::exists(dev.home / ".velquarion/vectordb/storage.sqlite"));

    const vq::RunResult search = dev.run({"search", dir, "invoice total with tax", "--threshold", "0"});
    ASSERT_TRUE(search.success()) << search.err;
    const auto results = nlohmann::json::parse(search.out)["results"];
    ASSERT_FALSE(results.empty()) << search.out;
    EXPECT_NE(results.dump().find("billing.py"), std::string::npos) << search.out;
    EXPECT_EQ(programsOnPort("velquarion-vectordb", dev.dbPort), databases) << "the search started another";
}

TEST(DevServers, ServesSharingAnEmbeddingServerNeverEndItForEachOther) {
    DevHome dev;
    vqtest::TempDir data;
    const auto database = vqtest::startVectorDatabase(dev.dbPort, data.path());
    dev.writeSettings();
    EndOnExit cleanup{{{"velquarion-embedding-server", dev.embeddingPort}}};
    const std::string dir = dev.project.path().string();
    const vq::RunResult index = dev.run({"index", dir});
    ASSERT_TRUE(index.success()) << index.err;
    EXPECT_EQ(programsOnPort("velquarion-embedding-server", dev.embeddingPort).size(), 1u)
        << "the index verb's embedding server is left for the next verb";

    // One after the other, so that the second finds the server the first uses.
    const int firstPort = vqtest::freePort();
    const int secondPort = vqtest::freePort();
    auto first = std::make_unique<vq::ChildProcess>(
        dev.verb({"serve", dir, "--port", std::to_string(firstPort)}),
        vq::ChildProcess::Stdios{vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Inherit});
    ASSERT_TRUE(waitUntil([&] { return answers(firstPort, "/health"); }));
    vq::ChildProcess second(dev.verb({"serve", dir, "--port", std::to_string(secondPort)}),
                            {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Inherit});
    ASSERT_TRUE(waitUntil([&] { return answers(secondPort, "/health"); }));
    const auto shared = programsOnPort("velquarion-embedding-server", dev.embeddingPort);
    ASSERT_EQ(shared.size(), 1u);
    for (int port : {firstPort, secondPort}) {
        const auto reply = request("POST", port, "/tools/search_codebase", searchBody());
        EXPECT_EQ(reply.status, 200) << reply.body;
    }

    // The first one ends: the server both used stays, and the second still searches.
    first->signalGroup(SIGINT);
    EXPECT_TRUE(first->wait().success());
    first.reset();
    EXPECT_EQ(programsOnPort("velquarion-embedding-server", dev.embeddingPort), shared);
    auto reply = request("POST", secondPort, "/tools/search_codebase", searchBody());
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find("billing.py"), std::string::npos) << reply.body;

    // The server disappears: the next request starts one again.
    ::kill(shared.front(), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return gone(shared.front()); }));
    reply = request("POST", secondPort, "/tools/search_codebase", searchBody());
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find("billing.py"), std::string::npos) << reply.body;
    EXPECT_EQ(programsOnPort("velquarion-embedding-server", dev.embeddingPort).size(), 1u);

    second.signalGroup(SIGINT);
    EXPECT_TRUE(second.wait().success());
}
