// End-to-end indexing benchmark: indexes a real codebase with our embedding server and vector
// database (started here as child processes) at every performance level, and re-indexes one
// changed file; then indexes the whole Go 1.19 standard library at level max. Prints files/s,
// chunks/s, the wall time of each stage and the busy time of the two that overlap: batches are
// embedded one after another while earlier ones are stored on several streams at once, so
// "embed" is the time spent in embedding calls, "store" the time spent in upserts added up over
// the streams (it may exceed the wall time), and "e+s" the wall time from the first embedding
// to the end of the run.
//
//   indexing-bench [SOURCE_DIR] [--skip-stdlib]   (default: the Go 1.19 standard library's net folder)
//
// Goals: the default folder fully indexed in under 5 s at level max on 8 cores; a one-file change
// re-indexed (parse, embed, store) in under 300 ms; the whole standard library (about 5,500
// files, 49,000 chunks) in under 10 s at level max. Each goal is printed beside its figure with a
// ratio to a baseline measured in the same run (level low for the folder, the folder's chunks/s
// for the whole library).

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "LocalServices.h"
#include "core/model/SettingsEnums.h"
#include "core/system/Process.h"
#include "core/text/Uuid.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "indexing/SemanticProjectIndexer.h"
#include "projects/ProjectServices.h"
#include "vectorstore/VectorStore.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vqbench::freePort;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Forwards to a store and adds up the time spent writing.
class TimedStore : public vq::VectorStoreProtocol {
public:
    explicit TimedStore(std::shared_ptr<vq::VectorStore> inner) : inner_(std::move(inner)) {}
    void ensureCollection(int size) override { inner_->ensureCollection(size); }
    void deleteCollection() override { inner_->deleteCollection(); }
    void resetCollection() override { inner_->resetCollection(); }
    void upsertPoints(const std::vector<vq::VectorPoint>& points) override {
        const auto t = Clock::now();
        inner_->upsertPoints(points);
        add(secondsSince(t));
    }
    void deletePointsForFile(const std::string& f) override { inner_->deletePointsForFile(f); }
    std::vector<vq::VectorSearchResult> hybridSearch(const std::vector<float>& v, const std::string& t, int l,
                                                     float th) override {
        return inner_->hybridSearch(v, t, l, th);
    }
    std::vector<vq::VectorSearchResult> searchWithFilter(const std::vector<float>& v, const vq::FilterConditions& f,
                                                         int l, float th) override {
        return inner_->searchWithFilter(v, f, l, th);
    }
    bool checkHealth() override { return inner_->checkHealth(); }
    int pointCount() override { return inner_->pointCount(); }

protected:
    std::vector<vq::VectorSearchResult> searchWithoutText(const std::vector<float>& v, int l, float th) override {
        return inner_->searchVectors(v, l, th);
    }

public:
    double seconds() {
        std::lock_guard l(m_);
        return seconds_;
    }
    void reset() {
        std::lock_guard l(m_);
        seconds_ = 0;
    }

private:
    void add(double s) {
        std::lock_guard l(m_);
        seconds_ += s;
    }
    std::shared_ptr<vq::VectorStore> inner_;
    std::mutex m_;
    double seconds_ = 0;
};

// Forwards to an embedding client and adds up the time spent embedding.
class TimedEmbedding : public vq::EmbeddingServiceProtocol {
public:
    explicit TimedEmbedding(std::shared_ptr<vq::EmbeddingServiceProtocol> inner) : inner_(std::move(inner)) {}
    std::vector<vq::EmbeddingVector> embed(const std::vector<std::string>& texts, std::stop_token stop) override {
        const auto t = Clock::now();
        auto r = inner_->embed(texts, stop);
        add(secondsSince(t));
        return r;
    }
    vq::EmbeddingVector embedQuery(const std::string& text, std::stop_token stop) override {
        return inner_->embedQuery(text, stop);
    }
    std::vector<vq::EmbeddingVector> embedDocuments(const std::vector<std::string>& texts,
                                                    std::stop_token stop) override {
        const auto t = Clock::now();
        auto r = inner_->embedDocuments(texts, stop);
        add(secondsSince(t));
        return r;
    }
    bool isAvailable() override { return inner_->isAvailable(); }
    double seconds() {
        std::lock_guard l(m_);
        return seconds_;
    }
    void reset() {
        std::lock_guard l(m_);
        seconds_ = 0;
    }

private:
    void add(double s) {
        std::lock_guard l(m_);
        seconds_ += s;
    }
    std::shared_ptr<vq::EmbeddingServiceProtocol> inner_;
    std::mutex m_;
    double seconds_ = 0;
};

fs::path selfDir() { return fs::canonical("/proc/self/exe").parent_path(); }

}  // namespace

int main(int argc, char** argv) {
    fs::path source = "/usr/share/go-1.19/src/net";
    const fs::path stdlib = "/usr/share/go-1.19/src";
    bool skipStdlib = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--skip-stdlib")
            skipStdlib = true;
        else
            source = argv[i];
    }
    if (!fs::is_directory(source)) {
        std::cerr << "no such folder: " << source << " (install golang-1.19-src)\n";
        return 2;
    }
    // The pipeline's own lines go nowhere; the table goes to the original standard output.
    const int table = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    const fs::path work = fs::temp_directory_path() / ("velquarion-bench-" + vq::Uuid::random().string());
    fs::create_directories(work / "home");
    setenv("HOME", (work / "home").c_str(), 1);

    // A private copy, so the one-file change does not touch the installed sources.
    const fs::path project = work / "project";
    fs::copy(source, project, fs::copy_options::recursive);

    const int dbPort = freePort();
    vq::ChildProcess database(vq::ProcessOptions{{(selfDir() / "velquarion-vectordb").string(), "--port",
                                                  std::to_string(dbPort), "--data", (work / "db").string()},
                                                 {},
                                                 {},
                                                 {}},
                              vq::ChildProcess::Stdios{vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Null});
    vq::LlamaServerManager::Options mo;
    mo.executableDir = selfDir();
    mo.searchPath = false;
    mo.port = freePort();
    vq::LlamaServerManager manager(mo);
    vq::LlamaServerConfig config;
    config.port = mo.port;
    config.modelPath = work / "model.gguf";  // our server brings its own model
    manager.restart(config);
    const std::string dbURL = "http://127.0.0.1:" + std::to_string(dbPort);
    auto embedding = std::make_shared<TimedEmbedding>(vq::makeProjectEmbeddingClient(manager));
    // The services of a project are built as the application builds them, on the measuring client
    // and store; every file counts (no exclude patterns).
    auto services = [&](vq::Project p, const std::shared_ptr<TimedStore>& store, int fileConcurrency,
                        int macroBatchSize) {
        p.excludePatterns = {};
        vq::ProjectServicesRequest r;
        r.project = std::move(p);
        r.branchPart = vq::indexBranchName(r.project.path);
        r.qdrantHost = dbURL;
        r.embedding = embedding;
        r.store = store;
        r.fileConcurrency = fileConcurrency;
        r.macroBatchSize = macroBatchSize;
        r.withLanguageServers = false;
        return vq::buildProjectServices(r, manager);
    };
    const vq::Project benchProject = vq::Project::create("bench", project.string(), 0);
    auto qdrant =
        std::make_shared<vq::VectorStore>(dbURL, vq::branchCollectionName(benchProject, vq::indexBranchName(project)));
    for (int i = 0; i < 100 && !qdrant->checkHealth(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto store = std::make_shared<TimedStore>(qdrant);
    if (!embedding->isAvailable()) {
        std::cerr << "embedding server did not start\n";
        return 1;
    }

    dprintf(table, "%-7s %6s %7s %8s %9s | %6s %6s %6s %6s | %6s %6s\n", "level", "files", "chunks", "wall s",
            "files/s", "scan", "parse", "chunk", "e+s", "embed", "store");
    double lowWall = 0, maxChunksPerSecond = 0;
    for (const char* level : {"low", "medium", "high", "max"}) {
        const vq::PerformanceLevel sizes = *vq::performanceLevelFromRaw(level);
        vq::Project levelProject = benchProject;
        levelProject.id = vq::Uuid::random();  // a fresh cache per level: every file is parsed
        auto indexer = services(levelProject, store, static_cast<int>(vq::fileConcurrency(sizes)),
                                static_cast<int>(vq::macroBatchSize(sizes)))
                           .indexer;
        std::map<std::string, Clock::time_point> phaseStart;
        embedding->reset();
        store->reset();
        const auto start = Clock::now();
        indexer->indexProject(project, [&](const vq::IndexingUpdate& p) {
            if (!phaseStart.count(p.phase)) phaseStart[p.phase] = Clock::now();
        });
        const double wall = secondsSince(start);
        phaseStart["End"] = Clock::now();
        indexer->stopWatching();
        auto span = [&](const char* from, const char* to) {
            if (!phaseStart.count(from) || !phaseStart.count(to)) return 0.0;
            return std::chrono::duration<double>(phaseStart[to] - phaseStart[from]).count();
        };
        const int files = indexer->indexedFileCount();
        const int chunks = store->pointCount();
        if (std::string(level) == "low") lowWall = wall;
        if (std::string(level) == "max") maxChunksPerSecond = chunks / wall;
        dprintf(table, "%-7s %6d %7d %8.2f %9.1f | %6.2f %6.2f %6.2f %6.2f | %6.2f %6.2f   chunks/s %.1f\n", level,
                files, chunks, wall, files / wall, span("Scanning", "Parsing"), span("Parsing", "Dependencies"),
                span("Dependencies", "Embedding"), span("Embedding", "End"), embedding->seconds(), store->seconds(),
                chunks / wall);
        if (std::string(level) == "max") {
            // One changed file: parse, embed and store (the watcher's coalescing delay excluded).
            fs::path file;
            for (const auto& e : fs::directory_iterator(project))
                if (e.path().extension() == ".go" && e.file_size() > 4000) {
                    file = e.path();
                    break;
                }
            std::ofstream(file, std::ios::app)
                << "\nfunc benchmarkAddedFunction(a, b int) int {\n\treturn a*b + a - b\n}\n";
            const auto t = Clock::now();
            indexer->reindexFiles({file}, project);
            const double one = secondsSince(t);
            dprintf(table, "one-file re-index (%s): %.0f ms (goal < 300 ms)\n", file.filename().c_str(), one * 1000);
            dprintf(table,
                    "full index at max: %.2f s (goal < 5 s on 8 cores, %s); %.2fx faster than level low (%.2f s)\n",
                    wall, wall < 5 ? "met" : "NOT MET", wall > 0 ? lowWall / wall : 0.0, lowWall);
        }
    }

    if (!skipStdlib && fs::is_directory(stdlib)) {
        // The whole standard library, indexed once at max into a collection of its own.
        const fs::path library = work / "stdlib";
        fs::copy(stdlib, library, fs::copy_options::recursive);
        const vq::Project libraryProject = vq::Project::create("stdlib", library.string(), 0);
        auto libraryStore = std::make_shared<TimedStore>(std::make_shared<vq::VectorStore>(
            dbURL, vq::branchCollectionName(libraryProject, vq::indexBranchName(library))));
        const vq::PerformanceLevel max = vq::PerformanceLevel::max;
        auto indexer = services(libraryProject, libraryStore, static_cast<int>(vq::fileConcurrency(max)),
                                static_cast<int>(vq::macroBatchSize(max)))
                           .indexer;
        embedding->reset();
        std::map<std::string, Clock::time_point> phaseStart;
        const auto start = Clock::now();
        indexer->indexProject(library, [&](const vq::IndexingUpdate& p) {
            if (!phaseStart.count(p.phase)) phaseStart[p.phase] = Clock::now();
        });
        const double wall = secondsSince(start);
        phaseStart["End"] = Clock::now();
        indexer->stopWatching();
        const int files = indexer->indexedFileCount();
        const int chunks = libraryStore->pointCount();
        const double rate = wall > 0 ? chunks / wall : 0.0;
        auto span = [&](const char* from, const char* to) {
            if (!phaseStart.count(from) || !phaseStart.count(to)) return 0.0;
            return std::chrono::duration<double>(phaseStart[to] - phaseStart[from]).count();
        };
        dprintf(table,
                "whole Go standard library at max: %d files, %d chunks in %.2f s (goal < 10 s, %s); "
                "parse %.2f s, chunk %.2f s, embed and store %.2f s (wall); busy: embed %.2f s, store %.2f s "
                "(over all streams); %.0f chunks/s = %.2fx the folder's %.0f chunks/s at max\n",
                files, chunks, wall, wall < 10 ? "met" : "NOT MET", span("Parsing", "Dependencies"),
                span("Dependencies", "Embedding"), span("Embedding", "End"), embedding->seconds(),
                libraryStore->seconds(), rate, maxChunksPerSecond > 0 ? rate / maxChunksPerSecond : 0.0,
                maxChunksPerSecond);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
