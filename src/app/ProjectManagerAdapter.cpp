#include "app/ProjectManagerAdapter.h"

namespace vq::app {

namespace {
class PendingProjectManager final : public ProjectManagerHandle {
public:
    void restoreProjects(std::function<void()> done) override { done(); }
    void setUpTeamProject(const TeamProject&, const TeamProjectSyncState&, std::function<void()> done) override { done(); }
    void stopServer(const Uuid&, std::function<void(bool)> done) override { done(false); }
    void addProject(const Project&, std::function<void(std::optional<std::string>)> done) override {
        done("Project management is not available yet.");
    }
};
}  // namespace

ProjectManagerFactory makeProjectManagerFactory(ProjectManagerContext) {
    return [](const ProjectManagerParts&) { return std::make_shared<PendingProjectManager>(); };
}

}  // namespace vq::app
