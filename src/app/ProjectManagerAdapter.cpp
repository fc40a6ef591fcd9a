/*
 * Wraps a ProjectManager behind the handle interface and builds one from the application's context
 * and start-up's parts. The factory fills the manager's options, creates it and wraps it; from
 * then on the handle forwards each call and turns the manager's errors into text on the way back.
 * In completions that take an optional string, an empty one means success. Only stopServer() looks
 * at the state first, since it works through a toggle.
 */
#include "app/ProjectManagerAdapter.h"

#include "projects/ProjectManager.h"
#include "projects/ProjectMetadataStore.h"
#include "search/SearchFeedbackTracker.h"

namespace vq::app {

namespace {

class ManagerHandle final : public ProjectManagerHandle {
public:
    ManagerHandle(std::shared_ptr<ProjectManager> manager, AppState& state)
        : manager_(std::move(manager)), state_(state) {}

    void restoreProjects(std::function<void()> done) override { manager_->restoreProjects(std::move(done)); }
    void setUpTeamProject(const TeamProject& project, const TeamProjectSyncState& sync,
                          std::function<void()> done) override {
        manager_->setUpTeamProject(project, sync, std::move(done));
    }
    void stopServer(const Uuid& id, std::function<void(bool)> done) override {
        // Only a server that runs is stopped; toggling one that does not would start it.
        if (!manager_->serverManager(id) || !state_.runtimeState(id).serverRunning) return done(false);
        // done gets true only when the toggle reports no error; a server that was not running has
        // already been answered with false.
        manager_->toggleServer(
            id, [done = std::move(done)](const std::optional<ProjectManagerError>& error) { done(!error); });
    }
    void addProject(const Project& project, std::function<void(std::optional<std::string>)> done) override {
        manager_->addProject(project, answer(std::move(done)));
    }
    void registerAgain(const Project& project, std::function<void(std::optional<std::string>)> done) override {
        manager_->registerProject(project, answer(std::move(done)));
    }
    void saveExcludePatterns(const Uuid& id, const std::vector<std::string>& patterns,
                             std::function<void(std::optional<std::string>)> done) override {
        // An empty optional would read as success, so a result that is not ok but carries no error
        // still needs some text.
        manager_->setExcludePatterns(id, patterns, [done = std::move(done)](const IndexingResult& result) {
            if (result.ok()) return done(std::nullopt);
            done(result.error ? result.error->what() : std::string("Indexing failed"));
        });
    }

    void startIndexing(const Uuid& id, bool force, std::function<void(std::optional<std::string>)> done) override {
        manager_->startIndexing(id, force, [done = std::move(done)](const IndexingResult& result) {
            done(result.error ? std::optional<std::string>(result.error->what()) : std::nullopt);
        });
    }

    void toggleServer(const Uuid& id, std::function<void(std::optional<std::string>)> done) override {
        manager_->toggleServer(id, answer(std::move(done)));
    }

    void removeProject(const Uuid& id, std::function<void(std::optional<std::string>)> done) override {
        // The manager's completion carries no error here, so once it runs, done is told of
        // success.
        manager_->removeProject(id, [done = std::move(done)] { done(std::nullopt); });
    }

    void shutdown(std::function<void()> done) override { manager_->shutdown(std::move(done)); }
    void abandon() override { manager_->abandon(); }

private:
    // A completion that hands the error's text on.
    static ProjectManager::Completion answer(std::function<void(std::optional<std::string>)> done) {
        // The error's text is copied into a string, so done may keep it after the error object is
        // gone.
        return [done = std::move(done)](const std::optional<ProjectManagerError>& error) {
            done(error ? std::optional<std::string>(error->what()) : std::nullopt);
        };
    }

    std::shared_ptr<ProjectManager> manager_;
    // Not owned; it has to outlive the handle, which reads it in stopServer().
    AppState& state_;
};

}  // namespace

std::shared_ptr<ProjectManagerHandle> wrapProjectManager(std::shared_ptr<ProjectManager> manager, AppState& state) {
    return std::make_shared<ManagerHandle>(std::move(manager), state);
}

ProjectManagerFactory makeProjectManagerFactory(ProjectManagerContext context) {
    // The context is captured by copy, since the factory is called after this function has
    // returned.
    return [context](const ProjectManagerParts& parts) -> std::shared_ptr<ProjectManagerHandle> {
        ProjectManagerOptions o;
        o.loop = &context.loop;
        o.appState = &context.state;
        o.embeddingServer = &context.server;
        // The encryption service is the store's second argument, so the default file has to be
        // named along with it; when the service is null the store is default-constructed.
        o.metadataStore = parts.encryption
                              ? std::make_shared<MetadataStore>(MetadataStore::defaultStorageFile(), parts.encryption)
                              : std::make_shared<MetadataStore>();
        o.apiClient = context.api;
        o.authService = context.auth;
        o.encryption = parts.encryption;
        // The servers report follow-up calls to the tracker the projects' searches record in.
        o.serverOptions.feedback = &SearchFeedbackTracker::shared();
        // Captures analytics alone, so the callback does not depend on the factory or its copy of
        // the context still existing.
        o.analytics = [analytics = context.analytics](const std::string& event, const nlohmann::json& properties) {
            analytics->capture(event, properties);
        };
        // The handle gets the same state object the manager's options point to, so stopServer()
        // checks the state this manager works with.
        return wrapProjectManager(ProjectManager::create(std::move(o)), context.state);
    };
}

}  // namespace vq::app
