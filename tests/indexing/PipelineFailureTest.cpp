// The ways a full or incremental run ends other than with stored chunks: a server that stops in
// the middle, a project without symbols or without chunks, the fallbacks of the incremental run,
// and a run stopped on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "PipelineFixture.h"
#include "core/model/IndexingErrors.h"
#include "core/system/AtomicFile.h"
#include "indexing/IndexerFiles.h"

namespace fs = std::filesystem;
using namespace pipeline;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::set<std::string> filesOf(const std::vector<vq::SemanticSymbol>& symbols) {
    std::set<std::string> out;
    for (const auto& s : symbols) out.insert(s.fileRelativePath);
    return out;
}

std::multiset<std::string> idsOf(const std::vector<vq::SemanticSymbol>& symbols) {
    std::multiset<std::string> out;
    for (const auto& s : symbols) out.insert(s.id.string());
    return out;
}

std::string headOf(const fs::path& repo) {
    std::string h = git(repo, {"rev-parse", "HEAD"});
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
    return h;
}

// The indexer's state that a run which does not complete must leave alone.
struct Snapshot {
    int totalSymbols;
    int indexedFileCount;
    std::optional<std::chrono::system_clock::time_point> lastIndexed;
    std::multiset<std::string> symbolIds;
    std::size_t edges;

    explicit Snapshot(const vq::SemanticProjectIndexer& i)
        : totalSymbols(i.totalSymbols()),
          indexedFileCount(i.indexedFileCount()),
          lastIndexed(i.lastIndexed()),
          symbolIds(idsOf(i.indexedSymbols())),
          edges(i.dependencyGraph().edges.size()) {}
};

// A file whose symbols are large enough to be chunked and embedded, and which calls something.
const char* const kExtraSource =
    "export function describeTotals(values: number[]): string {\n"
    "  // Sums the values and describes the result in a sentence for the report at the end.\n"
    "  const sum = values.reduce((a, b) => a + b, 0);\n"
    "  console.log(\"the values add up to\", sum, \"over\", values.length, \"entries\");\n"
    "  return \"total \" + sum.toString();\n"
    "}\n";

// The project's real store, but the upsert numbered failAt (from 1) is refused; it counts what it
// is asked for from the run's store threads.
class RefusingStore : public vq::VectorStoreProtocol {
public:
    RefusingStore(std::shared_ptr<vq::VectorStore> inner, int failAt) : inner_(std::move(inner)), failAt_(failAt) {}
    void ensureCollection(int size) override { inner_->ensureCollection(size); }
    void deleteCollection() override { inner_->deleteCollection(); }
    void resetCollection() override { inner_->resetCollection(); }
    void beginBatch() override { ++begun; }
    void flushBatch(std::stop_token) override { ++flushed; }
    void discardBatch() override { ++discarded; }
    void upsertPoints(const std::vector<vq::VectorPoint>& points) override {
        const int n = ++started;
        ++inFlight;
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { --count; }
        } leave{inFlight};
        if (n == failAt_) throw vq::VectorStoreError::upsertFailed("refused by the test");
        inner_->upsertPoints(points);
    }
    void deletePointsForFile(const std::string& f) override { inner_->deletePointsForFile(f); }
    std::vector<vq::VectorSearchResult> hybridSearch(const std::vector<float>& v, const std::string& t, int l,
                                                     float th) override {
        return inner_->hybridSearch(v, t, l, th);
    }
    bool checkHealth() override { return inner_->checkHealth(); }
    int pointCount() override { return inner_->pointCount(); }

    std::atomic<int> started{0}, inFlight{0}, begun{0}, flushed{0}, discarded{0};

protected:
    std::vector<vq::VectorSearchResult> searchWithoutText(const std::vector<float>& v, int l, float th) override {
        return inner_->searchVectors(v, l, th);
    }

private:
    std::shared_ptr<vq::VectorStore> inner_;
    const int failAt_;
};

// The project's real embedding client, but from the call numbered failAt (from 1) on, every call is
// refused, as by a server gone bad. The first call waits (up to ten seconds) for a second to start,
// so a run that embeds one batch at a time shows at once; it counts the calls running at once, and
// those still running.
class RefusingEmbedding : public vq::EmbeddingServiceProtocol {
public:
    RefusingEmbedding(std::shared_ptr<vq::EmbeddingServiceProtocol> inner, int failAt)
        : inner_(std::move(inner)), failAt_(failAt) {}
    std::vector<vq::EmbeddingVector> embed(const std::vector<std::string>& texts, std::stop_token stop) override {
        int n;
        {
            std::lock_guard lock(m);
            n = ++calls;
            maxRunning = std::max(maxRunning, ++running);
            changed_.notify_all();
        }
        struct Leave {
            RefusingEmbedding& self;
            ~Leave() {
                std::lock_guard lock(self.m);
                --self.running;
            }
        } leave{*this};
        if (n == 1) {
            std::unique_lock lock(m);
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= 2; });
        }
        if (n >= failAt_) throw vq::EmbeddingServiceError::invalidResponse("refused by the test");
        return inner_->embed(texts, stop);
    }
    vq::EmbeddingVector embedQuery(const std::string& text, std::stop_token stop) override {
        return inner_->embedQuery(text, stop);
    }
    std::vector<vq::EmbeddingVector> embedDocuments(const std::vector<std::string>& texts,
                                                    std::stop_token stop) override {
        return inner_->embedDocuments(texts, stop);
    }
    bool isAvailable() override { return inner_->isAvailable(); }

    std::mutex m;
    int calls = 0, running = 0, maxRunning = 0;  // under m

private:
    std::condition_variable changed_;
    std::shared_ptr<vq::EmbeddingServiceProtocol> inner_;
    const int failAt_;
};

// A file of `copies` functions large enough to be chunked, for runs of many macro batches.
std::string manyFunctions(int copies) {
    std::string out;
    for (int i = 0; i < copies; ++i) {
        std::string f = kExtraSource;
        f.replace(f.find("describeTotals"), 14, "describeTotals" + std::to_string(i));
        out += f + "\n";
    }
    return out;
}

// A fixture project with one more file of many functions (many macro batches of three), and its
// indexer on the services as `adjust` changes them.
std::shared_ptr<vq::SemanticProjectIndexer> indexerOfManyBatches(
    Services& s, vqtest::TempDir& repo, const std::function<void(vq::ProjectServicesRequest&)>& adjust) {
    makeFixtureRepository(repo);
    repo.write("src/extra.ts", manyFunctions(12));
    vq::ProjectServicesRequest r = s.request(repo.path());
    adjust(r);
    return vq::buildProjectServices(r, *s.manager).indexer;
}

// The error a full run ends with; a failure of the test when the run succeeds.
std::string failedRunError(vq::SemanticProjectIndexer& indexer, const fs::path& folder,
                           const vq::IndexingProgressHandler& handler) {
    Output out;
    try {
        indexer.indexProject(folder, handler);
        ADD_FAILURE() << "the run succeeded";
    } catch (const vq::IndexingError& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(PipelineFailures, ARefusedUpsertEndsTheFullRunWithNothingStoredAfterIt) {
    // Many macro batches, stored on several streams.
    vqtest::TempDir repo;
    Services s;
    auto store = std::make_shared<RefusingStore>(s.store, 1);
    auto indexer = indexerOfManyBatches(s, repo, [&](vq::ProjectServicesRequest& r) { r.store = store; });

    ProgressLog log;
    const std::string error = failedRunError(*indexer, repo.path(), log.handler());
    EXPECT_EQ(error, "Embedding failed: Failed to upsert points: refused by the test");
    // Every upsert the run started has ended when the run reports its failure, and none starts
    // afterwards; the held-back batch is discarded, never flushed.
    EXPECT_EQ(store->inFlight.load(), 0);
    const int started = store->started.load();
    EXPECT_GE(started, 1);
    EXPECT_EQ(store->begun.load(), 1);
    EXPECT_EQ(store->discarded.load(), 1);
    EXPECT_EQ(store->flushed.load(), 0);
    EXPECT_FALSE(indexer->isIndexing());
    EXPECT_FALSE(indexer->isWatching());
    EXPECT_NE(log.reports.back().phase, "Complete");
    EXPECT_EQ(indexer->lastIndexed(), std::nullopt);
    indexer.reset();
    EXPECT_EQ(store->started.load(), started);
}

TEST(PipelineFailures, ARefusedEmbeddingAmongThoseRunningAtOnceEndsTheRunWithItsError) {
    // Two macro batches are embedded at once and taken in order. From the third call on the service
    // refuses, while another call may be running: the run ends with that refusal, and no embedding
    // call is still running, nor starts, once it has.
    // Batches begin in order, but each prepares its texts before it calls, so the third call may
    // carry the fourth batch while the third is still preparing. Were only the third call refused,
    // the third batch could then succeed and be reported, and the fifth begin beside the refused
    // fourth. Refused from the third call on, the third batch is the first refused one either way.
    vqtest::TempDir repo;
    Services s;
    auto embedding = std::make_shared<RefusingEmbedding>(s.embedding, 3);
    auto indexer = indexerOfManyBatches(s, repo, [&](vq::ProjectServicesRequest& r) { r.embedding = embedding; });

    ProgressLog log;
    const std::string error = failedRunError(*indexer, repo.path(), log.handler());
    EXPECT_EQ(error, "Embedding failed: Invalid response: refused by the test");
    int calls;
    {
        std::lock_guard lock(embedding->m);
        EXPECT_EQ(embedding->running, 0);
        EXPECT_EQ(embedding->maxRunning, 2);
        EXPECT_GE(embedding->calls, 3);
        EXPECT_LE(embedding->calls, 4) << "no batch after the one embedded beside the refused one";
        calls = embedding->calls;
    }
    // Only the two batches before the refused one were reported embedded.
    int embedded = 0;
    for (const auto& p : log.reports)
        if (p.phase == "Embedding") embedded = std::max(embedded, p.current);
    EXPECT_EQ(embedded, 6);
    EXPECT_FALSE(indexer->isIndexing());
    EXPECT_EQ(indexer->lastIndexed(), std::nullopt);
    indexer.reset();
    std::lock_guard lock(embedding->m);
    EXPECT_EQ(embedding->calls, calls);
}

TEST(PipelineFailures, ServerStoppedInTheMiddleOfAFullRun) {
    struct Case {
        const char* name;
        // Stopped as the embedding phase begins, or once the first macro batch is embedded. Batches
        // are embedded a few at once, so an embedding server stopped later could cut a request in
        // flight, whose error the client words differently from a refused connection.
        bool beforeFirstBatch;
        std::function<void(Services&)> stop;
        // The whole error text, given the services after the failure.
        std::function<void(Services&, const std::string&)> checkError;
    };
    const Case cases[] = {
        {"vector database", false, [](Services& s) { s.killDatabase(); },
         [](Services& s, const std::string& error) {
             // The upsert of the batch embedded before the stop cannot reach the database.
             EXPECT_TRUE(has(error, "Embedding failed: Could not connect to http://127.0.0.1:" +
                                        std::to_string(s.dbPort) + "/collections/"))
                 << error;
             EXPECT_EQ(error.rfind("Embedding failed: ", 0), 0u) << error;
         }},
        {"embedding server", true, [](Services& s) { s.killEmbeddingServerForGood(); },
         [](Services& s, const std::string& error) {
             // The run reports what the embedding client says about the lost server.
             std::string description;
             try {
                 s.embedding->embed({"probe"});
                 ADD_FAILURE() << "the embedding server is still reachable";
             } catch (const std::exception& e) {
                 description = e.what();
             }
             EXPECT_FALSE(description.empty());
             EXPECT_EQ(error, "Embedding failed: " + description);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vqtest::TempDir repo;
        makeFixtureRepository(repo);
        Services s;
        auto indexer = makeIndexer(s, repo.path());
        const int first = indexer->indexProject(repo.path()).symbols;
        indexer->stopWatching();
        ASSERT_GT(first, 0);
        const Snapshot before(*indexer);
        ASSERT_EQ(before.indexedFileCount, 4);

        // The second run would find one more file; it is parsed and chunked, then the server goes
        // away.
        repo.write("src/extra.ts", kExtraSource);
        ProgressLog log;
        bool stopped = false;
        auto handler = [&, inner = log.handler()](const vq::IndexingUpdate& p) {
            inner(p);
            if (!stopped && p.phase == "Embedding" && (c.beforeFirstBatch ? p.current == 0 : p.current > 0)) {
                stopped = true;
                c.stop(s);
            }
        };
        const std::string error = failedRunError(*indexer, repo.path(), handler);
        ASSERT_TRUE(stopped);
        c.checkError(s, error);

        EXPECT_FALSE(indexer->isIndexing());
        EXPECT_FALSE(indexer->isWatching());
        EXPECT_NE(log.reports.back().phase, "Complete");
        // The counters and the symbol list keep the previous run's values ...
        const Snapshot after(*indexer);
        EXPECT_EQ(after.totalSymbols, before.totalSymbols);
        EXPECT_EQ(after.indexedFileCount, before.indexedFileCount);
        EXPECT_EQ(after.lastIndexed, before.lastIndexed);
        EXPECT_EQ(after.symbolIds, before.symbolIds);
        EXPECT_EQ(filesOf(indexer->indexedSymbols()).count("src/extra.ts"), 0u);
        // ... while the dependency graph was replaced before the embedding began.
        const auto edges = indexer->dependencyGraph().edges;
        EXPECT_TRUE(
            std::any_of(edges.begin(), edges.end(), [](const auto& e) { return e.sourceFile == "src/extra.ts"; }));
    }
}

TEST(PipelineFailures, NoSymbolsEndsTheRunLeavingTheIndexAlone) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    auto indexer = makeIndexer(s, repo.path());
    ASSERT_GT(indexer->indexProject(repo.path()).symbols, 0);
    indexer->stopWatching();
    const Snapshot before(*indexer);
    const int points = s.store->pointCount();
    ASSERT_GT(points, 0);

    // Declarations gone everywhere; one file is not even UTF-8.
    repo.write("src/math.ts", "export const answer = 42;\n");
    repo.write("src/main.ts", std::string("const label = '\xE9t\xE9';\n"));
    repo.write("src/report.py", "LIMIT = 10\n");
    repo.write("server/handler.go", "package server\n");
    ProgressLog log;
    Output out;
    EXPECT_EQ(indexer->indexProject(repo.path(), log.handler()).symbols, 0);
    const std::string text = out.text();

    EXPECT_EQ(indexer->totalSymbols(), 0);
    EXPECT_EQ(indexer->indexedFileCount(), 4);
    ASSERT_TRUE(indexer->lastIndexed());
    EXPECT_GE(*indexer->lastIndexed(), *before.lastIndexed);
    // Nothing else is touched: symbols, graph, stored points and the watcher stay as they were.
    EXPECT_EQ(idsOf(indexer->indexedSymbols()), before.symbolIds);
    EXPECT_EQ(indexer->dependencyGraph().edges.size(), before.edges);
    EXPECT_EQ(s.store->pointCount(), points);
    EXPECT_FALSE(indexer->isWatching());
    EXPECT_FALSE(indexer->isIndexing());
    EXPECT_EQ(log.phases(), (std::vector<std::string>{"Checking", "Scanning", "Parsing"}));
    EXPECT_EQ(log.reports.back().current, 4);
    EXPECT_TRUE(hasLine(
        text, "Warning: Failed to parse src/main.ts: Could not read file encoding: " + (repo / "src/main.ts").string()))
        << text;
    EXPECT_FALSE(has(text, "Parsed ")) << text;
    EXPECT_FALSE(has(text, "Total symbols extracted")) << text;
}

TEST(PipelineFailures, NoChunksEndsTheRunWithItsSymbols) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    auto indexer = makeIndexer(s, repo.path());
    ASSERT_GT(indexer->indexProject(repo.path()).symbols, 0);
    indexer->stopWatching();
    const Snapshot before(*indexer);
    const int points = s.store->pointCount();
    ASSERT_GT(points, 0);

    // Two declarations, each far below the smallest chunk: the chunker drops both.
    for (const char* f : {"src/math.ts", "src/main.ts", "src/report.py", "server/handler.go"}) fs::remove(repo / f);
    repo.write("src/tiny.ts", "function a() {}\nfunction b() {}\n");
    ProgressLog log;
    Output out;
    const vq::IndexingReport r = indexer->indexProject(repo.path(), log.handler());
    EXPECT_EQ(r.symbols, 2);
    EXPECT_EQ(r.files, 1);
    EXPECT_EQ(r.chunks, 0);
    out.text();

    EXPECT_EQ(indexer->totalSymbols(), 2);
    EXPECT_EQ(indexer->indexedFileCount(), 1);
    ASSERT_TRUE(indexer->lastIndexed());
    EXPECT_GE(*indexer->lastIndexed(), *before.lastIndexed);
    std::vector<std::string> names;
    for (const auto& sym : indexer->indexedSymbols()) names.push_back(sym.symbolName);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // The store keeps the previous run's points; no watcher is started.
    EXPECT_EQ(s.store->pointCount(), points);
    EXPECT_FALSE(indexer->isWatching());
    EXPECT_FALSE(indexer->isIndexing());
    EXPECT_EQ(log.phases(), (std::vector<std::string>{"Checking", "Scanning", "Parsing", "Dependencies", "Chunking"}));
}

TEST(PipelineFailures, IncrementalRunFallsBackToAFullRun) {
    struct Case {
        const char* name;
        // Prepares the folder and returns the project folder to index.
        std::function<fs::path(const vqtest::TempDir&)> prepare;
        std::string line;
    };
    const Case cases[] = {
        {"a folder without git",
         [](const vqtest::TempDir& dir) {
             makeFixtureRepository(dir);
             fs::remove_all(dir / ".git");
             return dir.path();
         },
         "Not a git repository, falling back to full indexing"},
        {"a subfolder of a repository",
         [](const vqtest::TempDir& dir) {
             makeFixtureRepository(dir);
             return dir / "src";
         },
         "Not a git repository, falling back to full indexing"},
        {"a repository without commits",
         [](const vqtest::TempDir& dir) {
             makeFixtureRepository(dir);
             fs::remove_all(dir / ".git");
             git(dir.path(), {"init", "-q"});
             return dir.path();
         },
         "Could not get current commit, falling back to full indexing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vqtest::TempDir dir;
        const fs::path project = c.prepare(dir);
        Services s;
        const std::string id = s.indexerId();
        auto indexer = makeIndexer(s, project);
        ProgressLog log;
        Output out;
        const int n = indexer->incrementalIndex(project, log.handler()).symbols;
        const std::string text = out.text();
        EXPECT_TRUE(indexer->isWatching());
        indexer->stopWatching();

        EXPECT_TRUE(hasLine(text, c.line)) << text;
        EXPECT_FALSE(has(text, "First time indexing")) << text;
        EXPECT_GT(n, 0);
        EXPECT_EQ(indexer->totalSymbols(), n);
        EXPECT_EQ(log.reports.back().phase, "Complete");
        // No commit is recorded, so the next pass runs in full again.
        EXPECT_FALSE(indexer->lastIndexedCommit());
        EXPECT_FALSE(fs::exists(vq::indexerCacheDirectory(id) / "last_indexed_commit.txt"));
    }
}

TEST(PipelineFailures, IncrementalChangeOfExcludedFilesOnlyAdvancesTheCommit) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    const std::string id = s.indexerId();
    auto indexer = makeIndexer(s, repo.path());
    const int symbols = indexer->incrementalIndex(repo.path()).symbols;
    indexer->stopWatching();
    const std::string first = headOf(repo.path());
    ASSERT_EQ(indexer->lastIndexedCommit(), first);
    const Snapshot before(*indexer);
    const int points = s.store->pointCount();

    // An excluded folder, an exclude pattern and a file of no supported language.
    repo.write("node_modules/lib/index.js", "function changedDependency() { return 'still never indexed'; }\n");
    repo.write("src/skip.generated.ts", "export function generated(): number { return 42; }\n");
    repo.write("docs/notes.txt", "Release notes: nothing indexable changed.\n");
    git(repo.path(), {"add", "-A"});
    git(repo.path(), {"commit", "-q", "-m", "excluded only"});
    const std::string second = headOf(repo.path());

    ProgressLog log;
    Output out;
    EXPECT_EQ(indexer->incrementalIndex(repo.path(), log.handler()).symbols, symbols);
    const std::string text = out.text();
    EXPECT_TRUE(indexer->isWatching());
    indexer->stopWatching();

    EXPECT_TRUE(has(text, "Git-based incremental indexing: 3 files changed since " + first)) << text;
    EXPECT_TRUE(has(text, "No supported files in changed set")) << text;
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].phase, "Complete");
    EXPECT_EQ(log.reports[0].current, symbols);
    EXPECT_EQ(log.reports[0].total, symbols);
    EXPECT_EQ(log.reports[0].message, "No indexable changes");
    EXPECT_EQ(indexer->lastIndexedCommit(), second);
    EXPECT_EQ(vq::readWholeFile(vq::indexerCacheDirectory(id) / "last_indexed_commit.txt").value_or(""), second);
    // Nothing was indexed: symbols and points as before.
    const Snapshot after(*indexer);
    EXPECT_EQ(after.totalSymbols, before.totalSymbols);
    EXPECT_EQ(after.symbolIds, before.symbolIds);
    EXPECT_EQ(s.store->pointCount(), points);
}

TEST(PipelineFailures, AStopBeforeTheStoreIsClearedLeavesTheIndexAsItWas) {
    // The run is stopped at each stage before the collection is cleared: it ends cancelled, stores
    // nothing, and the points of the run before stay as they were.
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    auto store = std::make_shared<RefusingStore>(s.store, 0);  // refuses nothing, counts the upserts
    vq::ProjectServicesRequest r = s.request(repo.path());
    r.store = store;
    auto indexer = vq::buildProjectServices(r, *s.manager).indexer;
    ASSERT_GT(indexer->indexProject(repo.path()).chunks, 0);
    indexer->stopWatching();
    const int points = s.store->pointCount();
    ASSERT_GT(points, 0);
    const Snapshot before(*indexer);

    for (const std::string phase : {"Scanning", "Parsing", "Dependencies", "Chunking"}) {
        SCOPED_TRACE(phase);
        const int upserts = store->started.load();
        bool stopped = false;
        const std::string error = failedRunError(*indexer, repo.path(), [&](const vq::IndexingUpdate& p) {
            if (stopped || p.phase != phase) return;
            stopped = true;
            indexer->cancelFullRun();
        });
        EXPECT_TRUE(stopped);
        EXPECT_EQ(error, "Indexing was cancelled");
        EXPECT_EQ(s.store->pointCount(), points);
        EXPECT_EQ(store->started.load(), upserts);
        EXPECT_FALSE(indexer->isIndexing());
        EXPECT_FALSE(indexer->isWatching());
        EXPECT_EQ(Snapshot(*indexer).lastIndexed, before.lastIndexed);
    }
    // Each stop was its run's own: the next run goes through.
    EXPECT_GT(indexer->indexProject(repo.path()).chunks, 0);
    EXPECT_EQ(s.store->pointCount(), points);
}

TEST(PipelineFailures, AStopWhileStoringStoresNothingMoreAndTheNextIncrementalRunIsFull) {
    vqtest::TempDir repo;
    Services s;
    auto store = std::make_shared<RefusingStore>(s.store, 0);  // refuses nothing, counts the upserts
    auto indexer = indexerOfManyBatches(s, repo, [&](vq::ProjectServicesRequest& r) { r.store = store; });
    ASSERT_TRUE(indexer->incrementalIndex(repo.path()).fullRun);  // the first one records the commit
    indexer->stopWatching();
    const int points = s.store->pointCount();
    ASSERT_GT(points, 0);
    ASSERT_TRUE(indexer->lastIndexedCommit());
    const int flushed = store->flushed.load();

    // Stopped once the first macro batch is embedded, before it is handed to the store.
    bool stopped = false;
    const std::string error = failedRunError(*indexer, repo.path(), [&](const vq::IndexingUpdate& p) {
        if (stopped || p.phase != "Embedding" || p.current == 0) return;
        stopped = true;
        indexer->cancelFullRun();
    });
    EXPECT_EQ(error, "Indexing was cancelled");
    EXPECT_EQ(store->inFlight.load(), 0);
    EXPECT_EQ(store->discarded.load(), 1);
    EXPECT_EQ(store->flushed.load(), flushed);
    EXPECT_LT(s.store->pointCount(), points);
    EXPECT_FALSE(indexer->isWatching());
    // The collection holds part of the project at most, so the commit no longer describes it: the
    // next incremental run indexes everything instead of the files changed since.
    EXPECT_EQ(indexer->lastIndexedCommit(), std::nullopt);
    EXPECT_EQ(vq::readLastIndexedCommit(indexer->projectId()), std::nullopt);
    EXPECT_TRUE(indexer->incrementalIndex(repo.path()).fullRun);
    EXPECT_EQ(s.store->pointCount(), points);
    EXPECT_TRUE(indexer->lastIndexedCommit());
}
