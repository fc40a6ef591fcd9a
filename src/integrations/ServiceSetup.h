#pragma once
// The local services a local-storage user needs, checked and installed or started: the package
// manager (apt), Docker, the embedding server the application launches (velquarion-embedding-server,
// or a llama-server found before it), the model file that server loads, and the vector database
// (ours, or a Qdrant: answering on the configured host, or a Docker container). The application
// never embeds through Ollama: an Ollama on the machine is named as what it is and counts for
// nothing, and nothing is pulled into it.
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

// The model file the application's embedding server loads: the one that ships beside
// velquarion-embedding-server, or the downloaded model a llama-server is given.
struct EmbeddingModelFile {
    std::filesystem::path path;
    bool shipsWithApplication = false;
    bool operator==(const EmbeddingModelFile&) const = default;
};

// What the application knows. Called from the flow's worker: implementations are thread-safe.
class ServiceEnvironment {
public:
    virtual ~ServiceEnvironment() = default;
    virtual bool embeddingServerRunning() = 0;  // the application's service flag
    virtual bool vectorDatabaseRunning() = 0;   // the same
    virtual std::optional<std::filesystem::path> embeddingServerProgram() = 0;
    virtual std::optional<std::filesystem::path> vectorDatabaseProgram() = 0;
    virtual EmbeddingModelFile embeddingModelFile() = 0;
    virtual bool embeddingModelPresent() = 0;
    // Starts the application's embedding server; an error text when it could not.
    virtual std::optional<std::string> startEmbeddingServer() = 0;
    // Starts the application's model download (its progress shows in the model rows).
    virtual void downloadEmbeddingModel() = 0;
    // Ollama answers on its port (only to name it); a Qdrant answers on the configured host.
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
    void installEmbeddingModel();
    void installVectorDatabase();
    void startVectorDatabase();
    // Starts or creates the container; the reason when Docker could not.
    std::optional<std::string> runQdrantContainer();

    ShellRunner& shell_;
    ServiceEnvironment& env_;
    OnChange onChange_;
    mutable std::mutex mutex_;
    ServiceSetupState state_;
};

}  // namespace vq::integrations
