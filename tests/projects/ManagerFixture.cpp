/*
 * Gives tests a complete project manager on local servers, with a main loop, application state and
 * a list of received events. The servers last from SetUp to TearDown, while start and stop build
 * and take down the loop, state and manager, so one test can play a restart. Operations end
 * through callbacks: the waiting helpers start one and then drive the loop until its callback has
 * run or the limit passes. Nothing that needs the loop or the manager may be called before start.
 */
#include "ManagerFixture.h"

#include <fstream>

#include "core/settings/AppSettings.h"
#include "core/system/HomeDirectory.h"
#include "projects/ProjectServices.h"
#include "vectorstore/VectorStore.h"

namespace managertest {

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

}  // namespace

// The marker becomes part of the names in each file, so a search hit can be traced to the project
// or branch it came from: marker A gives calculateInvoiceTotalA. Calling again with another marker
// overwrites the same four files.
void writeProject(const fs::path& dir, const std::string& marker, bool commit) {
    write(dir / "src/payments/invoice.ts",
          "export function calculateInvoiceTotal" + marker +
              "(amount: number, taxRate: number): number {\n"
              "  // Calculates the invoice total with tax added to the net amount of every line.\n"
              "  const tax = amount * taxRate;\n"
              "  return amount + tax;\n"
              "}\n");
    write(dir / "src/auth/session.ts",
          "export class SessionManager" + marker +
              " {\n"
              "  refreshSession(userId: string): string {\n"
              "    // Renews the login session token of the signed-in user before it expires.\n"
              "    return userId + \"-renewed\";\n"
              "  }\n"
              "}\n");
    write(dir / "tools/report.py",
          "def format_report_header_" + marker +
              "(total, label):\n"
              "    \"\"\"Formats the header line of the usage report printed at the end of a session.\"\"\"\n"
              "    return (label + ': ' + str(total)).upper()\n");
    write(dir / "docs/README.md", "# Billing " + marker + "\n\nThe billing service computes invoices and taxes.\n");
    if (commit) {
        vqtest::git(dir, {"init", "-q"});
        vqtest::git(dir, {"add", "-A"});
        vqtest::git(dir, {"commit", "-q", "-m", "initial"});
    }
}

// Matches folders whose name starts with the id, so a suffix after it is accepted. Errors go to a
// code and are not thrown: a cache folder that does not exist yet gives an empty list.
std::vector<fs::path> cacheFoldersOf(const vq::Uuid& id) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(vq::velquarionDirectory() / "cache", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(id.string(), 0) == 0) out.push_back(it->path());
    return out;
}

std::string collectionOf(const vq::Project& p, const std::string& branchPart) {
    return vq::branchCollectionName(p, branchPart);
}

void ManagerTest::SetUp() {
    servers_ = std::make_unique<vqtest::LocalServers>();
    // Every test starts from no projects, also when several run in one process (one HOME).
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.projects.clear();
        s.portHistory.clear();
        s.storageMode = vq::StorageMode::local;
        s.qdrantHost = servers_->dbURL();
    });
}

void ManagerTest::TearDown() {
    // The manager was given a raw pointer to the embedding server inside servers_, so it has to be
    // gone before they are.
    stop();
    servers_.reset();
}

// May be called without a start or twice in a row, as TearDown does after a test that stopped the
// manager itself. The manager goes first, while the loop that delivers its shutdown callback still
// exists.
void ManagerTest::stop() {
    if (manager_) {
        bool done = false;
        manager_->shutdown([&] { done = true; });
        waitFor([&] { return done; });
        manager_.reset();
    }
    // Tasks still queued may hold the manager's last references; they end on this thread.
    if (loop_) loop_->runUntil([] { return false; }, std::chrono::milliseconds(200));
    // The state was built on the loop, so it is destroyed before it.
    state_.reset();
    loop_.reset();
    events_.clear();
}

// Replaces the loop and the state, to which a living manager holds raw pointers; call stop before
// starting again.
void ManagerTest::start(const std::function<void(vq::ProjectManagerOptions&)>& tweak) {
    loop_ = std::make_unique<vq::PlainMainLoop>();
    state_ = std::make_unique<vq::AppState>(*loop_);
    vq::ProjectManagerOptions o;
    o.loop = loop_.get();
    o.appState = state_.get();
    o.embeddingServer = servers_->manager.get();
    o.withLanguageServers = false;
    o.serverOptions.stopPause = std::chrono::milliseconds(50);
    o.headPollInterval = std::chrono::milliseconds(200);
    o.autoStartPause = std::chrono::milliseconds(50);
    o.refreshAfterRestore = false;
    // Runs after the defaults are set and before the manager is created, so a test can override
    // any of them.
    if (tweak) tweak(o);
    manager_ = vq::ProjectManager::create(o);
    manager_->setEventHandler([this](const vq::ProjectManagerEvent& e) { events_.push_back(e); });
}

bool ManagerTest::waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    return loop_->runUntil(condition, limit);
}

// The assertion ends only this helper; after a timeout the calling test continues, marked as
// failed.
void ManagerTest::await(const std::function<void(vq::ProjectManager::Done)>& operation) {
    bool done = false;
    operation([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; })) << "the operation never ended";
}

// An empty result means that the operation reported no error. A timeout also returns empty, but
// has then already failed the test.
std::optional<vq::ProjectManagerError> ManagerTest::awaitCompletion(
    const std::function<void(vq::ProjectManager::Completion)>& operation) {
    bool done = false;
    std::optional<vq::ProjectManagerError> error;
    operation([&](const std::optional<vq::ProjectManagerError>& e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; })) << "the operation never ended";
    return error;
}

vq::IndexingResult ManagerTest::index(const vq::Uuid& id, bool force) {
    bool done = false;
    vq::IndexingResult result;
    manager_->startIndexing(id, force, [&](const vq::IndexingResult& r) {
        result = r;
        done = true;
    });
    // A fatal assertion cannot be used in a function that returns a value, so a timeout is
    // recorded here and the default result is returned.
    EXPECT_TRUE(waitFor([&] { return done; })) << "the indexing run never ended";
    return result;
}

vq::Project ManagerTest::project(const fs::path& dir, const std::string& name) {
    // The folder must exist, since resolving its canonical path throws otherwise.
    vq::Project p = vq::Project::create(name, fs::canonical(dir).string(), vqtest::freePort());
    p.isEnabled = true;
    p.wasRunning = false;
    return p;
}

void ManagerTest::registerProjects(const std::vector<vq::Project>& projects) {
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        for (const auto& p : projects) s.addProject(p);
    });
}

bool ManagerTest::collectionExists(const std::string& name) const {
    return vq::VectorStore(servers_->dbURL(), name).collectionExists();
}

// A missing collection counts as 0 points, the same as an empty one; use collectionExists to tell
// them apart.
int ManagerTest::pointCount(const std::string& name) const {
    vq::VectorStore store(servers_->dbURL(), name);
    return store.collectionExists() ? store.pointCount() : 0;
}

}  // namespace managertest
