// Stopping a full indexing run under way: the project's removal, a forced run that replaces it, and
// the quit, against our vector database and embedding server.

#include <optional>
#include <string>

#include "ManagerFixture.h"
#include "base/ThreadPool.h"
#include "core/http/HttpClient.h"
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
        return startRun(largeProject(dir), pool);
    }
    vq::Project startRun(const vq::Project& p, vq::ThreadPool* pool = nullptr) {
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

    // The points a collection holds for one file of the project.
    int pointsOfFile(const std::string& collection, const std::string& relativePath) const {
        const std::string body =
            nlohmann::json{{"filter", {{"must", {{{"key", "file"}, {"match", {{"value", relativePath}}}}}}}}}.dump();
        const vq::HttpResponse r =
            vq::HttpClient().postJson(servers_->dbURL() + "/collections/" + collection + "/points/count", body);
        if (r.status != 200) return 0;
        return nlohmann::json::parse(r.body)["result"]["count"].get<int>();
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

TEST_F(RunStopTest, ABranchSwitchStopsTheOldBranchsRunAndItWritesNothingAfter) {
    vqtest::TempDir dir;
    const vq::Project p = largeProject(dir);
    // "main" holds the ledger; "feature" drops ten of its files and has a file of its own.
    vqtest::git(dir.path(), {"init", "-q"});
    vqtest::git(dir.path(), {"add", "-A"});
    vqtest::git(dir.path(), {"commit", "-q", "-m", "ledger"});
    vqtest::git(dir.path(), {"checkout", "-q", "-b", "feature"});
    for (int f = 0; f < 10; ++f) vqtest::git(dir.path(), {"rm", "-q", "src/ledger" + std::to_string(f) + ".ts"});
    const std::string refund =
        "export function issueRefundForOrder(orderId: string, amount: number): string {\n"
        "  // Issues the refund of a cancelled order back to the card it was paid with.\n"
        "  return orderId + \":\" + amount.toFixed(2);\n"
        "}\n";
    dir.write("src/feature/refund.ts", refund);
    vqtest::git(dir.path(), {"add", "-A"});
    vqtest::git(dir.path(), {"commit", "-q", "-m", "refunds"});
    vqtest::git(dir.path(), {"checkout", "-q", "main"});

    startRun(p);
    const std::string mainCollection = collectionOf(p, "main");
    vqtest::git(dir.path(), {"checkout", "-q", "feature"});
    ASSERT_TRUE(waitFor([&] { return first_.has_value(); }));
    ASSERT_TRUE(first_->error) << "the old branch's run went on to its end after the switch";
    EXPECT_STREQ(first_->error->what(), "Indexing was cancelled");
    EXPECT_FALSE(state_->runtimeState(p.id).status.isError()) << "a run stopped by the switch is no failure";
    const int pointsAtTheEnd = pointCount(mainCollection);

    // The new branch is indexed and served; a file written on it goes into its index alone.
    ASSERT_TRUE(waitFor([&] {
        return manager_->activeBranch(p.id) == "feature" && state_->runtimeState(p.id).status.isReady();
    })) << "the switch never ended";
    const std::string featureCollection = collectionOf(p, "feature");
    EXPECT_GT(pointsOfFile(featureCollection, "src/feature/refund.ts"), 0);
    dir.write("src/feature/late.ts", refund);
    ASSERT_TRUE(waitFor([&] { return pointsOfFile(featureCollection, "src/feature/late.ts") > 0; }))
        << "the new branch's watcher never indexed the new file";
    EXPECT_EQ(pointCount(mainCollection), pointsAtTheEnd) << "the old branch's index was written after the switch";
    EXPECT_EQ(pointsOfFile(mainCollection, "src/feature/refund.ts"), 0);
    EXPECT_EQ(pointsOfFile(mainCollection, "src/feature/late.ts"), 0);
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
