#pragma once
// The one place every window and flow reads the project manager from. Service initialisation puts
// it here once; a window opened before that reads it when it needs it instead of keeping the
// absent value it saw at opening, and a flow started too early fails with ServicesNotReady rather
// than quietly doing nothing. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/AccountRecords.h"
#include "core/model/Project.h"

namespace vq::app {

// What the shell asks of the project manager. Every call is made on the main thread and answers
// through its callback on the main thread.
class ProjectManagerHandle {
public:
    virtual ~ProjectManagerHandle() = default;
    // Resolves port conflicts, sets up every saved project and restarts the servers that ran at
    // the last quit.
    virtual void restoreProjects(std::function<void()> done) = 0;
    virtual void setUpTeamProject(const TeamProject& project, const TeamProjectSyncState& state,
                                  std::function<void()> done) = 0;
    // Stops the project's HTTP server; answers whether there was one to stop.
    virtual void stopServer(const Uuid& projectId, std::function<void(bool stopped)> done) = 0;
    // A person's add (every add form goes through here): registers the project, builds its
    // services, starts its server and its first index run. Answers once the run has started: the
    // error text, or nothing on success; the run's progress is the project's runtime state.
    virtual void addProject(const Project& project, std::function<void(std::optional<std::string> error)> done) = 0;
    // Registers a project again as it was, without a run (clearing all indexes): it is indexed
    // when a run is asked for. Answers as addProject.
    virtual void registerAgain(const Project& project, std::function<void(std::optional<std::string> error)> done) = 0;
    // A full (force) or git-incremental index run of a registered project, then its documents;
    // answers when the run has ended: the error text, or nothing on success. Progress reaches the
    // views through the project's runtime state.
    virtual void startIndexing(const Uuid& projectId, bool force,
                               std::function<void(std::optional<std::string> error)> done) = 0;
    // Gives the project's current record these exclude patterns (nothing else of the record
    // changes) and indexes it fully again; answers the re-index's error text, or nothing.
    virtual void saveExcludePatterns(const Uuid& projectId, const std::vector<std::string>& patterns,
                                     std::function<void(std::optional<std::string> error)> done) = 0;
    // Starts the project's server when it is stopped, stops it when it runs; answers the error text,
    // or nothing on success.
    virtual void toggleServer(const Uuid& projectId, std::function<void(std::optional<std::string> error)> done) = 0;
    // Stops and deletes everything of the project (server, language servers, indexes, cached data)
    // and forgets it; answers when it is done (its single steps give up no error).
    virtual void removeProject(const Uuid& projectId, std::function<void(std::optional<std::string> error)> done) = 0;
    // Stops every server, watcher and language server before the application quits; the servers
    // that ran are started again at the next launch.
    virtual void shutdown(std::function<void()> done) = 0;
    // Once the event loop has stopped for good (a quit that did not wait for shutdown to end): no
    // step of the manager is left waiting for the loop, so the manager can be released.
    virtual void abandon() = 0;
};

class ServicesNotReady : public std::runtime_error {
public:
    ServicesNotReady() : std::runtime_error(kMessage) {}
    static constexpr const char* kMessage = "Velquarion is still starting its services. Try again in a moment.";
};

class ProjectManagerHolder {
public:
    std::shared_ptr<ProjectManagerHandle> current() const { return manager_; }
    bool ready() const { return manager_ != nullptr; }
    // Throws ServicesNotReady before service initialisation has created the manager.
    ProjectManagerHandle& require() const {
        if (!manager_) throw ServicesNotReady();
        return *manager_;
    }
    // Set once; observers learn that the manager now exists.
    void set(std::shared_ptr<ProjectManagerHandle> manager) {
        manager_ = std::move(manager);
        for (const auto& o : observers_) o();
    }
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

private:
    std::shared_ptr<ProjectManagerHandle> manager_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace vq::app
