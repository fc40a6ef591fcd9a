/*
 * Builds the small git repository and the running services that the pipeline tests index, and
 * reads back what a run left behind. A test fills a temporary folder, creates a Services, and asks
 * for indexers whose requests carry the same embedding client and vector store. Those indexers
 * also share one project, so a second one finds the cache of the first. The LocalServers base is
 * constructed before the client and the store, which need its manager and its database address.
 * Results are checked through the store, the collected progress reports and the captured error
 * output.
 */
#include "PipelineFixture.h"

#include "DocumentFixtures.h"

#include <functional>
#include <string_view>

namespace pipeline {

namespace fs = std::filesystem;

// The tests count on these exact contents: 4 code files, 5 documents, and the texts "first +
// second" and "text.upper()", which they find and replace by length. Changing any of them means
// changing the expectations too.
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
              "function ignoredDependency(a, b) { return a + b + 'this file lives in node_modules and is never "
              "indexed'; }\n");
    dir.write(".hidden/secret.ts", "export function hiddenHelper(): string { return 'never indexed either'; }\n");
    dir.write("docs/README.md", "# Calculator\n\nThe calculator adds numbers and keeps a running total.\n");
    dir.write("docs/notes.txt", "Release notes: the report writer now prints upper-case headers.\n");
    fixtures::writeBytes(dir / "docs/guide.pdf",
                         fixtures::makePdf({"Installing the calculator tool", "", "Running the calculator tool"}));
    // The first paragraph is split inside a word to show that its pieces are joined without a gap.
    // With the empty paragraph dropped, the expected text is "The calculator spec" followed
    // directly by the line "Second line".
    fixtures::writeBytes(
        dir / "docs/spec.docx",
        fixtures::makeDocx(fixtures::wordDocumentXml({{"The calc", "ulator spec"}, {}, {"Second line"}})));
    fixtures::writeBytes(dir / "docs/broken.docx", "this is not a zip archive");
    git(dir.path(), {"init", "-q"});
    // No ignore file is written, so node_modules and .hidden are staged as well. Keeping them out
    // of the index is therefore the work of the indexer, not of git.
    git(dir.path(), {"add", "-A"});
    git(dir.path(), {"commit", "-q", "-m", "initial"});
}

// A server that is switched off still gets its client or store object, so an indexer can be built
// and the failure shows up when a run starts.
Services::Services(bool embeddingUp, bool databaseUp)
    : LocalServers(
          {.database = databaseUp, .embedding = embeddingUp, .embeddingReadyTimeout = std::chrono::seconds(20)}),
      project(vq::Project::create("fixture", "", 0)) {
    project.excludePatterns = {"**/*.generated.ts"};
    vq::LocalLlamaEmbedding::Options eo;
    eo.retryDelay = std::chrono::milliseconds(50);
    embedding = vq::makeProjectEmbeddingClient(*manager, eo);
    store = std::make_shared<vq::VectorStore>(dbURL(), vq::branchCollectionName(project, kBranch));
    // Creating the collection talks to the database, so it is left out when the test wants the
    // database down.
    if (databaseUp) store->ensureCollection(project.embeddingDimension);
}

vq::ProjectServicesRequest Services::request(const fs::path& folder) const {
    vq::ProjectServicesRequest r;
    // Works on a copy: the shared project keeps its empty path while the request points at the
    // test's folder.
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

// Merges neighbouring reports of one phase, so four "Parsing" reports in a row give one entry. A
// phase that came back after another one would be listed again.
std::vector<std::string> ProgressLog::phases() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& r : reports)
        if (out.empty() || out.back() != r.phase) out.push_back(r.phase);
    return out;
}

// GoogleTest allows one capture of standard error at a time, so two Output objects must not be
// alive with open captures together.
Output::Output() { testing::internal::CaptureStderr(); }
Output::~Output() { text(); }
// The captured text can be fetched once per capture, so the first call keeps it and later calls,
// the destructor's included, reuse it. Lines logged after the first call are not in the result.
const std::string& Output::text() {
    if (!done_) text_ = testing::internal::GetCapturedStderr();
    done_ = true;
    return text_;
}

namespace {
// Passes each line without its newline and stops at the first match. "a\nb\n" gives "a" and "b"
// with no empty line at the end; an empty log has no lines and gives false.
bool anyLine(const std::string& log, const std::function<bool(std::string_view)>& matches) {
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (matches(std::string_view(log).substr(at, end - at))) return true;
        at = end + 1;
    }
    return false;
}
}  // namespace

bool hasLine(const std::string& log, const std::string& line) {
    return anyLine(log, [&](std::string_view l) { return l == line; });
}

// A line shorter than `start` is compared whole and so cannot match.
bool hasLineStarting(const std::string& log, const std::string& start) {
    return anyLine(log, [&](std::string_view l) { return l.substr(0, start.size()) == start; });
}

std::shared_ptr<vq::SemanticProjectIndexer> makeIndexer(Services& s, const fs::path& project,
                                                        std::chrono::milliseconds watchLatency) {
    vq::ProjectServicesRequest r = s.request(project);
    r.watchLatency = watchLatency;
    return vq::buildProjectServices(r, *s.manager).indexer;
}

std::vector<vq::VectorSearchResult> pointsOfFile(Services& s, const std::string& relativePath) {
    // The search needs some vector, but its words do not matter: the filter picks the points, and
    // the minimum score of -1 is the lowest a cosine similarity can reach. At most 1000 points
    // come back.
    const auto probe = s.embedding->embedQuery("calculator");
    return s.store->searchWithFilter(probe, {{{"key", "file"}, {"match", {{"value", relativePath}}}}}, 1000, -1.0f);
}

std::string uniqueProjectId() { return vq::branchIndexerId(vq::Project::create("fixture", "", 0), kBranch); }

}  // namespace pipeline
