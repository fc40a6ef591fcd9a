#pragma once
// The project manager on a main loop of its own, with our vector database and embedding server as
// real child processes on free ports, a fresh HOME (the test binary's), and real git repositories
// in temporary folders.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/state/AppState.h"
#include "core/system/MainLoop.h"
#include "projects/ProjectManager.h"
#include "support/LocalServers.h"
#include "support/Programs.h"
#include "support/TestSupport.h"

namespace managertest {

// A small TypeScript and Python project with one Markdown document; `marker` goes into the names
// so that projects of one test differ. With `commit`, a git repository on "main" with one commit.
void writeProject(const std::filesystem::path& dir, const std::string& marker, bool commit);

// The symbol-cache folders of a project (every branch's).
std::vector<std::filesystem::path> cacheFoldersOf(const vq::Uuid& id);
// The collection of a project's branch ("main", or "_default" outside git).
std::string collectionOf(const vq::Project& p, const std::string& branchPart);

class ManagerTest : public testing::Test {
public:
    // Runs the main loop until the condition holds (generous limit).
    bool loopUntil(const std::function<bool()>& condition) { return waitFor(condition); }

protected:
    // Starts the servers and points the settings file at them (local storage).
    void SetUp() override;
    void TearDown() override;

    // Creates the application state (which loads the settings file) and the manager. The refresh
    // after a restore is off unless `tweak` turns it on: most tests start their runs themselves.
    void start(const std::function<void(vq::ProjectManagerOptions&)>& tweak = {});
    // Quits as the application does (shutdown, then the manager, the state and the loop go).
    void stop();

    // Runs the main loop until the condition holds (generous limit); false when it never did.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(180));
    // Runs an asynchronous manager operation to its end.
    void await(const std::function<void(vq::ProjectManager::Done)>& operation);
    std::optional<vq::ProjectManagerError> awaitCompletion(
        const std::function<void(vq::ProjectManager::Completion)>& operation);
    vq::IndexingResult index(const vq::Uuid& id, bool force);

    // A project record for a folder, enabled and on a free port outside the project range.
    static vq::Project project(const std::filesystem::path& dir, const std::string& name);
    // Registers projects in the settings file before start().
    static void registerProjects(const std::vector<vq::Project>& projects);

    bool collectionExists(const std::string& name) const;
    int pointCount(const std::string& name) const;

    std::unique_ptr<vqtest::LocalServers> servers_;
    std::unique_ptr<vq::PlainMainLoop> loop_;
    std::unique_ptr<vq::AppState> state_;
    std::shared_ptr<vq::ProjectManager> manager_;
    std::vector<vq::ProjectManagerEvent> events_;
};

}  // namespace managertest
