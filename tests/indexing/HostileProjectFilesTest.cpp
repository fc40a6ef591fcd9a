// A hostile or careless project folder: files swapped for FIFOs or for links to outside files
// between the scan and the read, a FIFO appearing under the watcher, oversize sources, bundles
// whose call targets are most of the file, and file names that are not UTF-8.

#include "PipelineFixture.h"

#include "analysis/TreeSitterParser.h"
#include "core/system/ProjectFile.h"
#include "core/text/Uuid.h"
#include "indexing/IndexerFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace pipeline;

namespace {

// Each source holds one function and one import, so an indexed file shows up as a symbol of the
// given name and, once its dependencies are read, as an edge to "fmt".
std::string goFile(const std::string& name) {
    return "package main\n\nimport \"fmt\"\n\nfunc " + name +
           "() {\n"
           "\t// A function body long enough to make a chunk of its own in the index.\n"
           "\tfmt.Println(\"" +
           name + " prints a line that is long enough to be worth indexing\")\n}\n";
}

// A file outside the project that a link inside it may point to.
const char* kOutside =
    "package secret\n\nimport \"outside/secret\"\n\nfunc OutsideSecret() {\n\tsecret.Leak(\"outside content\")\n}\n";

// Compares whole names, so a leftover "Alpha" cannot pass for "AlphaChanged" after a re-index.
bool hasSymbol(const vq::SemanticProjectIndexer& indexer, const std::string& name) {
    for (const auto& s : indexer.indexedSymbols())
        if (s.symbolName == name) return true;
    return false;
}

// An import becomes an edge whose target name is the import path, so "fmt" and "outside/secret"
// can be looked up directly.
bool hasEdgeTo(const vq::SemanticProjectIndexer& indexer, const std::string& target) {
    for (const auto& e : indexer.dependencyGraph().edges)
        if (e.targetName == target) return true;
    return false;
}

// Lets a reader blocked on the FIFO go on (a writer opens and closes it), so a failing test ends.
void releaseFifo(const fs::path& fifo) {
    // With O_NONBLOCK this open fails at once when no reader has the FIFO open, so the helper can
    // be called in a loop without getting stuck itself. If a reader is waiting, the open lets it
    // through and the close gives it end of file.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

// Waits for the job; a job stuck on the FIFO is released and reported.
template <typename T>
bool finishes(std::future<T>& job, const fs::path& fifo, std::chrono::seconds limit = 120s) {
    if (job.wait_for(limit) == std::future_status::ready) return true;
    // The future of a std::async task waits for the task in its destructor, so returning at once
    // would leave the test hanging on the stuck job. The loop keeps releasing readers for up to
    // 100 times 100 ms, ten seconds, and the result stays false even if the job then ends.
    for (int i = 0; i < 100 && job.wait_for(100ms) != std::future_status::ready; ++i) releaseFifo(fifo);
    return false;
}

void swapForFifo(const fs::path& file) {
    // mkfifo fails on a name that exists, so the file has to go first. The ASSERT below leaves
    // only this helper; the caller goes on with the failure recorded.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
}

void swapForLink(const fs::path& file, const fs::path& target) {
    fs::remove(file);
    fs::create_symlink(target, file);
}

}  // namespace

TEST(HostileProjectFiles, ReadingRefusesLinksFifosFoldersAndOversizeFilesWithoutBlocking) {
    vqtest::TempDir dir;
    const auto outside = dir.write("outside.txt", "outside");
    const auto regular = dir.write("p/a.go", "package a\n");
    const auto big = dir.write("p/big.go", std::string(2048, 'x'));
    fs::create_symlink(outside, dir / "p/link.go");
    ASSERT_EQ(::mkfifo((dir / "p/pipe.go").c_str(), 0600), 0);
    using P = vq::ProjectFileRead::Problem;
    struct Case {
        fs::path path;
        std::size_t limit;
        P problem;
    };
    // SIZE_MAX takes the size out of a case. The 2048-byte file is refused at a limit of 1024 and
    // read at 2048, so the limit itself is still allowed. The FIFO has no writer, so a plain
    // blocking open of it would not return.
    const std::vector<Case> cases = {
        {regular, SIZE_MAX, P::none},
        {dir / "p/link.go", SIZE_MAX, P::symlink},
        {dir / "p/pipe.go", SIZE_MAX, P::notRegular},
        {dir / "p", SIZE_MAX, P::notRegular},
        {big, 1024, P::tooLarge},
        {big, 2048, P::none},
        {dir / "p/missing.go", SIZE_MAX, P::missing},
    };
    for (const auto& c : cases) {
        const auto r = vq::readProjectFile(c.path, c.limit);
        EXPECT_EQ(r.problem, c.problem) << c.path << ": " << r.reason;
        if (c.problem != P::none) {
            EXPECT_FALSE(r.reason.empty()) << c.path;
        }
    }
    EXPECT_EQ(vq::readProjectFile(regular).bytes, "package a\n");
}

TEST(HostileProjectFiles, FilesSwappedAfterTheScanNeitherHangAFullRunNorBringOutsideContentIn) {
    vqtest::TempDir root;
    // The project is a subfolder of the temporary directory, so the link target can be a real,
    // readable file that still lies outside the indexed folder.
    const fs::path project = root / "project";
    const auto outside = root.write("elsewhere/secret.go", kOutside);
    root.write("project/a.go", goFile("Alpha"));
    root.write("project/b.go", goFile("Beta"));
    root.write("project/c.go", goFile("Gamma"));
    Services s;
    auto indexer = makeIndexer(s, project);
    // The files are read once more for their dependencies, after the scan and the parse: that is
    // when b.go becomes a FIFO and c.go a link to a file outside the project.
    bool swapped = false;
    // The run gets its own thread so that the test can put a time limit on it. The plain bool
    // needs no lock because the test reads it only after job.get().
    auto job = std::async(std::launch::async, [&] {
        return indexer->indexProject(project, [&](const vq::IndexingUpdate& p) {
            // A phase can be reported more than once; the flag makes the swap happen at the first
            // report only.
            if (p.phase == "Dependencies" && !swapped) {
                swapped = true;
                swapForFifo(project / "b.go");
                swapForLink(project / "c.go", outside);
            }
        });
    });
    ASSERT_TRUE(finishes(job, project / "b.go")) << "the run hung on a FIFO";
    // get() also rethrows whatever the run threw, so a run that failed over the swapped files ends
    // the test here.
    EXPECT_GT(job.get().symbols, 0);
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(hasSymbol(*indexer, "Alpha"));
    EXPECT_TRUE(hasEdgeTo(*indexer, "fmt"));
    EXPECT_FALSE(hasEdgeTo(*indexer, "outside/secret"));
    EXPECT_FALSE(hasSymbol(*indexer, "OutsideSecret"));
    indexer->stopWatching();
}

TEST(HostileProjectFiles, ReindexSkipsFifosLinksAndOversizeFilesAndKeepsTheRest) {
    vqtest::TempDir root;
    const fs::path project = root / "project";
    const auto outside = root.write("elsewhere/secret.go", kOutside);
    root.write("project/a.go", goFile("Alpha"));
    root.write("project/b.go", goFile("Beta"));
    root.write("project/c.go", goFile("Gamma"));
    root.write("project/d.go", goFile("Delta"));
    Services s;
    auto indexer = makeIndexer(s, project);
    indexer->indexProject(project);
    // With the watcher off, the swaps below reach the indexer only through the explicit
    // reindexFiles calls, and the outcome does not depend on the timing of file events.
    indexer->stopWatching();
    ASSERT_TRUE(hasSymbol(*indexer, "Beta"));

    // As the watcher would hand them over: a changed file, and three that were swapped since.
    swapForFifo(project / "b.go");
    swapForLink(project / "c.go", outside);
    // Huge stands at the very top, so reading even the first part of the file would bring it in.
    // The 32 bytes here, the filler and the final newline put the file 33 bytes over the limit.
    std::string bundle = "package main\n\nfunc Huge() {}\n// ";
    bundle += std::string(vq::kMaxSourceFileBytes, 'x');
    bundle += "\n";
    root.write("project/d.go", bundle);
    root.write("project/a.go", goFile("AlphaChanged"));
    auto job = std::async(std::launch::async, [&] {
        // The changed a.go stands behind the two files to be skipped, so AlphaChanged shows that
        // the batch went on past them.
        indexer->reindexFiles({project / "b.go", project / "d.go", project / "a.go"}, project);
    });
    ASSERT_TRUE(finishes(job, project / "b.go")) << "re-indexing hung on a FIFO";
    EXPECT_NO_THROW(job.get());
    EXPECT_TRUE(hasSymbol(*indexer, "AlphaChanged"));
    // A link that leads out of the project is refused outright.
    EXPECT_THROW(indexer->reindexFiles({project / "c.go"}, project), std::exception);
    EXPECT_FALSE(hasSymbol(*indexer, "OutsideSecret"));
    EXPECT_FALSE(hasSymbol(*indexer, "Huge"));
}

TEST(HostileProjectFiles, AFifoAppearingUnderTheWatcherDoesNotStopIt) {
    vqtest::TempDir root;
    const fs::path project = root / "project";
    root.write("project/a.go", goFile("Alpha"));
    Services s;
    auto indexer = makeIndexer(s, project);
    indexer->indexProject(project);
    ASSERT_TRUE(indexer->isWatching());
    ASSERT_EQ(::mkfifo((project / "pipe.go").c_str(), 0600), 0);
    // Gives the watcher time to meet the FIFO on its own, before later.go arrives; otherwise both
    // could be handled as one change.
    std::this_thread::sleep_for(500ms);
    root.write("project/later.go", goFile("ControlMarker"));
    bool seen = false;
    // Polls for up to 600 times 25 ms, fifteen seconds, and stops at the first sight of the
    // symbol.
    for (int i = 0; i < 600 && !seen; ++i) {
        seen = hasSymbol(*indexer, "ControlMarker");
        if (!seen) std::this_thread::sleep_for(25ms);
    }
    if (!seen) {
        // A watcher blocked on the FIFO could keep stopWatching() from returning, so its readers
        // are released for about a second before the failure is reported.
        for (int i = 0; i < 50; ++i) {
            releaseFifo(project / "pipe.go");
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(seen) << "the watcher stopped at the FIFO";
    indexer->stopWatching();
}

TEST(HostileProjectFiles, CallTargetsThatAreMostOfABundleAreNotKept) {
    // Nested immediately-called functions: each call's target text is everything inside it.
    std::string js;
    const int depth = 200;
    // The padding makes the sizes add up: the outermost target spans all 200 levels, the next 199,
    // and so on, so keeping every text whole would take at least 2000 * (200 + 199 + ... + 1),
    // about 40 million bytes.
    for (int i = 0; i < depth; ++i) js += "(function(){ var a" + std::to_string(i) + " = 1; " + std::string(2000, ' ');
    for (int i = 0; i < depth; ++i) js += "})();";
    // An ordinary call beside the nest; without it, an extractor that returned no edges would pass
    // the size checks.
    js += "\nfunction named() { helper(); }\n";
    vq::TreeSitterParser parser;
    const auto symbols = parser.parseSource(js, vq::ProgrammingLanguage::javascript, "bundle.js");
    const auto edges = parser.extractDependencies(js, vq::ProgrammingLanguage::javascript, "bundle.js", symbols);
    std::size_t bytes = 0;
    bool helper = false;
    for (const auto& e : edges) {
        EXPECT_LE(e.targetName.size(), 1024u);
        bytes += e.targetName.size();
        helper = helper || e.targetName == "helper";
    }
    EXPECT_TRUE(helper);
    EXPECT_LT(bytes, 1u << 20);
}

TEST(HostileProjectFiles, ANameThatIsNotUtf8CostsOnlyItsOwnEdgesInTheSavedGraph) {
    const std::string projectId = uniqueProjectId();
    vq::DependencyEdge good;
    good.id = vq::Uuid::random();
    good.sourceSymbolId = vq::Uuid::random();
    good.sourceSymbolName = "Alpha";
    good.sourceFile = "src/a.go";
    good.targetName = "fmt";
    good.line = 3;
    vq::DependencyEdge bad = good;
    bad.id = vq::Uuid::random();
    // The bytes 0xFF and 0xFE do not occur in UTF-8. Each bad edge is a copy of the good one with
    // a new id and one spoilt field, so that field alone decides its fate.
    bad.sourceFile = "src/bad\xff\xfe.go";
    vq::DependencyEdge badTarget = good;
    badTarget.id = vq::Uuid::random();
    // 0xC3 opens a two-byte sequence that is cut off here, so the text is invalid by being
    // incomplete.
    badTarget.targetName = "x\xc3";
    vq::saveDependencyGraphFile(projectId, {good, bad, badTarget});
    const auto loaded = vq::loadDependencyGraphFile(projectId);
    ASSERT_TRUE(loaded.has_value()) << "the graph was not saved";
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0].sourceFile, "src/a.go");
}
