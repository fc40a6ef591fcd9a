// velquarion-dev's project verbs run as programs against a vector database and an embedding server
// the test starts, as ./scripts/run.sh starts them for a developer: each verb's standard output is
// its JSON result and nothing else, and the running embedding server is used and left running.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <optional>
#include <thread>

#include "core/http/HttpClient.h"
#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {

bool healthy(int port) {
    try {
        vq::HttpRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
        r.timeout = std::chrono::seconds(2);
        return vq::HttpClient().send(r).status == 200;
    } catch (const vq::HttpError&) {
        return false;
    }
}

struct Services {
    vqtest::TempDir data;
    int dbPort = vqtest::freePort();
    int embeddingPort = vqtest::freePort();
    std::unique_ptr<vqtest::ChildProcess> database = vqtest::startVectorDatabase(dbPort, data.path());
    vqtest::ChildProcess embedding{{vqtest::builtProgram("velquarion-embedding-server").string(), "-m",
                                    vqtest::builtProgram("velquarion-embedding-model.tsv").string(), "--port",
                                    std::to_string(embeddingPort), "--embeddings"}};

    Services() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!healthy(embeddingPort) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(healthy(embeddingPort));
    }
};

// Our cloud server on a free port, keeping its indexes in the services' vector database.
std::unique_ptr<vqtest::ChildProcess> startCloud(const Services& services, int& port, const vqtest::TempDir& data) {
    return vqtest::startOnFreePort(port, [&](int p) {
        return std::vector<std::string>{vqtest::builtProgram("velquarion-cloud").string(),
                                        "--port",
                                        std::to_string(p),
                                        "--data",
                                        data.path().string(),
                                        "--qdrant",
                                        "http://127.0.0.1:" + std::to_string(services.dbPort),
                                        "--log-disable"};
    });
}

struct Dev {
    vqtest::TempDir home;
    int embeddingPort;
    // The cloud server the verbs talk to (none listens on a fresh free port) and no Secret Service,
    // so no session of the machine's user is ever found.
    std::string cloudUrl = "http://127.0.0.1:" + std::to_string(vqtest::freePort()) + "/api/v1";

    explicit Dev(const Services& services, const std::string& storageMode = "LOCAL")
        : embeddingPort(services.embeddingPort) {
        home.write(".velquarion/config.json", R"({"qdrantHost":"http://127.0.0.1:)" + std::to_string(services.dbPort) +
                                                  R"(","storageMode":")" + storageMode + R"("})");
    }
    vq::ProcessOptions options(std::vector<std::string> args) const {
        vq::ProcessOptions o;
        o.argv = {vqtest::builtProgram("velquarion-dev").string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.environment = {{"HOME", home.path().string()},
                         {"VQ_EMBEDDING_PORT", std::to_string(embeddingPort)},
                         {"VELQUARION_CLOUD_URL", cloudUrl},
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}};
        o.unsetEnvironment = {"VELQUARION_DEV_CLOUD_EMAIL"};
        return o;
    }
    vq::RunResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
        vq::RunOptions o;
        o.process = options(std::move(args));
        o.input = std::move(input);
        o.timeout = std::chrono::seconds(120);
        return vq::runProcess(o);
    }
    // A verb that runs until stopped, its standard output on a pipe.
    vq::ChildProcess start(std::vector<std::string> args, vq::Stdio err = vq::Stdio::Pipe) const {
        return vq::ChildProcess(options(std::move(args)), {vq::Stdio::Null, vq::Stdio::Pipe, err});
    }
    nlohmann::json settings() const {
        return nlohmann::json::parse(vqtest::readFile(home / ".velquarion/config.json"));
    }
};

void writeBilling(const vqtest::TempDir& project) {
    project.write("src/billing.py",
                  "def compute_invoice_total(items, tax_rate, discount):\n"
                  "    subtotal = sum(item.price * item.quantity for item in items)\n"
                  "    taxed = subtotal + subtotal * tax_rate\n"
                  "    return max(taxed - discount, 0)\n\n\n"
                  "def send_invoice(customer, items, mailer):\n"
                  "    total = compute_invoice_total(items, customer.tax_rate, customer.discount)\n"
                  "    message = f\"Dear {customer.name}, your invoice total is {total}\"\n"
                  "    return mailer.deliver(customer.email, message)\n");
}

// The whole of standard output as one JSON value; a log line anywhere in it fails the parse.
nlohmann::json wholeOutputAsJson(const vq::RunResult& r) {
    EXPECT_TRUE(r.success()) << r.err;
    try {
        return nlohmann::json::parse(r.out);
    } catch (const nlohmann::json::parse_error& e) {
        ADD_FAILURE() << "standard output is not one JSON value (" << e.what() << "):\n" << r.out;
        return nullptr;
    }
}

}  // namespace

TEST(DevVerbs, ProjectVerbsPrintOnlyTheirJsonAndLeaveTheRunningEmbeddingServerRunning) {
    Services services;
    Dev dev(services);
    vqtest::TempDir project;
    writeBilling(project);
    const std::string dir = project.path().string();

    const vq::RunResult index = dev.run({"index", dir, "--force"});
    const auto summary = wholeOutputAsJson(index);
    EXPECT_GE(summary.value("symbols", 0), 2) << index.out;
    EXPECT_EQ(summary.value("storage", ""), "local") << index.out;
    // The progress and log lines went to standard error.
    EXPECT_NE(index.err.find("Total symbols extracted: "), std::string::npos) << index.err;
    EXPECT_TRUE(services.embedding.running()) << "the developer verb ended the user's embedding server";

    struct Case {
        std::vector<std::string> args;
        const char* key;  // a member the reply has
    } cases[] = {
        {{"search", dir, "invoice total", "--threshold", "0"}, "results"},
        {{"tree", dir, "src/billing.py"}, nullptr},
        {{"file-context", dir, "src/billing.py"}, nullptr},
        {{"references", dir, "compute_invoice_total"}, "results"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto reply = wholeOutputAsJson(dev.run(c.args));
        EXPECT_TRUE(reply.is_object()) << reply.dump();
        if (c.key) {
            EXPECT_TRUE(reply.contains(c.key)) << reply.dump();
        }
    }
    const auto results = wholeOutputAsJson(dev.run({"search", dir, "invoice total"}))["results"];
    ASSERT_TRUE(results.is_array());
    EXPECT_FALSE(results.empty());

    EXPECT_TRUE(services.embedding.running());
    EXPECT_TRUE(healthy(services.embeddingPort));
}

TEST(DevVerbs, ToolReachesEveryToolTheServedCatalogueNames) {
    Services services;
    Dev dev(services);
    vqtest::TempDir project;
    writeBilling(project);
    const std::string dir = project.path().string();
    ASSERT_TRUE(dev.run({"index", dir, "--force"}).success());

    // The catalogue an agent reads from the project's server, on a port the system chose.
    vq::ChildProcess serve = dev.start({"serve", dir, "--port", "0"});
    std::string out, log;
    ASSERT_TRUE(vqtest::readUntil(serve.stdoutFd(), out, "\n", std::chrono::seconds(120))) << out;
    const int port = std::atoi(out.substr(out.rfind(':') + 1).c_str());
    ASSERT_GT(port, 0) << out;
    EXPECT_TRUE(vqtest::readUntil(serve.stderrFd(), log, "Successfully started on port " + std::to_string(port) + "\n",
                                  std::chrono::seconds(30)))
        << "the log names the port the server got\n"
        << log;
    vq::HttpRequest list;
    list.url = "http://127.0.0.1:" + std::to_string(port) + "/tools";
    const auto catalogue = nlohmann::json::parse(vq::HttpClient().send(list).body);
    serve.signalGroup(SIGTERM);
    EXPECT_TRUE(serve.wait().success());

    ASSERT_EQ(catalogue["tools"].size(), 12u) << catalogue.dump();
    for (const auto& entry : catalogue["tools"]) {
        const std::string name = entry["name"];
        SCOPED_TRACE(name);
        const vq::RunResult call = dev.run({"tool", dir, name, "{}"});
        EXPECT_EQ(call.out.find("Unknown tool"), std::string::npos) << call.out;
        EXPECT_TRUE(nlohmann::json::accept(call.out)) << "standard output is the reply alone:\n" << call.out;
    }
    // Answers of tools the server answers itself, through the verb.
    const vq::RunResult hits =
        dev.run({"tool", dir, "search_codebase", R"({"query": "invoice total with tax", "limit": 3})"});
    EXPECT_EQ(hits.status.exitCode, 0) << hits.out << hits.err;
    EXPECT_NE(hits.out.find("billing.py"), std::string::npos) << hits.out;
    const vq::RunResult status = dev.run({"tool", dir, "index_status"});
    EXPECT_EQ(status.status.exitCode, 0) << status.out;
    // What no tool route is stays unknown, the server's other routes included.
    for (const std::string name : {"health", "no_such_tool"}) {
        const vq::RunResult unknown = dev.run({"tool", dir, name, "{}"});
        EXPECT_EQ(unknown.status.exitCode, 1);
        EXPECT_EQ(nlohmann::json::parse(unknown.out), (nlohmann::json{{"error", "Unknown tool: " + name}}));
    }
}

TEST(DevVerbs, RunPrintsWhichPortServesEachProject) {
    Services services;
    Dev dev(services);
    vqtest::TempDir project;
    writeBilling(project);
    ASSERT_TRUE(dev.run({"index", project.path().string(), "--force"}).success());
    const nlohmann::json registered = dev.settings()["projects"][0];
    ASSERT_TRUE(registered.value("wasRunning", false)) << "a registered project is served at the next launch";

    vq::ChildProcess run = dev.start({"run"}, vq::Stdio::Inherit);
    std::string out;
    ASSERT_TRUE(vqtest::readUntil(run.stdoutFd(), out, "\n", std::chrono::seconds(120))) << out;
    const auto line = nlohmann::json::parse(out.substr(0, out.find('\n')));
    EXPECT_EQ(line["name"], registered["name"]);
    EXPECT_EQ(line["path"], std::filesystem::canonical(project.path()).string());
    ASSERT_TRUE(line["port"].is_number_integer()) << line.dump();
    EXPECT_TRUE(healthy(line["port"].get<int>())) << "the printed port serves the project";
    run.signalGroup(SIGTERM);
    EXPECT_TRUE(run.wait().success());
    vqtest::readUntil(run.stdoutFd(), out, "\x01", std::chrono::seconds(5));  // the rest, up to the end
    EXPECT_EQ(out, line.dump() + "\n") << "one line per served project, and nothing else";

    // A folder is named by the forms' rule, so it is the same project whichever registered it.
    vqtest::TempDir parent;
    const std::filesystem::path shop =
        parent.write("Shop_Front App/cart.py", "def cart_total(items):\n    return sum(items)\n").parent_path();
    ASSERT_TRUE(dev.run({"index", shop.string(), "--force"}).success());
    EXPECT_EQ(dev.settings()["projects"][1]["name"], "shop-front-app");
}

TEST(DevVerbs, IndexNamesItsStorageAndNeverFallsBackFromCloudUnasked) {
    Services services;
    Dev dev(services, "CLOUD");
    vqtest::TempDir project;
    writeBilling(project);
    const std::string dir = project.path().string();

    // Cloud storage and nobody signed in: said, and nothing indexed elsewhere.
    const vq::RunResult refused = dev.run({"index", dir});
    EXPECT_NE(refused.status.exitCode, 0) << refused.out;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("signed-in account"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--storage local"), std::string::npos) << refused.err;
    EXPECT_EQ(dev.settings()["storageMode"], "CLOUD") << "the settings' choice stays";

    // A signed-in account: the account's cloud index, named in the summary.
    int cloudPort = 0;
    vqtest::TempDir cloudData;
    const auto cloud = startCloud(services, cloudPort, cloudData);
    dev.cloudUrl = "http://127.0.0.1:" + std::to_string(cloudPort) + "/api/v1";
    ASSERT_TRUE(dev.run({"cloud", "register", "ada@example.com"}, "a long password\n").success());
    vq::RunOptions signedIn;
    signedIn.process = dev.options({"index", dir});
    signedIn.process.environment.emplace_back("VELQUARION_DEV_CLOUD_EMAIL", "ada@example.com");
    signedIn.input = "a long password\n";
    signedIn.timeout = std::chrono::seconds(120);
    const auto cloudSummary = wholeOutputAsJson(vq::runProcess(signedIn));
    EXPECT_EQ(cloudSummary.value("storage", ""), "cloud") << cloudSummary.dump();
    EXPECT_GE(cloudSummary.value("symbols", 0), 2) << cloudSummary.dump();

    // Asked for: the local vector database, and the settings say so from then on.
    const auto local = wholeOutputAsJson(dev.run({"index", dir, "--storage", "local"}));
    EXPECT_EQ(local.value("storage", ""), "local") << local.dump();
    EXPECT_EQ(dev.settings()["storageMode"], "LOCAL");
}

namespace {

// The README's shell examples after ./scripts/run.sh on a machine with no Secret Service: the
// account registered (or signed in) once is kept for every later verb, as the application keeps
// its own, so `index` and `search` in the default CLOUD storage use it; with the cloud server
// stopped they say so, and the session stays for when it is back.
TEST(DevVerbs, TheStoredSessionServesTheLaterVerbsAndOutlivesAStoppedServer) {
    Services services;
    Dev dev(services, "CLOUD");
    vqtest::TempDir project;
    writeBilling(project);
    const std::string dir = project.path().string();
    int cloudPort = 0;
    vqtest::TempDir cloudData;
    auto cloud = startCloud(services, cloudPort, cloudData);
    dev.cloudUrl = "http://127.0.0.1:" + std::to_string(cloudPort) + "/api/v1";

    const vq::RunResult registered = dev.run({"cloud", "register", "ada@example.com"}, "a long password\n");
    ASSERT_TRUE(registered.success()) << registered.err;
    EXPECT_EQ(registered.err.find("signed out again"), std::string::npos) << registered.err;
    const std::string secrets = vqtest::readFile(dev.home / ".velquarion/secrets.json");
    EXPECT_NE(secrets.find("refresh_token"), std::string::npos);
    EXPECT_EQ(secrets.find("a long password"), std::string::npos) << "never the password";

    const auto me = wholeOutputAsJson(dev.run({"cloud", "me"}));
    EXPECT_EQ(me.value("email", ""), "ada@example.com") << me.dump();
    const auto indexed = wholeOutputAsJson(dev.run({"index", dir}));
    EXPECT_EQ(indexed.value("storage", ""), "cloud") << indexed.dump();
    const auto found = wholeOutputAsJson(dev.run({"search", dir, "invoice total"}));
    ASSERT_TRUE(found["results"].is_array()) << found.dump();
    EXPECT_FALSE(found["results"].empty()) << found.dump();

    cloud.reset();
    const vq::RunResult offline = dev.run({"search", dir, "invoice total"});
    EXPECT_NE(offline.status.exitCode, 0);
    EXPECT_EQ(offline.out, "");
    EXPECT_NE(offline.err.find("does not answer"), std::string::npos) << offline.err;
    EXPECT_NE(vqtest::readFile(dev.home / ".velquarion/secrets.json").find("refresh_token"), std::string::npos)
        << "an absent server ends no session";
}

}  // namespace
