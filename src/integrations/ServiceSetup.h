#pragma once
// The local services a local-storage user needs, checked and installed or started: the package
// manager (apt), Docker, the embedding server (ours, or an Ollama the user runs), the embedding
// model (ours ships with the application; an Ollama model is pulled with `ollama pull`) and the
// vector database (ours, or a Qdrant: answering on the configured host, or a Docker container).
// Every command goes through the shell runner; what only the application knows (its own servers,
// model and service flags) comes through ServiceEnvironment. Nothing downloads and runs a script;
// what needs root runs through pkexec with a fixed argument list, or is shown to copy.
//
// Thread rules: the flow's operations block (commands, waits): run them on a worker, one at a time.
// Each change of the state is handed to `onChange` on that worker.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "integrations/InstallationStatus.h"
#include "integrations/ShellRunner.h"

namespace vq::integrations {

enum class ServiceItem { packageManager, docker, embeddingServer, embeddingModel, vectorDatabase };
inline constexpr std::array<ServiceItem, 5> kServiceItems = {ServiceItem::packageManager, ServiceItem::docker,
                                                             ServiceItem::embeddingServer, ServiceItem::embeddingModel,
                                                             ServiceItem::vectorDatabase};
const char* serviceName(ServiceItem item);
const char* serviceDescription(ServiceItem item);
// Whether the row has a "Start" control (a server).
bool isServer(ServiceItem item);

struct ServiceRowState {
    InstallationStatus status;
    bool running = false;
    // Which program stands in the row when it is not ours ("Ollama found on PATH"); shown in place
    // of the description when set.
    std::string found;
    bool operator==(const ServiceRowState&) const = default;
};

struct ServiceSetupState {
    std::array<ServiceRowState, 5> rows;
    std::string currentTask;
    const ServiceRowState& row(ServiceItem item) const { return rows[static_cast<std::size_t>(item)]; }
    ServiceRowState& row(ServiceItem item) { return rows[static_cast<std::size_t>(item)]; }
    bool operator==(const ServiceSetupState&) const = default;
};

// "Install All" has something to do: the embedding server, its model or the vector database is
// not installed (an error or a check under way does not count).
bool canInstallAll(const ServiceSetupState& state);

// The manual installation text: commands to copy into a terminal, never run by us.
std::string manualInstallationText(const std::filesystem::path& vectorDatabaseProgram);

// What the application knows. Called from the flow's worker: implementations are thread-safe.
class ServiceEnvironment {
public:
    virtual ~ServiceEnvironment() = default;
    virtual bool embeddingServerRunning() = 0;  // the application's service flag
    virtual bool vectorDatabaseRunning() = 0;   // the same
    virtual std::optional<std::filesystem::path> embeddingServerProgram() = 0;
    virtual std::optional<std::filesystem::path> vectorDatabaseProgram() = 0;
    virtual bool embeddingModelPresent() = 0;
    // Starts the application's embedding server; an error text when it could not.
    virtual std::optional<std::string> startEmbeddingServer() = 0;
    // Starts the application's model download (its progress shows in the model rows).
    virtual void downloadEmbeddingModel() = 0;
    // Ollama answers on its port; a Qdrant answers on the configured host.
    virtual bool ollamaAnswers() = 0;
    virtual bool qdrantAnswers() = 0;
    // The configured vector database's port when its host is this machine.
    virtual std::optional<int> vectorDatabasePort() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // The hosts of the settings, from the main thread whenever they change.
    virtual void setHosts(std::string /*ollamaHost*/, std::string /*qdrantHost*/) {}
};

class ServiceSetupFlow {
public:
    using OnChange = std::function<void(const ServiceSetupState&)>;
    ServiceSetupFlow(ShellRunner& shell, ServiceEnvironment& environment, OnChange onChange);

    ServiceSetupState state() const;

    // Back to every row "checking" and no task, as a window that was just opened shows.
    void reset();
    void checkAll();
    void install(ServiceItem item);
    void start(ServiceItem item);
    void installAll();

private:
    void update(const std::function<void(ServiceSetupState&)>& change);
    void setStatus(ServiceItem item, InstallationStatus status);
    void setTask(std::string text);
    InstallationStatus status(ServiceItem item) const;
    bool qdrantContainerExists();
    // Polls `up` ten times, half a second apart; true as soon as it answers true.
    bool pollUntil(const std::function<bool()>& up);

    void installDocker();
    void installEmbeddingServer();
    void startEmbeddingServer();
    void pullEmbeddingModel();
    void installVectorDatabase();
    void startVectorDatabase();
    bool runQdrantContainer();

    ShellRunner& shell_;
    ServiceEnvironment& env_;
    OnChange onChange_;
    mutable std::mutex mutex_;
    ServiceSetupState state_;
};

}  // namespace vq::integrations
