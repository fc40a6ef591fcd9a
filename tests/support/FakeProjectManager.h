#pragma once
// The base of the tests' project-manager fakes: a handle that answers every call at once as a
// manager with nothing to do would, and refuses what only the real manager can do (register again,
// index, save exclude patterns, start and stop servers) with the text a person would read. A fake
// overrides the calls its test watches or scripts. Main thread of the test.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ProjectManagerHolder.h"

namespace vqtest {

class FakeProjectManager : public vq::app::ProjectManagerHandle {
public:
    using Answer = std::function<void(std::optional<std::string> error)>;

    void restoreProjects(std::function<void()> done) override { done(); }
    void setUpTeamProject(const vq::TeamProject&, const vq::TeamProjectSyncState&,
                          std::function<void()> done) override {
        done();
    }
    void stopServer(const vq::Uuid&, std::function<void(bool stopped)> done) override { done(false); }
    void addProject(const vq::Project&, Answer done) override { done(std::nullopt); }
    void registerAgain(const vq::Project&, Answer done) override {
        done(std::string("Registering projects again is not available."));
    }
    void startIndexing(const vq::Uuid&, bool, Answer done) override { done(std::string("Indexing is not available.")); }
    void saveExcludePatterns(const vq::Uuid&, const std::vector<std::string>&, Answer done) override {
        done(std::string("Saving exclude patterns is not available."));
    }
    void toggleServer(const vq::Uuid&, Answer done) override {
        done(std::string("Starting and stopping servers is not available."));
    }
    // Holds no projects: there is nothing to remove.
    void removeProject(const vq::Uuid&, Answer done) override { done(std::nullopt); }
    void shutdown(std::function<void()> done) override { done(); }
    // Runs no steps that wait for the loop.
    void abandon() override {}
};

}  // namespace vqtest
