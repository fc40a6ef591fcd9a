#include "PipelineFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "DocumentFixtures.h"
#include "core/system/Process.h"
#include "embedding/ModelFiles.h"

namespace pipeline {

namespace fs = std::filesystem;

std::string git(const fs::path& dir, const std::vector<std::string>& args) {
    vq::RunOptions o;
    o.process.argv = {"/usr/bin/git", "-C", dir.string(), "-c", "user.name=Test", "-c", "user.email=test@example.com",
                      "-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    o.timeout = std::chrono::seconds(30);
    const auto r = vq::runProcess(o);
    EXPECT_TRUE(r.success()) << "git failed: " << r.err;
    return r.out;
}

void makeFixtureRepository(const vqtest::TempDir& dir) {
    dir.write("src/math.ts",
              "export function addNumbers(first: number, second: number): number {\n"
              "  // Adds two numbers together and returns their sum to the caller of the function.\n"
              "  const total = first + second;\n"
              "  console.log(\"adding\", first, \"and\", second, \"gives\", total);\n"
              "  return total;\n"
              "}\n"
              "\n"
              "export class Calculator {\n"
              "  private runningTotal: number = 0;\n"
              "  push(value: number): number {\n"
              "    // Keeps a running total of every value that was pushed into the calculator.\n"
              "    this.runningTotal = addNumbers(this.runningTotal, value);\n"
              "    return this.runningTotal;\n"
              "  }\n"
              "  reset(): void {\n"
              "    // Clears the running total so the calculator starts again from zero.\n"
              "    this.runningTotal = 0;\n"
              "  }\n"
              "}\n");
    dir.write("src/main.ts",
              "import { Calculator, addNumbers } from \"./math\";\n"
              "\n"
              "export function runCalculatorDemo(values: number[]): number {\n"
              "  // Pushes every value into a fresh calculator and prints the final total.\n"
              "  const calculator = new Calculator();\n"
              "  for (const value of values) {\n"
              "    calculator.push(value);\n"
              "  }\n"
              "  const doubled = addNumbers(calculator.push(0), calculator.push(0));\n"
              "  console.log(\"the doubled total of the demo values is\", doubled);\n"
              "  return doubled;\n"
              "}\n");
    dir.write("src/report.py",
              "def format_report_header(total, label):\n"
              "    \"\"\"Formats the header line of the usage report shown at the end of a session.\"\"\"\n"
              "    text = label + \": \" + str(total) + \" units counted so far in this session\"\n"
              "    return text.upper()\n"
              "\n"
              "\n"
              "def write_report(lines, path):\n"
              "    \"\"\"Writes every line of the report to the given path, one line after the other.\"\"\"\n"
              "    with open(path, \"w\") as handle:\n"
              "        for line in lines:\n"
              "            handle.write(format_report_header(len(lines), line) + \"\\n\")\n");
    dir.write("server/handler.go",
              "package server\n"
              "\n"
              "import \"fmt\"\n"
              "\n"
              "// HandleGreeting answers a greeting request with a friendly message for the given name.\n"
              "func HandleGreeting(name string) string {\n"
              "\tmessage := fmt.Sprintf(\"Hello, %s! Welcome to the greeting service of this project.\", name)\n"
              "\tfmt.Println(\"answering the greeting request of\", name, \"with\", message)\n"
              "\treturn message\n"
              "}\n");
    dir.write("node_modules/lib/index.js",
              "function ignoredDependency(a, b) { return a + b + 'this file lives in node_modules and is never indexed'; }\n");
    dir.write(".hidden/secret.ts", "export function hiddenHelper(): string { return 'never indexed either'; }\n");
    dir.write("docs/README.md", "# Calculator\n\nThe calculator adds numbers and keeps a running total.\n");
    dir.write("docs/notes.txt", "Release notes: the report writer now prints upper-case headers.\n");
    fixtures::writeBytes(dir / "docs/guide.pdf",
                         fixtures::makePdf({"Installing the calculator tool", "", "Running the calculator tool"}));
    fixtures::writeBytes(dir / "docs/spec.docx",
                         fixtures::makeDocx(fixtures::wordDocumentXml({{"The calc", "ulator spec"}, {}, {"Second line"}})));
    fixtures::writeBytes(dir / "docs/broken.docx", "this is not a zip archive");
    git(dir.path(), {"init", "-q"});
    git(dir.path(), {"add", "-A"});
    git(dir.path(), {"commit", "-q", "-m", "initial"});
}

Services::Services(bool embeddingUp, bool databaseUp) : project(vq::Project::create("fixture", "", 0)) {
    project.excludePatterns = {"**/*.generated.ts"};
    dbPort = vqtest::freePort();
    if (databaseUp) {
        database = std::make_unique<vqtest::ChildProcess>(std::vector<std::string>{
            vqtest::builtProgram("velquarion-vectordb").string(), "--port", std::to_string(dbPort), "--data",
            dataDir.path().string()});
        EXPECT_TRUE(vqtest::waitForPort(dbPort));
    }
    const fs::path server = vqtest::builtProgram("velquarion-embedding-server");
    for (const char* name : {"velquarion-embedding-server", vq::kBundledLexicalModelFilename})
        fs::create_symlink(server.parent_path() / name, programs / name);
    vq::LlamaServerManager::Options o;
    o.executableDir = embeddingUp ? programs.path() : noPrograms.path();
    o.resourceDir = noPrograms.path();
    o.searchPath = false;
    o.port = vqtest::freePort();
    o.readyTimeout = std::chrono::seconds(20);
    manager = std::make_unique<vq::LlamaServerManager>(o);
    if (embeddingUp) {
        // As the application's start-up does: the server is started with its configuration once.
        vq::LlamaServerConfig config;
        config.port = o.port;
        config.modelPath = noPrograms.path() / "model.gguf";  // our server brings its own model
        manager->restart(config);
    }
    vq::LocalLlamaEmbedding::Options eo;
    eo.retryDelay = std::chrono::milliseconds(50);
    embedding = vq::makeProjectEmbeddingClient(*manager, eo);
    store = std::make_shared<vq::VectorStore>(dbURL(), vq::branchCollectionName(project, kBranch));
    if (databaseUp) store->ensureCollection(project.embeddingDimension);
}

vq::ProjectServicesRequest Services::request(const fs::path& folder) const {
    vq::ProjectServicesRequest r;
    r.project = project;
    r.project.path = folder.string();
    r.branchPart = kBranch;
    r.qdrantHost = dbURL();
    r.embedding = embedding;
    r.store = store;
    r.fileConcurrency = 4;
    r.macroBatchSize = 3;  // several macro batches even for the small fixture
    r.withLanguageServers = false;
    return r;
}

Services::~Services() {
    embedding.reset();
    manager.reset();
}

namespace {

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A killed server's listening socket closes when the process ends, before anyone reaps it.
bool refuses(int port) {
    for (int i = 0; i < 400; ++i) {
        if (!accepts(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace

void Services::killDatabase() {
    ASSERT_TRUE(database);
    database->kill(SIGKILL);
    database->wait();
    EXPECT_TRUE(refuses(dbPort));
}

void Services::killEmbeddingServerForGood() {
    fs::remove(programs / "velquarion-embedding-server");
    const auto pid = manager->serverPid();
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGKILL);
    EXPECT_TRUE(refuses(manager->port()));
}

std::vector<std::string> ProgressLog::phases() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& r : reports)
        if (out.empty() || out.back() != r.phase) out.push_back(r.phase);
    return out;
}

Output::Output() { testing::internal::CaptureStderr(); }
Output::~Output() { text(); }
const std::string& Output::text() {
    if (!done_) text_ = testing::internal::GetCapturedStderr();
    done_ = true;
    return text_;
}

std::shared_ptr<vq::SemanticProjectIndexer> makeIndexer(Services& s, const fs::path& project,
                                                        std::chrono::milliseconds watchLatency) {
    vq::ProjectServicesRequest r = s.request(project);
    r.watchLatency = watchLatency;
    return vq::buildProjectServices(r, *s.manager).indexer;
}

std::vector<vq::VectorSearchResult> pointsOfFile(Services& s, const std::string& relativePath) {
    const auto probe = s.embedding->embedQuery("calculator");
    return s.store->searchWithFilter(probe, {{{"key", "file"}, {"match", {{"value", relativePath}}}}}, 1000, -1.0f);
}

std::string uniqueProjectId() { return vq::branchIndexerId(vq::Project::create("fixture", "", 0), kBranch); }

}  // namespace pipeline
