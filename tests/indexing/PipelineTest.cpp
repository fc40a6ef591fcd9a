/*
 * Runs the indexing pipeline from end to end against real servers and a real git repository, and
 * checks what it leaves in memory, in the cache, in the vector store and in the log. The usual
 * path is to write the fixture repository, create the services, make an indexer, run it, and then
 * change files and run again. A successful run also starts the file watcher, so tests that want
 * git or a direct call to notice a change stop the watcher first. A second indexer made on the
 * same services stands for a restarted application, as it begins with what the cache holds. The
 * later tests cover failures: servers that are down, paths outside the project, an unusable last
 * commit and a crowded thread pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "PipelineFixture.h"
#include "base/ThreadPool.h"
#include "core/model/IndexingErrors.h"
#include "core/system/AtomicFile.h"
#include "indexing/DocumentIndexer.h"
#include "indexing/IndexerFiles.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace pipeline;

namespace {

// Polls every 25 ms on the calling thread. The extra check after the deadline counts a condition
// that became true during the last sleep, and lets a slow condition have a final say.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(25ms);
    }
    return condition();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Collects the distinct files that own at least one symbol. A file without symbols is missing
// here, so comparing the size with a file count works only while every fixture source yields a
// symbol.
std::set<std::string> filesOf(const std::vector<vq::SemanticSymbol>& symbols) {
    std::set<std::string> out;
    for (const auto& s : symbols) out.insert(s.fileRelativePath);
    return out;
}

// Looks at the indexer's memory only. Tests that must know whether the new code also reached the
// database read the payloads from pointsOfFile as well.
bool symbolCodeContains(const vq::SemanticProjectIndexer& indexer, const std::string& file, const std::string& part) {
    for (const auto& s : indexer.indexedSymbols())
        if (s.fileRelativePath == file && has(s.code, part)) return true;
    return false;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before git
// or the watcher reads it.
void append(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::app) << text; }

// Git ends its answer with a newline, which is cut off because the hash is compared for equality
// with the stored commit file and searched for inside whole log lines.
std::string head(const fs::path& repo) {
    std::string h = git(repo, {"rev-parse", "HEAD"});
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
    return h;
}

}  // namespace

TEST(Pipeline, FullRunThenCachedRun) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    const std::string id = s.indexerId();
    int symbols = 0;
    vq::IndexingReport first;
    std::string firstOutput;
    {
        // The first indexer lives in this inner scope only, so the one made after it must get its
        // symbols and graph from the cache rather than from a neighbour still in use.
        auto indexer = makeIndexer(s, repo.path());
        ProgressLog log;
        Output out;
        first = indexer->indexProject(repo.path(), log.handler());
        symbols = first.symbols;
        // The watcher is stopped before the capture is read, so that it does not go on logging
        // while the results are compared.
        indexer->stopWatching();
        firstOutput = out.text();
        EXPECT_TRUE(first.fullRun);
        // The four are math.ts, main.ts, report.py and handler.go. Documents are not part of this
        // count, and the file in node_modules and the one in .hidden would push it above 4.
        EXPECT_EQ(first.files, 4);
        EXPECT_EQ(first.parsedFiles, 4);
        EXPECT_EQ(first.cachedFiles, 0);
        EXPECT_EQ(first.edges, static_cast<int>(indexer->dependencyGraph().edges.size()));
        EXPECT_GT(first.chunks, 0);
        EXPECT_EQ(first.documents, 0);
        EXPECT_GE(first.seconds, 0.0);

        EXPECT_GT(symbols, 4);
        EXPECT_EQ(indexer->totalSymbols(), symbols);
        EXPECT_EQ(indexer->indexedFileCount(), 4);
        EXPECT_TRUE(indexer->lastIndexed().has_value());
        EXPECT_FALSE(indexer->isIndexing());
        EXPECT_EQ(log.phases(), (std::vector<std::string>{"Checking", "Scanning", "Parsing", "Dependencies", "Chunking",
                                                          "Embedding", "Complete"}));
        const auto& last = log.reports.back();
        EXPECT_EQ(last.current, symbols);
        EXPECT_EQ(last.total, symbols);
        EXPECT_EQ(last.message, "Indexed " + std::to_string(symbols) + " symbols from 4 files");
        const auto parsing =
            std::count_if(log.reports.begin(), log.reports.end(), [](const auto& r) { return r.phase == "Parsing"; });
        // One report per source file, although the files are parsed with a concurrency of 4.
        EXPECT_EQ(parsing, 4);
        // The embedding reports count up to the number of chunks in macro batches of 3.
        std::vector<int> embedded;
        for (const auto& r : log.reports)
            if (r.phase == "Embedding") embedded.push_back(r.current);
        // An assertion that stops the test, because the next lines index into the vector. With
        // batches of 3, seven chunks would be counted as 0, 3, 6, 7: the first report comes before
        // any work and the last one equals the chunk total.
        ASSERT_GE(embedded.size(), 3u);
        EXPECT_EQ(embedded[0], 0);
        EXPECT_EQ(embedded[1], 3);
        EXPECT_EQ(embedded.back(), first.chunks);
        // Reports that know the run's files count them as files (never symbols or chunks), with the
        // kinds the scan found: the code's languages first, then the documents'. The reports that
        // count symbols or chunks say nothing of files.
        for (const auto& r : log.reports) {
            if (r.phase == "Dependencies" || r.phase == "Chunking" || r.phase == "Embedding") {
                EXPECT_FALSE(r.files) << r.phase;
            }
            if (!r.files) continue;
            EXPECT_LE(r.files->done, r.files->total) << r.phase;
            // The total is 0 as long as the scan has not counted the files, and 4 from then on.
            EXPECT_TRUE(r.files->total == 0 || r.files->total == 4) << r.phase << " " << r.files->total;
        }
        ASSERT_TRUE(last.files);
        // Done and total cover the 4 code files alone, even though a document kind appears in the
        // list of kinds.
        EXPECT_EQ(*last.files, (vq::IndexingFiles{4, 4, {".ts", ".go", ".py", ".docx"}}));

        EXPECT_EQ(filesOf(indexer->indexedSymbols()),
                  (std::set<std::string>{"src/math.ts", "src/main.ts", "src/report.py", "server/handler.go"}));
        // Nothing but the code run has written to the collection here, so the number of points
        // must equal the number of chunks.
        EXPECT_EQ(s.store->pointCount(), first.chunks);
        const auto points = pointsOfFile(s, "src/math.ts");
        ASSERT_FALSE(points.empty());
        EXPECT_EQ(*points[0].payload->at("project").string(), repo.path().string());
        // Document points carry "content_type" with the value "document"; its absence is what
        // marks a point as code.
        EXPECT_FALSE(points[0].payload->count("content_type"));
        EXPECT_TRUE(fs::exists(vq::indexerCacheDirectory(id) / "dependency_graph.json"));
        EXPECT_FALSE(indexer->dependencyGraph().edges.empty());

        // Symbol trees and references come from the indexer's memory and the files on disk.
        const auto tree = indexer->symbolTree("src/math.ts");
        ASSERT_FALSE(tree.empty());
        // The lookup takes the relative path exactly as it was indexed, so the same file spelled
        // with a leading "./" gives an empty tree.
        EXPECT_TRUE(indexer->symbolTree("./src/math.ts").empty());
        bool calledFromMain = false;
        // The kind is checked too, because main.ts also names addNumbers in its import, and a
        // match there would not prove that calls are found.
        for (const auto& r : indexer->findReferences("addNumbers", std::nullopt))
            if (r.file == "src/main.ts" && r.kind == vq::ReferenceKind::call) calledFromMain = true;
        EXPECT_TRUE(calledFromMain);
        EXPECT_TRUE(indexer->findReferences("noSuchName", std::nullopt).empty());
    }
    // The run's own lines carry no component prefix.
    EXPECT_TRUE(hasLine(firstOutput, "Pre-flight checks passed: llama-server \xE2\x9C\x93, Qdrant \xE2\x9C\x93"))
        << firstOutput;
    EXPECT_TRUE(hasLine(firstOutput, "Parsed 4 files, used cache for 0 files")) << firstOutput;
    for (const std::string start : {"Total symbols extracted: ", "Extracted ", "Created "})
        EXPECT_TRUE(hasLineStarting(firstOutput, start)) << start << firstOutput;
    EXPECT_TRUE(has(firstOutput, "[FSWatcher] Started watching " + repo.path().string())) << firstOutput;

    // A new indexer of the same project and branch starts from what the first one left.
    auto again = makeIndexer(s, repo.path());
    // No run has happened on this indexer yet, so the symbols and the graph checked here can only
    // come from the cache.
    EXPECT_EQ(again->totalSymbols(), symbols);
    EXPECT_EQ(again->indexedSymbols().size(), static_cast<std::size_t>(symbols));
    EXPECT_FALSE(again->dependencyGraph().edges.empty());
    // This is still a full run, but each file's symbols come from the cache instead of the parser.
    // The chunks are stored anew without doubling: the point count afterwards is the same as after
    // the first run.
    const vq::IndexingReport cached = again->indexProject(repo.path());
    again->stopWatching();
    EXPECT_EQ(cached.symbols, symbols);
    EXPECT_EQ(cached.parsedFiles, 0);
    EXPECT_EQ(cached.cachedFiles, 4);
    EXPECT_EQ(cached.chunks, first.chunks);
    EXPECT_EQ(s.store->pointCount(), first.chunks);
}

// The missing file was indexed before it went: its cache entry goes, so an indexer restored from
// the cache no longer has its symbols; the running indexer keeps them until the file is removed.
TEST(Pipeline, ReindexStopsAtAMissingFileKeepingEarlierOnesAndDroppingItsCacheEntry) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    auto indexer = makeIndexer(s, repo.path());
    indexer->indexProject(repo.path());
    // With the watcher off, the deletion below is left for reindexFiles to discover.
    indexer->stopWatching();
    ASSERT_TRUE(filesOf(indexer->indexedSymbols()).count("src/report.py"));
    std::string math = vqtest::readFile(repo / "src/math.ts");
    // 14 is the length of "first + second". If the fixture no longer held that text, find would
    // give npos and replace would throw std::out_of_range.
    math.replace(math.find("first + second"), 14, "first + second + 1");
    repo.write("src/math.ts", math);
    fs::remove(repo / "src/report.py");
    try {
        // The missing file stands between two good ones: math.ts has to be finished before the
        // error, and main.ts is not reached but must not lose its cache entry.
        indexer->reindexFiles({repo / "src/math.ts", repo / "src/report.py", repo / "src/main.ts"}, repo.path());
        ADD_FAILURE() << "accepted a missing file";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "File not found: " + (repo / "src/report.py").string());
    }
    EXPECT_TRUE(filesOf(indexer->indexedSymbols()).count("src/report.py")) << "left to the removal of deleted files";
    // This indexer is only built, not run, so its symbols show exactly what the cache contains.
    const auto restored = filesOf(makeIndexer(s, repo.path())->indexedSymbols());
    EXPECT_FALSE(restored.count("src/report.py")) << "the cache still holds the missing file";
    EXPECT_TRUE(restored.count("src/main.ts"));
    EXPECT_TRUE(symbolCodeContains(*indexer, "src/math.ts", "first + second + 1"));
    // The finished file must have reached the database as well as the memory, so its stored code
    // is searched for the new expression.
    bool stored = false;
    for (const auto& p : pointsOfFile(s, "src/math.ts"))
        if (has(*p.payload->at("code").string(), "first + second + 1")) stored = true;
    EXPECT_TRUE(stored);
}

TEST(Pipeline, OneRunAtATime) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    auto indexer = makeIndexer(s, repo.path());
    // Two signals hold the first run in place: `entered` tells the test that the run is inside its
    // progress handler, and `release` lets it go on.
    std::promise<void> entered, release;
    auto releasedFuture = release.get_future().share();
    bool first = true;
    auto run = std::async(std::launch::async, [&] {
        return indexer->indexProject(repo.path(), [&](const vq::IndexingUpdate&) {
            // Only the first report blocks. A promise can be set once, so a second pass through
            // these lines would throw std::future_error.
            if (!first) return;
            first = false;
            entered.set_value();
            releasedFuture.wait();
        });
    });
    entered.get_future().wait();
    try {
        indexer->indexProject(repo.path());
        ADD_FAILURE() << "a second full run was accepted";
    } catch (const vq::IndexingError& e) {
        EXPECT_STREQ(e.what(), "Embedding failed: Already indexing");
    }
    // A re-index asked for during the full run returns at once and changes nothing.
    indexer->reindexFiles({repo.path() / "src/math.ts"}, repo.path());
    // The full run is held at its first report, before any symbols are published, so a symbol seen
    // here could only come from the re-index.
    EXPECT_TRUE(indexer->indexedSymbols().empty());
    // This has to come before get(), since the run is still waiting for the signal and get() would
    // wait for the run.
    release.set_value();
    EXPECT_GT(run.get().symbols, 0);
    indexer->stopWatching();
    EXPECT_FALSE(indexer->isIndexing());
}

// Four runs in a row, each building on the commit the one before it recorded: a first run without
// a recorded commit, one with two changed files, one with no change, and one with a deletion.
TEST(Pipeline, GitIncrementalRuns) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    const std::string id = s.indexerId();
    auto indexer = makeIndexer(s, repo.path());
    const fs::path commitFile = vq::indexerCacheDirectory(id) / "last_indexed_commit.txt";
    {
        Output out;
        const int n = indexer->incrementalIndex(repo.path()).symbols;
        // From here on git, not the watcher, is to notice the changes.
        EXPECT_TRUE(indexer->isWatching());
        indexer->stopWatching();
        EXPECT_GT(n, 0);
        EXPECT_TRUE(hasLine(out.text(), "First time indexing, performing full index")) << out.text();
    }
    const std::string first = head(repo.path());
    EXPECT_EQ(vq::readWholeFile(commitFile).value_or(""), first);
    EXPECT_EQ(indexer->lastIndexedCommit(), first);

    // One file changes its code, one only gains a blank line at the end.
    std::string report = vqtest::readFile(repo / "src/report.py");
    // 12 is the length of "text.upper()". This alters the code of a symbol, so its text has to be
    // embedded again.
    report.replace(report.find("text.upper()"), 12, "text.lower()");
    repo.write("src/report.py", report);
    // The file differs for git, but the code of its symbols does not. It is parsed again, yet must
    // not be embedded again.
    append(repo / "src/main.ts", "\n");
    git(repo.path(), {"commit", "-q", "-am", "second"});
    const std::string second = head(repo.path());
    {
        ProgressLog log;
        Output out;
        const vq::IndexingReport r = indexer->incrementalIndex(repo.path(), log.handler());
        indexer->stopWatching();
        EXPECT_FALSE(r.fullRun);
        // Files, parsed files and chunks describe this run's changed set, while the symbol count
        // is that of the whole index.
        EXPECT_EQ(r.files, 2);
        EXPECT_EQ(r.parsedFiles, 2);
        EXPECT_GT(r.chunks, 0);  // src/report.py only: src/main.ts kept its symbols
        EXPECT_EQ(r.symbols, indexer->totalSymbols());
        const std::string text = out.text();
        EXPECT_TRUE(hasLine(text, "Git-based incremental indexing: 2 files changed since " + first)) << text;
        const auto unchanged = text.find("[Reindex] src/main.ts: all ");
        ASSERT_NE(unchanged, std::string::npos) << text;
        const std::string tail = " symbols unchanged, skipping embedding";
        // The searched text "[Reindex] src/main.ts: all " is 27 characters long, so the search for
        // a space starts at the symbol count and ends just behind it. In "all 3 symbols unchanged"
        // that is the space after the 3, where the tail must begin. This keeps the check
        // independent of the actual number.
        EXPECT_EQ(text.compare(text.find(' ', unchanged + 27), tail.size(), tail), 0) << text;
        EXPECT_TRUE(has(text, "[Reindex] src/report.py: changed \xE2\x80\x94 re-embedded ")) << text;
        ASSERT_FALSE(log.reports.empty());
        EXPECT_EQ(log.reports.front().message, "Indexing 2 changed files...");
        EXPECT_EQ(log.reports.back().message, "Indexed 2 changed files");
    }
    EXPECT_TRUE(symbolCodeContains(*indexer, "src/report.py", "text.lower()"));
    EXPECT_EQ(vq::readWholeFile(commitFile).value_or(""), second);
    bool sawLower = false;
    for (const auto& p : pointsOfFile(s, "src/report.py"))
        if (has(*p.payload->at("code").string(), "text.lower()")) sawLower = true;
    EXPECT_TRUE(sawLower);

    {
        ProgressLog log;
        Output out;
        indexer->incrementalIndex(repo.path(), log.handler());
        // The watcher was stopped after the previous run, so a run that finds nothing to do still
        // has to start it again.
        EXPECT_TRUE(indexer->isWatching());
        indexer->stopWatching();
        EXPECT_TRUE(hasLine(out.text(), "No files changed since last index at commit " + second)) << out.text();
        EXPECT_EQ(log.reports.back().message, "No changes detected");
    }

    fs::remove(repo / "server/handler.go");
    // The -a option stages the deletion of a tracked file too, so no separate git rm is needed.
    git(repo.path(), {"commit", "-q", "-am", "third"});
    {
        Output out;
        indexer->incrementalIndex(repo.path());
        const std::string text = out.text();
        EXPECT_TRUE(has(text, "[Index] Removed deleted file: server/handler.go")) << text;
        // The deletion is the only change. Once it is handled no file is left to index, but the
        // run must still record the new commit, as checked below.
        EXPECT_TRUE(hasLine(text, "No supported files in changed set")) << text;
    }
    // A deleted file has to leave three places: the symbols in memory, the points in the store and
    // the edges of the dependency graph.
    EXPECT_EQ(filesOf(indexer->indexedSymbols()).count("server/handler.go"), 0u);
    EXPECT_TRUE(pointsOfFile(s, "server/handler.go").empty());
    EXPECT_EQ(vq::readWholeFile(commitFile).value_or(""), head(repo.path()));
    for (const auto& e : indexer->dependencyGraph().edges) EXPECT_NE(e.sourceFile, "server/handler.go");
    indexer->stopWatching();
}

// The code-file and symbol counts that the project record and the command line show are true after every
// kind of run, also when a run did not scan the project (git told it what changed), and also on
// an indexer that was made anew after a restart and has run nothing but incremental passes.
TEST(Pipeline, IncrementalRunsKeepTheCodeFileCount) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    // Stops the watcher after each run, so that the next change is picked up from git and not
    // handled in the background beforehand.
    auto incremental = [&](const std::shared_ptr<vq::SemanticProjectIndexer>& indexer) {
        const vq::IndexingReport r = indexer->incrementalIndex(repo.path());
        indexer->stopWatching();
        return r;
    };
    auto indexer = makeIndexer(s, repo.path());
    ASSERT_TRUE(incremental(indexer).fullRun);
    ASSERT_EQ(indexer->indexedFileCount(), 4);

    struct Step {
        const char* name;
        bool restart;                  // a new indexer, as after the application started again
        std::function<void()> change;  // committed before the run; none: nothing changed
        // The number of code files expected once this step's run is over.
        int files;
    };
    // The steps share one repository and one cache, so their order matters. The count stays at 4
    // for the first two, becomes 4 + 2 - 1 = 5 with the additions and the deletion, and then stays
    // at 5, because a changed document is no code file.
    const std::vector<Step> steps = {
        {"nothing changed, after a restart", true, nullptr, 4},
        {"one file changed", false,
         [&] { append(repo / "src/report.py", "\ndef added_later(value):\n    return value * 2 + 1\n"); }, 4},
        {"two files added and one deleted, after a restart", true,
         [&] {
             repo.write("src/extra.ts", "export function extra(): number { return 42; }\n");
             repo.write("src/tools/more.py", "def more():\n    return 1\n");
             fs::remove(repo / "server/handler.go");
         },
         5},
        {"only a document changed", false, [&] { append(repo / "docs/README.md", "\nMore words.\n"); }, 5},
        {"nothing changed, after a restart", true, nullptr, 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change) {
            step.change();
            // New files are untracked, and commit -a would pass them by; they have to be added
            // first.
            git(repo.path(), {"add", "-A"});
            git(repo.path(), {"commit", "-q", "-m", step.name});
        }
        if (step.restart) indexer = makeIndexer(s, repo.path());
        const vq::IndexingReport r = incremental(indexer);
        EXPECT_FALSE(r.fullRun);
        EXPECT_EQ(indexer->indexedFileCount(), step.files);
        // The count the indexer reports is compared with the files that really own symbols, so a
        // counter that drifted away from the index would be noticed.
        EXPECT_EQ(static_cast<int>(filesOf(indexer->indexedSymbols()).size()), step.files);
        // The symbol count the run answers (the project's recorded count) follows the changes too.
        EXPECT_EQ(r.symbols, static_cast<int>(indexer->indexedSymbols().size()));
        EXPECT_EQ(indexer->totalSymbols(), r.symbols);
    }
    // A full run scans again and finds the same files.
    indexer->indexProject(repo.path());
    indexer->stopWatching();
    EXPECT_EQ(indexer->indexedFileCount(), 5);
}

TEST(Pipeline, WatcherKeepsTheIndexCurrent) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    auto indexer = makeIndexer(s, repo.path());
    // The handlers share ownership of the document indexer, so it stays alive as long as a
    // callback may use it. They are set before indexProject, because that call starts the watcher.
    auto documents =
        std::make_shared<vq::DocumentIndexer>(s.embedding, s.store, vq::DocumentChunker(), repo.path().string());
    indexer->setOnDocumentFilesChanged([documents, root = repo.path()](const std::vector<fs::path>& files) {
        documents->indexDocuments(files, root, false);
    });
    indexer->setOnDocumentFilesDeleted(
        [documents](const std::vector<std::string>& rels) { documents->forgetDocuments(rels); });
    indexer->indexProject(repo.path());
    ASSERT_TRUE(indexer->isWatching());

    Output out;
    std::string math = vqtest::readFile(repo / "src/math.ts");
    math.replace(math.find("first + second"), 14, "second + first + 0");
    repo.write("src/math.ts", math);
    // Waiting for each change to arrive before making the next keeps the changes in separate
    // batches. The log checks at the end expect batches of one file.
    EXPECT_TRUE(waitFor([&] { return symbolCodeContains(*indexer, "src/math.ts", "second + first + 0"); }));

    // Changes in excluded places cause no reaction; the control file's batch comes after them.
    repo.write("node_modules/lib/other.js", "function other() { return 1; }\n");
    repo.write(".hidden/more.ts", "export const more = 1;\n");
    repo.write("src/skip.generated.ts", "export function generated(): number { return 42; }\n");
    std::this_thread::sleep_for(50ms);
    append(repo / "src/main.ts",
           "export function controlMarker(): string { return 'a control function body that is long enough'; }\n");
    // That nothing happened cannot be waited for directly. Once this later change has arrived, the
    // earlier ones have had their chance, and the log is searched for their names at the end.
    EXPECT_TRUE(waitFor([&] { return symbolCodeContains(*indexer, "src/main.ts", "controlMarker"); }));

    fs::remove(repo / "src/report.py");
    EXPECT_TRUE(waitFor([&] { return filesOf(indexer->indexedSymbols()).count("src/report.py") == 0; }));

    // A document that is deleted and created again is indexed again.
    const std::string readme = vqtest::readFile(repo / "docs/README.md");
    repo.write("docs/README.md", readme + "\nMore words.\n");
    // The counter adds up what has been stored and does not count distinct documents: the same
    // README gives 1 now and 2 after it is created again.
    EXPECT_TRUE(waitFor([&] { return documents->indexedDocumentCount() == 1; }));
    fs::remove(repo / "docs/README.md");
    // Three times the watch latency of 200 ms, so that the deletion is handled by itself and does
    // not merge with the new file. The handler then forgets the document; otherwise its identical
    // text would be skipped as unchanged.
    std::this_thread::sleep_for(600ms);
    repo.write("docs/README.md", readme + "\nMore words.\n");
    EXPECT_TRUE(waitFor([&] { return documents->indexedDocumentCount() == 2; }));
    EXPECT_FALSE(pointsOfFile(s, "docs/README.md").empty());

    // Stopping comes before reading the log because the "Stopped watching" line is among those
    // expected.
    indexer->stopWatching();
    const std::string text = out.text();
    EXPECT_TRUE(has(text, "[FSWatcher] Detected 1 changed files, re-indexing...")) << text;
    EXPECT_TRUE(has(text, "[FSWatcher] Re-indexed 1 files")) << text;
    EXPECT_TRUE(has(text, "[FSWatcher] Detected 1 deleted files, cleaning index...")) << text;
    EXPECT_TRUE(has(text, "[Index] Removed deleted file: src/report.py")) << text;
    EXPECT_TRUE(has(text, "[FSWatcher] Re-indexed 1 documents")) << text;
    EXPECT_TRUE(has(text, "[FSWatcher] Stopped watching")) << text;
    EXPECT_FALSE(has(text, "node_modules")) << text;
    EXPECT_FALSE(has(text, ".hidden")) << text;
    EXPECT_FALSE(has(text, "generated")) << text;
    EXPECT_FALSE(has(text, "Skipping docs/README.md")) << text;
}

TEST(Pipeline, ChangedDocumentWithoutHandlerIsOnlyReported) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    auto indexer = makeIndexer(s, repo.path());
    indexer->indexProject(repo.path());
    Output out;
    append(repo / "docs/notes.txt", "one more note\n");
    // A fixed sleep is used because, without a handler, the change leaves no trace in the index
    // that could be polled; the log line is the sole evidence, and reading it ends the capture.
    std::this_thread::sleep_for(1500ms);  // the watcher's 200 ms plus the batch
    indexer->stopWatching();
    EXPECT_TRUE(has(out.text(), "[FSWatcher] Detected 1 changed documents but no handler set")) << out.text();
}

TEST(Pipeline, Documents) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    vq::DocumentIndexer documents(s.embedding, s.store, vq::DocumentChunker(), repo.path().string());
    const auto files = vq::LanguageRegistry::shared().scanDocumentFiles(repo.path(), std::nullopt, {});
    // The scan goes by the files it finds and does not open them for validity, so broken.docx is
    // one of the 5.
    ASSERT_EQ(files.size(), 5u);
    std::vector<std::string> started;
    Output out;
    const int stored =
        documents.indexDocuments(files, repo.path(), false, [&](const std::string& rel) { started.push_back(rel); });
    // The return value counts chunks, not documents. The four readable documents give 1 + 1 + 2 +
    // 1 = 5, and the broken one is logged without stopping the others.
    EXPECT_EQ(stored, 5);  // Markdown 1, text 1, PDF 2 (pages 1 and 3), Word 1
    EXPECT_EQ(documents.indexedDocumentCount(), 4);
    EXPECT_EQ(documents.indexedChunkCount(), 5);
    // The callback fires when a document is begun, so the broken one is included: 5 started, 4
    // indexed.
    EXPECT_EQ(started.size(), 5u);
    EXPECT_EQ(documents.indexDocuments(files, repo.path(), false), 0);  // nothing changed
    const std::string text = out.text();
    EXPECT_TRUE(has(text,
                    "[DocumentIndexer] Failed to index docs/broken.docx: Failed to parse broken.docx: Unzip failed "
                    "with exit code 9"))
        << text;
    EXPECT_TRUE(has(text, "[DocumentIndexer] Indexed docs/guide.pdf: 2 chunks")) << text;
    EXPECT_TRUE(has(text, "[DocumentIndexer] Skipping docs/README.md (unchanged)")) << text;

    std::set<int64_t> pages;
    for (const auto& p : pointsOfFile(s, "docs/guide.pdf")) {
        EXPECT_EQ(*p.payload->at("content_type").string(), "document");
        // A missing or non-integer page number becomes -1, which makes the comparison of the sets
        // fail instead of being overlooked.
        pages.insert(p.payload->at("page_number").intValue().value_or(-1));
    }
    // The blank second page has no text to store, but it still counts in the numbering, so the
    // last page is 3 and not 2.
    EXPECT_EQ(pages, (std::set<int64_t>{1, 3}));
    for (const auto& p : pointsOfFile(s, "docs/spec.docx"))
        EXPECT_TRUE(has(*p.payload->at("text").string(), "The calculator spec\nSecond line"));

    // With a minimum score of -1 the type filter alone decides, and both PDF chunks come back
    // however close they are to the query.
    const auto hits = documents.searchDocuments("calculator tool", 10, std::string("pdf"), -1.0f);
    ASSERT_EQ(hits.size(), 2u);
    for (const auto& h : hits) {
        EXPECT_EQ(h.file, "docs/guide.pdf");
        EXPECT_EQ(h.document_type, "pdf");
        ASSERT_TRUE(h.page_number.has_value());
    }
    // Without a type filter all 5 stored chunks fit under the limit of 10.
    EXPECT_EQ(documents.searchDocuments("calculator", 10, std::nullopt, -1.0f).size(), 5u);
    // Forced, every readable document is stored again.
    EXPECT_EQ(documents.indexDocuments(files, repo.path(), true), 5);
}

TEST(Pipeline, ServicesDown) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    struct Case {
        const char* name;
        bool embeddingUp, databaseUp;
        std::string error;
        // Progress reports that one failed attempt sends. It is 1 for the embedding server and 2
        // for the database, whose check comes second.
        std::size_t reports;
        std::string line;
    };
    const Case cases[] = {
        {"embedding server down", false, true,
         "Embedding failed: Embedding service is not available. The bundled llama-server may have failed to start.", 1,
         "ERROR: Embedding service is not available"},
        {"database down", true, false,
         "Storage failed: Qdrant vector database is not available. Please ensure Qdrant is running.", 2,
         "ERROR: Vector store (Qdrant) is not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Services s(c.embeddingUp, c.databaseUp);
        auto indexer = makeIndexer(s, repo.path());
        ProgressLog log;
        Output out;
        // The second attempt must fail with the same message. If the first had left the indexer
        // marked as busy, the error would be "Already indexing" instead.
        for (int attempt = 0; attempt < 2; ++attempt) {  // a failed pre-flight leaves no run behind
            try {
                indexer->indexProject(repo.path(), log.handler());
                ADD_FAILURE() << "the run succeeded";
            } catch (const vq::IndexingError& e) {
                EXPECT_EQ(e.what(), c.error);
            }
        }
        // Both attempts write to one log, which gives 2 reports in the first case and 4 in the
        // second.
        EXPECT_EQ(log.reports.size(), 2 * c.reports);
        EXPECT_FALSE(indexer->isIndexing());
        EXPECT_FALSE(indexer->isWatching());
        // The two entry points differ when embedding is down: reindexFiles throws, while the
        // document indexer logs a warning and returns 0.
        if (!c.embeddingUp) {
            try {
                indexer->reindexFiles({repo.path() / "src/math.ts"}, repo.path());
                ADD_FAILURE() << "the re-index succeeded";
            } catch (const vq::IndexingError& e) {
                EXPECT_STREQ(e.what(), "Embedding failed: Embedding service is not available");
            }
            vq::DocumentIndexer documents(s.embedding, s.store, vq::DocumentChunker(), repo.path().string());
            EXPECT_EQ(documents.indexDocuments({repo.path() / "docs/README.md"}, repo.path(), false), 0);
        }
        const std::string text = out.text();
        // The run's lines name their level in their own words, without a component prefix.
        EXPECT_TRUE(hasLine(text, c.line)) << text;
        if (!c.embeddingUp) {
            EXPECT_TRUE(hasLine(text, "WARNING: Skipping reindex - embedding service is not available")) << text;
            EXPECT_TRUE(has(text, "[DocumentIndexer] Embedding service unavailable, skipping 1 documents"));
        }
    }
}

TEST(Pipeline, PathsOutsideTheProjectAreRefused) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    vqtest::TempDir outside;
    outside.write("stolen.ts", "export function stolen(): string { return 'outside the project folder entirely'; }\n");
    // The link itself lies inside the project, and only resolving it reveals the target outside.
    fs::create_symlink(outside / "stolen.ts", repo / "src/link.ts");
    Services s;
    auto indexer = makeIndexer(s, repo.path());
    // Three ways to leave the project: a direct path, a path through "..", and a link. For a
    // project /tmp/a and an outside folder /tmp/b, the second is /tmp/a/src/../../b/stolen.ts,
    // which starts with the project folder as text but resolves to /tmp/b/stolen.ts.
    for (const fs::path& bad :
         {outside / "stolen.ts", repo / "src/../../" / outside.path().filename() / "stolen.ts", repo / "src/link.ts"}) {
        SCOPED_TRACE(bad.string());
        try {
            // The good file comes first on purpose. Here the whole list is refused before any
            // work, unlike a missing file, where the files before it are kept.
            indexer->reindexFiles({repo / "src/math.ts", bad}, repo.path());
            ADD_FAILURE() << "accepted";
        } catch (const vq::IndexingError& e) {
            EXPECT_TRUE(has(e.what(), "outside the project folder")) << e.what();
        }
        EXPECT_TRUE(indexer->indexedSymbols().empty());  // nothing was done, not even the good file
    }
    vq::DocumentIndexer documents(s.embedding, s.store, vq::DocumentChunker(), repo.path().string());
    Output out;
    // The document indexer does not throw for such a path; it stores nothing and names the reason
    // in the log.
    EXPECT_EQ(documents.indexDocuments({outside.write("x.md", "# outside")}, repo.path(), false), 0);
    EXPECT_TRUE(has(out.text(), "outside the project folder")) << out.text();
}

// A full run empties the collection, documents included: the next document pass, even unforced,
// must store them again instead of taking them for unchanged.
TEST(Pipeline, DocumentsAreStoredAgainAfterAFullRun) {
    struct Case {
        const char* name;
        bool forcedFirstPass;
    };
    for (const Case& c : {Case{"refresh of a non-git project", false}, Case{"forced run, then a refresh", true}}) {
        SCOPED_TRACE(c.name);
        vqtest::TempDir project;
        makeFixtureRepository(project);
        // Without a repository there is no commit to compare with, so each incrementalIndex call
        // below becomes a full run and empties the collection.
        fs::remove_all(project / ".git");
        Services s;
        auto indexer = makeIndexer(s, project.path());
        vq::DocumentIndexer documents(s.embedding, s.store, vq::DocumentChunker(), project.path().string());
        const auto files = vq::LanguageRegistry::shared().scanDocumentFiles(project.path(), std::nullopt, {});

        // Each round is what indexing the project does: the code, then the documents.
        EXPECT_GT(indexer->incrementalIndex(project.path()).symbols, 0);
        EXPECT_EQ(documents.indexDocuments(files, project.path(), c.forcedFirstPass), 5);
        ASSERT_FALSE(pointsOfFile(s, "docs/README.md").empty());

        EXPECT_GT(indexer->incrementalIndex(project.path()).symbols, 0);  // no git: a full run
        indexer->stopWatching();
        // The files have not changed since the last pass, but their points are gone. A result of 0
        // would mean that the indexer trusted its own record over the emptied collection.
        EXPECT_EQ(documents.indexDocuments(files, project.path(), false), 5);
        EXPECT_FALSE(pointsOfFile(s, "docs/README.md").empty());
        EXPECT_EQ(documents.searchDocuments("calculator", 10, std::nullopt, -1.0f).size(), 5u);
        // Nothing cleared since: now the documents are unchanged.
        EXPECT_EQ(documents.indexDocuments(files, project.path(), false), 0);
    }
}

// Git-incremental runs that cannot compare with the last indexed commit index everything again.
TEST(Pipeline, IncrementalRunWithAnUnknownLastCommitIndexesEverything) {
    struct Case {
        const char* name;
        // Damages the record after the first run, either in the stored commit file or in the
        // repository's history.
        std::function<void(const fs::path& repo, const fs::path& commitFile)> spoil;
    };
    const std::vector<Case> cases = {
        {"empty commit file",
         [](const fs::path&, const fs::path& commitFile) { vq::writeFileAtomically(commitFile, ""); }},
        {"commit gone after an amend and garbage collection",
         [](const fs::path& repo, const fs::path&) {
             append(repo / "src/report.py", "\n# amended\n");
             git(repo, {"commit", "-q", "-a", "--amend", "--no-edit"});
             // The amended commit replaces the old one, but the reflog still refers to it and git
             // could still compare against it. Expiring the reflog and pruning at once removes the
             // old commit for good.
             git(repo, {"reflog", "expire", "--expire=now", "--all"});
             git(repo, {"gc", "-q", "--prune=now"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vqtest::TempDir repo;
        makeFixtureRepository(repo);
        Services s;
        const std::string id = s.indexerId();
        const fs::path commitFile = vq::indexerCacheDirectory(id) / "last_indexed_commit.txt";
        // This indexer is used for one statement only. What matters afterwards is the commit file
        // and the cache it wrote.
        const int symbols = makeIndexer(s, repo.path())->incrementalIndex(repo.path()).symbols;
        ASSERT_GT(symbols, 0);
        c.spoil(repo.path(), commitFile);
        // A new indexer, as after a restart, reads the spoiled commit file.
        auto indexer = makeIndexer(s, repo.path());
        Output out;
        // At least as many as before: the amendment only adds a comment line and takes no symbol
        // away.
        EXPECT_GE(indexer->incrementalIndex(repo.path()).symbols, symbols);
        indexer->stopWatching();
        const std::string text = out.text();
        EXPECT_TRUE(has(text, "is unknown to git, performing full index")) << text;
        EXPECT_FALSE(has(text, "No files changed")) << text;
        // The run must replace the unusable record with the current commit, or the next run would
        // have to index everything again.
        EXPECT_EQ(vq::readWholeFile(commitFile).value_or(""), head(repo.path()));
        EXPECT_GT(s.store->pointCount(), 0);
    }
}

// A changed file that is not UTF-8 is left out with a warning, as a full run leaves it out; the
// other changed files are indexed and the run does not fail again and again.
TEST(Pipeline, IncrementalRunSkipsAChangedFileThatIsNotUtf8) {
    vqtest::TempDir repo;
    makeFixtureRepository(repo);
    Services s;
    auto indexer = makeIndexer(s, repo.path());
    indexer->incrementalIndex(repo.path());
    indexer->stopWatching();
    ASSERT_FALSE(pointsOfFile(s, "src/report.py").empty());

    // The bytes FF and FE do not occur in valid UTF-8, so the file cannot be read as text although
    // it has been indexed before.
    repo.write("src/report.py", std::string("def broken():\n    return '\xff\xfe'\n"));
    std::string math = vqtest::readFile(repo / "src/math.ts");
    math.replace(math.find("first + second"), 14, "first + second + 1");
    repo.write("src/math.ts", math);
    git(repo.path(), {"commit", "-q", "-am", "latin-1 bytes"});
    // The first run warns about the file and still records the commit. The second then finds no
    // changes, which shows that one unreadable file does not bring the same work back each time.
    for (int run = 0; run < 2; ++run) {
        Output out;
        EXPECT_NO_THROW(indexer->incrementalIndex(repo.path()));
        indexer->stopWatching();
        const std::string text = out.text();
        const std::string expected =
            run == 0 ? "Warning: Failed to parse src/report.py: " : "No files changed since last index at commit";
        EXPECT_TRUE(hasLineStarting(text, expected)) << text;
    }
    EXPECT_TRUE(symbolCodeContains(*indexer, "src/math.ts", "first + second + 1"));
    // The symbols and points from the earlier, readable version must go as well; keeping them
    // would let searches return code that is no longer in the file.
    EXPECT_EQ(filesOf(indexer->indexedSymbols()).count("src/report.py"), 0u);
    EXPECT_TRUE(pointsOfFile(s, "src/report.py").empty());
    EXPECT_EQ(indexer->lastIndexedCommit(), head(repo.path()));
}

// Runs of several projects share one pool: with more runs than threads, every thread may be
// holding a run while its parse and edge loops look for helpers. Each run must still finish.
TEST(Pipeline, MoreConcurrentRunsThanPoolThreads) {
    constexpr int kThreads = 2;
    constexpr int kRuns = 3;
    Services s;
    // Declared before the indexers that receive its address, so it is destroyed after them.
    vq::ThreadPool pool(kThreads);
    std::vector<std::unique_ptr<vqtest::TempDir>> projects;
    std::vector<std::shared_ptr<vq::VectorStore>> stores;
    std::vector<std::shared_ptr<vq::SemanticProjectIndexer>> indexers;
    for (int k = 0; k < kRuns; ++k) {
        projects.push_back(std::make_unique<vqtest::TempDir>());
        makeFixtureRepository(*projects.back());
        // A project of its own: its own cache and the collection of its branch.
        vq::ProjectServicesRequest r = s.request(projects.back()->path());
        r.project = vq::Project::create("run " + std::to_string(k), projects.back()->path().string(), 0);
        // Clears the shared store taken over from the request, so that one is made for this
        // project. With a common collection, one full run would empty what another had stored.
        r.store = nullptr;
        r.fileConcurrency = 4;  // more than the pool has
        r.macroBatchSize = 5;
        r.pool = &pool;
        const vq::ProjectServices services = vq::buildProjectServices(r, *s.manager);
        stores.push_back(services.store);
        indexers.push_back(services.indexer);
    }
    // Each run holds its thread until the others have started, so all threads are taken by runs.
    std::atomic<int> started{0};
    std::vector<std::future<int>> runs;
    for (int k = 0; k < kRuns; ++k)
        runs.push_back(pool.submit([&, k] {
            ++started;
            // Waits for min(3, 2) = 2 runs, as many as the pool has threads. Waiting for all 3
            // would use up the whole timeout, because the third cannot start until a thread is
            // free.
            waitFor([&] { return started.load() >= std::min(kRuns, kThreads); });
            const int n = indexers[k]->indexProject(projects[k]->path()).symbols;
            indexers[k]->stopWatching();
            return n;
        }));
    for (int k = 0; k < kRuns; ++k) {
        // A run that hangs is reported after 120 seconds, where calling get() straight away would
        // wait without end. Once the run is ready, get() also passes on an exception thrown inside
        // it.
        ASSERT_EQ(runs[k].wait_for(120s), std::future_status::ready) << "run " << k << " never finished";
        EXPECT_GT(runs[k].get(), 0);
        EXPECT_GT(stores[k]->pointCount(), 0);
        EXPECT_EQ(filesOf(indexers[k]->indexedSymbols()).count("src/math.ts"), 1u);
    }
}
