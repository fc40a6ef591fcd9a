// Stopping a full indexing run under way: the project's removal, a forced run that replaces it, and
// the quit, against our vector database and embedding server.

#include <optional>
#include <string>

#include "ManagerFixture.h"
#include "base/ThreadPool.h"
#include "core/settings/AppSettings.h"
#include "indexing/SemanticProjectIndexer.h"

namespace {

namespace fs = std::filesystem;
using namespace managertest;

class RunStopTest : public ManagerTest {
protected:
    // A project (no git) of many TypeScript files of a few functions each: a full run over it is still
    // parsing when the main loop sees its first "Parsing" report, and has a long way to go from there.
    static vq::Project largeProject(const vqtest::TempDir& dir) {
        constexpr int kFiles = 400, kFunctions = 6;
        for (int f = 0; f < kFiles; ++f) {
            std::string text;
            for (int i = 0; i < kFunctions; ++i) {
                const std::string name = "settleLedgerEntry" + std::to_string(f) + "x" + std::to_string(i);
                text += "export function " + name +
                        "(amount: number, rate: number): number {\n"
                        "  // Settles one ledger entry: the amount with its rate applied, rounded to cents.\n"
                        "  const settled = Math.round(amount * (1 + rate) * 100) / 100;\n"
                        "  console.log(\"settled\", settled, \"for\", amount, \"at\", rate);\n"
                        "  return settled;\n"
                        "}\n\n";
            }
            dir.write("src/ledger" + std::to_string(f) + ".ts", text);
        }
        return project(dir.path(), "Ledger");
    }

    // Registers and restores the large project, starts its full run and returns once the main loop
    // has seen the run parsing.
    vq::Project startLargeRun(const vqtest::TempDir& dir, vq::ThreadPool* pool = nullptr) {
        const vq::Project p = largeProject(dir);
        registerProjects({p});
        start([pool](vq::ProjectManagerOptions& o) { o.pool = pool; });
        await([&](auto done) { manager_->restoreProjects(done); });
        manager_->startIndexing(p.id, true, [this](const vq::IndexingResult& r) { first_ = r; });
        EXPECT_TRUE(waitFor([&] {
            return state_->runtimeState(p.id).indexingProgress.currentPhase.rfind("Parsing files", 0) == 0 ||
                   first_.has_value();
        }));
        EXPECT_FALSE(first_.has_value()) << "the run ended before the test could stop it";
        return p;
    }

    std::optional<vq::IndexingResult> first_;
};

TEST_F(RunStopTest, RemovingTheProjectStopsItsRunAndLeavesNothingBehind) {
    vqtest::TempDir dir;
    const vq::Project p = startLargeRun(dir);
    await([&](auto done) { manager_->removeProject(p.id, done); });
    // Whatever the run does after the removal has ended shows once the run itself has.
    ASSERT_TRUE(waitFor([&] { return first_.has_value(); }));
    EXPECT_FALSE(collectionExists(collectionOf(p, "_default"))) << "the run wrote after the removal";
    EXPECT_TRUE(cacheFoldersOf(p.id).empty()) << "the run wrote its cache after the removal";
    EXPECT_FALSE(state_->settings().findProject(p.id));
    ASSERT_TRUE(first_->error) << "the run went on to its end";
    EXPECT_STREQ(first_->error->what(), "Indexing was cancelled");
}

TEST_F(RunStopTest, AForcedRunStopsTheRunUnderWayAndFollowsIt) {
    vqtest::TempDir dir;
    const vq::Project p = startLargeRun(dir);
    std::optional<vq::IndexingResult> second;
    manager_->startIndexing(p.id, true, [&](const vq::IndexingResult& r) { second = r; });
    ASSERT_TRUE(waitFor([&] { return second.has_value(); }));
    ASSERT_TRUE(first_ && first_->error);
    EXPECT_STREQ(first_->error->what(), "Indexing was cancelled");
    ASSERT_TRUE(second->ok()) << second->error->what();
    EXPECT_EQ(pointCount(collectionOf(p, "_default")), second->outcome->chunkCount);
    EXPECT_EQ(second->outcome->codeFiles, 400);
    EXPECT_TRUE(state_->runtimeState(p.id).status.isReady());
}

TEST_F(RunStopTest, QuittingStopsTheRunUnderWay) {
    for (const bool shutdownFirst : {true, false}) {
        SCOPED_TRACE(shutdownFirst ? "shutdown, as the application quits" : "the manager released mid-run");
        vqtest::TempDir dir;
        // The runs' pool, joined as the program's exit joins the shared one.
        auto pool = std::make_unique<vq::ThreadPool>(4);
        const vq::Project p = startLargeRun(dir, pool.get());
        const std::shared_ptr<vq::SemanticProjectIndexer> indexer = manager_->indexer(p.id);
        ASSERT_TRUE(indexer);
        if (shutdownFirst) {
            stop();
            // The shutdown has ended only once no run of the manager's is left.
            EXPECT_FALSE(indexer->isIndexing());
        } else {
            manager_.reset();
            pool.reset();
            stop();
        }
        EXPECT_EQ(indexer->lastIndexed(), std::nullopt) << "the run went on to its end";
        EXPECT_FALSE(indexer->isWatching());
        first_.reset();
        vq::AppSettings::modify([](vq::AppSettings& s) { s.projects.clear(); });
    }
}

}  // namespace
