// When projects get indexed without anyone pressing Re-index: registering a project again (clearing
// all indexes) waits for a run, and the restore at launch brings every project up to date with what
// changed while the application was closed, one project after another, and leaves it watched.
// Our real vector database and embedding server, real git repositories.

#include <algorithm>
#include <fstream>
#include <future>

#include "ManagerFixture.h"
#include "core/http/HttpClient.h"

namespace {

namespace fs = std::filesystem;
using namespace managertest;
using Kind = vq::ProjectManagerEvent::Kind;

bool hasSymbol(const vq::ProjectManager& manager, const vq::Uuid& id, const std::string& name) {
    const auto indexer = manager.indexer(id);
    if (!indexer) return false;
    const auto symbols = indexer->indexedSymbols();
    return std::any_of(symbols.begin(), symbols.end(), [&](const auto& s) { return s.symbolName == name; });
}

void writeFunction(const fs::path& file, const std::string& name) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "export function " << name << "(amount: number): number {\n  return amount * 2;\n}\n";
}

TEST_F(ManagerTest, RegisteringAProjectAgainStartsNoRun) {
    vqtest::TempDir repo;
    writeProject(repo.path(), "again", true);
    start();
    const vq::Project p = project(repo.path(), "again");
    EXPECT_FALSE(awaitCompletion([&](auto done) { manager_->registerProject(p, done); }));
    EXPECT_TRUE(manager_->hasServices(p.id));
    EXPECT_TRUE(manager_->serverManager(p.id)->isRunning());
    EXPECT_FALSE(manager_->isIndexing(p.id));
    EXPECT_TRUE(state_->runtimeState(p.id).status.isIdle());
    // Nothing starts later either: the loop runs a while, and the project stays unindexed.
    loop_->runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(manager_->isIndexing(p.id));
    EXPECT_EQ(state_->settings().findProject(p.id)->chunkCount, 0);
    EXPECT_FALSE(manager_->indexer(p.id)->isWatching());

    // The refusals are the add's.
    const auto refused = awaitCompletion([&](auto done) { manager_->registerProject(p, done); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), vq::ProjectManagerErrorCode::duplicatePath);
}

// Two projects, one a git repository and one a plain folder: the first launch gives both their
// first run; files added while the application is closed are found at the next launch, with no
// run asked for; and the folder watcher runs after the restore.
TEST_F(ManagerTest, TheRestoreRefreshesEveryProjectInTurnWithWhatChangedWhileClosed) {
    vqtest::TempDir repoDir, plainDir;
    writeProject(repoDir.path(), "git", true);
    writeProject(plainDir.path(), "plain", false);
    const vq::Project repo = project(repoDir.path(), "repo");
    const vq::Project plain = project(plainDir.path(), "plain");
    registerProjects({repo, plain});
    const auto refreshOn = [](vq::ProjectManagerOptions& o) { o.refreshAfterRestore = true; };
    const auto refreshed = [&] {
        return std::any_of(events_.begin(), events_.end(),
                           [](const auto& e) { return e.kind == Kind::refreshFinished; });
    };
    // One run at a time: the most projects seen indexing at once.
    int mostAtOnce = 0;
    const auto countRuns = [&](std::string_view property) {
        if (property != vq::AppState::kProjectStates) return;
        int now = 0;
        for (const auto& [id, s] : state_->projectStates()) now += s.status.isIndexing() ? 1 : 0;
        mostAtOnce = std::max(mostAtOnce, now);
    };

    start(refreshOn);
    state_->observe(countRuns);
    await([&](auto done) { manager_->restoreProjects(done); });
    ASSERT_TRUE(waitFor(refreshed));
    for (const auto& p : {repo, plain}) {
        EXPECT_TRUE(state_->runtimeState(p.id).status.isReady()) << p.name;
        EXPECT_GT(state_->settings().findProject(p.id)->chunkCount, 0) << p.name;
    }
    EXPECT_TRUE(hasSymbol(*manager_, repo.id, "calculateInvoiceTotalgit"));
    EXPECT_TRUE(hasSymbol(*manager_, plain.id, "calculateInvoiceTotalplain"));
    stop();

    // Closed: a file appears in each project (in the repository, not even committed).
    writeFunction(repoDir.path() / "src/payments/refund.ts", "refundWhileClosedGit");
    writeFunction(plainDir.path() / "src/payments/refund.ts", "refundWhileClosedPlain");

    start(refreshOn);
    mostAtOnce = 0;
    state_->observe(countRuns);
    await([&](auto done) { manager_->restoreProjects(done); });
    ASSERT_TRUE(waitFor(refreshed));
    EXPECT_TRUE(hasSymbol(*manager_, repo.id, "refundWhileClosedGit"));
    EXPECT_TRUE(hasSymbol(*manager_, plain.id, "refundWhileClosedPlain"));
    EXPECT_TRUE(hasSymbol(*manager_, repo.id, "calculateInvoiceTotalgit")) << "the refresh keeps the rest";
    EXPECT_EQ(mostAtOnce, 1) << "the projects are refreshed one after another";
    for (const auto& p : {repo, plain}) {
        EXPECT_TRUE(state_->runtimeState(p.id).status.isReady()) << p.name;
        EXPECT_TRUE(manager_->indexer(p.id)->isWatching()) << p.name;
    }

    // Running: the watcher takes a new file in without a run.
    writeFunction(repoDir.path() / "src/payments/credit.ts", "creditWhileRunning");
    EXPECT_TRUE(waitFor([&] { return hasSymbol(*manager_, repo.id, "creditWhileRunning"); }));
}

// What the folder watcher changes shows in the project's figures once it is stored: the counts
// the dashboard shows, the ones the index status gives the agent and the store agree after each
// change, a code file, a document and a removal alike.
TEST_F(ManagerTest, TheWatchersChangesShowInTheProjectsFigures) {
    vqtest::TempDir dir;
    writeProject(dir.path(), "figures", true);
    vq::Project p = project(dir.path(), "figures");
    p.wasRunning = true;
    registerProjects({p});
    start();
    await([&](auto done) { manager_->restoreProjects(done); });
    ASSERT_TRUE(index(p.id, true).ok());
    ASSERT_TRUE(manager_->indexer(p.id)->isWatching());
    const std::string collection = collectionOf(p, "main");
    const auto shown = [&] {
        const auto record = state_->settings().findProject(p.id);
        return std::make_pair(record->fileCount, record->chunkCount);
    };
    // The index status an agent reads, asked on a thread of its own while the main loop runs: the
    // project's server reads the settings file, which holds the figures once they are flushed.
    const auto status = [&] {
        state_->flushSettings();
        const auto server = manager_->serverManager(p.id);
        if (!server || !server->isRunning()) return std::make_pair(-1, -1);
        const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/tools/index_status";
        auto reply = std::async(std::launch::async, [&, url] {
            const vq::HttpResponse r = vq::HttpClient().get(url);
            loop_->post([] {});  // wakes the loop that waits for this reply
            return r;
        });
        const auto answered = [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        if (!waitFor(answered, std::chrono::seconds(30))) return std::make_pair(-2, -2);
        const vq::HttpResponse r = reply.get();
        if (r.status != 200) return std::make_pair(-1, -1);
        const auto j = nlohmann::json::parse(r.body);
        return std::make_pair(j["indexed_files"].get<int>(), j["chunks_count"].get<int>());
    };
    ASSERT_EQ(shown(), std::make_pair(4, pointCount(collection)));

    struct Change {
        const char* what;
        std::function<void()> make;
        int files;
    };
    const Change changes[] = {
        {"a code file",
         [&] {
             std::ofstream(dir.path() / "src/payments/refund.ts")
                 << "export function refundFromTheWatcher(amount: number, fee: number): number {\n"
                    "  // Gives the customer back what they paid for a cancelled order, less the card fee.\n"
                    "  const refunded = Math.max(0, amount - fee);\n"
                    "  console.log(\"refunded\", refunded, \"of\", amount);\n"
                    "  return refunded;\n"
                    "}\n";
         },
         5},
        {"a document",
         [&] {
             std::ofstream(dir.path() / "docs/REFUNDS.md")
                 << "# Refunds\n\nA refund goes back to the card the order was paid with, within five days.\n";
         },
         6},
        {"a removal", [&] { fs::remove(dir.path() / "src/payments/refund.ts"); }, 5},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const int before = pointCount(collection);
        c.make();
        // Generous limits, only so that a failure ends: the watcher waits two seconds for a batch.
        const auto limit = std::chrono::seconds(30);
        EXPECT_TRUE(waitFor([&] { return pointCount(collection) != before && shown().first == c.files; }, limit))
            << "the watcher's change never showed";
        EXPECT_TRUE(waitFor([&] { return shown() == std::make_pair(c.files, pointCount(collection)); }, limit))
            << shown().first << " files, " << shown().second << " chunks shown; " << pointCount(collection)
            << " stored";
        const auto agent = status();
        EXPECT_EQ(agent, std::make_pair(c.files, pointCount(collection)))
            << "index status: " << agent.first << " files, " << agent.second << " chunks";
    }
}

}  // namespace
