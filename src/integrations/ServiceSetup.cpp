#include "integrations/ServiceSetup.h"

#include <sstream>
#include <utility>

namespace vq::integrations {

namespace {

using Kind = InstallationStatus::Kind;
using namespace std::chrono_literals;

constexpr const char* kQdrantContainers = "docker ps -a --filter name=qdrant --format '{{.Names}}'";
// The container's ports are published on loopback only: the database has no authentication.
constexpr const char* kQdrantRun =
    "docker run -d -p 127.0.0.1:6333:6333 -p 127.0.0.1:6334:6334 --name qdrant qdrant/qdrant";
constexpr const char* kOllamaServe = "nohup ollama serve > /dev/null 2>&1 &";
constexpr const char* kDockerRecovery = "Run in a terminal: sudo apt-get install docker.io";

struct RowText {
    const char* name;
    const char* description;
};
constexpr RowText kRows[] = {
    {"APT", "Package manager for Debian and Ubuntu"},
    {"Docker", "Container runtime (optional, for Qdrant)"},
    {"Embedding server", "Local embedding server"},
    {"Embedding model (nomic-embed-text)", "Code embedding model (768 dimensions)"},
    {"Vector database", "Local vector database (Qdrant API)"},
};

}  // namespace

const char* serviceName(ServiceItem item) { return kRows[static_cast<std::size_t>(item)].name; }
const char* serviceDescription(ServiceItem item) { return kRows[static_cast<std::size_t>(item)].description; }
bool isServer(ServiceItem item) { return item == ServiceItem::embeddingServer || item == ServiceItem::vectorDatabase; }

bool canInstallAll(const ServiceSetupState& state) {
    for (ServiceItem item : {ServiceItem::embeddingServer, ServiceItem::embeddingModel, ServiceItem::vectorDatabase})
        if (state.row(item).status.is(Kind::notInstalled)) return true;
    return false;
}

std::string manualInstallationText(const std::filesystem::path& vectorDatabaseProgram) {
    return "# Install Docker (optional, for Qdrant)\n"
           "sudo apt-get install docker.io\n"
           "\n"
           "# Pull embedding model (with Ollama)\n"
           "ollama pull nomic-embed-text\n"
           "\n"
           "# Start Ollama server\n"
           "ollama serve\n"
           "\n"
           "# Install Qdrant (Docker)\n"
           "docker run -d -p 127.0.0.1:6333:6333 --name qdrant qdrant/qdrant\n"
           "\n"
           "# OR start Velquarion's vector database\n" +
           shellQuote(vectorDatabaseProgram.string()) + " --port 6333";
}

ServiceSetupFlow::ServiceSetupFlow(ShellRunner& shell, ServiceEnvironment& environment, OnChange onChange)
    : shell_(shell), env_(environment), onChange_(std::move(onChange)) {}

ServiceSetupState ServiceSetupFlow::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void ServiceSetupFlow::update(const std::function<void(ServiceSetupState&)>& change) {
    ServiceSetupState copy;
    {
        std::lock_guard lock(mutex_);
        change(state_);
        copy = state_;
    }
    if (onChange_) onChange_(copy);
}

void ServiceSetupFlow::setStatus(ServiceItem item, InstallationStatus status) {
    update([&](ServiceSetupState& s) { s.row(item).status = std::move(status); });
}

void ServiceSetupFlow::setTask(std::string text) {
    update([&](ServiceSetupState& s) { s.currentTask = std::move(text); });
}

InstallationStatus ServiceSetupFlow::status(ServiceItem item) const {
    std::lock_guard lock(mutex_);
    return state_.row(item).status;
}

bool ServiceSetupFlow::qdrantContainerExists() {
    // Exactly the container we name: "qdrant-old" or another project's container is not ours to start.
    std::istringstream names(shell_.run(kQdrantContainers).output);
    for (std::string line; std::getline(names, line);)
        if (line == "qdrant") return true;
    return false;
}

bool ServiceSetupFlow::pollUntil(const std::function<bool()>& up) {
    for (int i = 0; i < 10; ++i) {
        env_.sleep(500ms);
        if (up()) return true;
    }
    return false;
}

void ServiceSetupFlow::reset() {
    update([](ServiceSetupState& s) { s = ServiceSetupState{}; });
}

void ServiceSetupFlow::checkAll() {
    setTask("Checking services...");
    const auto check = [&](ServiceItem item, const std::function<ServiceRowState()>& test) {
        setStatus(item, InstallationStatus::checking());
        const ServiceRowState row = test();
        update([&](ServiceSetupState& s) { s.row(item) = row; });
    };
    const auto found = [](bool yes, std::string what = {}) {
        // What stands in the row is named only when something was found.
        return ServiceRowState{yes ? InstallationStatus::installed() : InstallationStatus::notInstalled(), false,
                               yes ? std::move(what) : std::string()};
    };
    check(ServiceItem::packageManager, [&] { return found(shell_.isPackageManagerInstalled()); });
    check(ServiceItem::docker, [&] { return found(shell_.isDockerInstalled()); });
    bool ollama = false;
    check(ServiceItem::embeddingServer, [&] {
        ollama = shell_.isOllamaInstalled();
        if (env_.embeddingServerProgram()) {
            ServiceRowState row = found(true);
            row.running = env_.embeddingServerRunning();
            return row;
        }
        const bool answering = env_.ollamaAnswers();
        ServiceRowState row =
            found(ollama || answering, ollama ? "Ollama, found on PATH" : "Ollama, answering on its port");
        row.running = answering;
        return row;
    });
    if (env_.embeddingModelPresent()) {
        update([&](ServiceSetupState& s) { s.row(ServiceItem::embeddingModel) = found(true); });
    } else if (ollama && env_.ollamaAnswers()) {
        check(ServiceItem::embeddingModel, [&] {
            const ShellResult r = shell_.run("ollama list");
            return found(r.exitCode == 0 && r.output.find("nomic-embed-text") != std::string::npos,
                         "Pulled into Ollama");
        });
    } else {
        update([&](ServiceSetupState& s) { s.row(ServiceItem::embeddingModel) = found(false); });
    }
    check(ServiceItem::vectorDatabase, [&] {
        ServiceRowState row;
        if (qdrantContainerExists())
            row = found(true, "Qdrant, in the Docker container \"qdrant\"");
        else if (env_.vectorDatabaseProgram())
            row = found(true);
        else if (shell_.onPath("qdrant"))
            row = found(true, "Qdrant, found on PATH");
        else
            row = found(env_.qdrantAnswers(), "Qdrant, answering on the configured host");
        row.running = env_.vectorDatabaseRunning();
        return row;
    });
    setTask("");
}

void ServiceSetupFlow::install(ServiceItem item) {
    switch (item) {
        case ServiceItem::packageManager:
            // apt comes with the system; there is nothing we could install it with.
            setTask("APT comes with Debian and Ubuntu. Elsewhere, install Docker with your system's package manager.");
            return;
        case ServiceItem::docker:
            return installDocker();
        case ServiceItem::embeddingServer:
            return installEmbeddingServer();
        case ServiceItem::embeddingModel:
            return pullEmbeddingModel();
        case ServiceItem::vectorDatabase:
            return installVectorDatabase();
    }
}

void ServiceSetupFlow::start(ServiceItem item) {
    if (item == ServiceItem::embeddingServer) startEmbeddingServer();
    if (item == ServiceItem::vectorDatabase) startVectorDatabase();
}

void ServiceSetupFlow::installAll() {
    for (ServiceItem item : {ServiceItem::embeddingServer, ServiceItem::embeddingModel, ServiceItem::vectorDatabase})
        if (status(item).is(Kind::notInstalled)) install(item);
}

void ServiceSetupFlow::installDocker() {
    setStatus(ServiceItem::docker, InstallationStatus::installing());
    setTask("Installing Docker...");
    if (!shell_.onPath("pkexec")) {
        setStatus(ServiceItem::docker,
                  InstallationStatus::failed("Administrator rights are needed to install Docker", kDockerRecovery));
    } else {
        // A fixed argument list: pkexec asks for the password and runs exactly this, nothing typed in.
        const ShellResult r = shell_.run(shellLine({"pkexec", "apt-get", "install", "-y", "docker.io"}));
        setStatus(ServiceItem::docker, r.succeeded()
                                           ? InstallationStatus::installed()
                                           : InstallationStatus::failed("Failed to install Docker", kDockerRecovery));
    }
    setTask("");
}

void ServiceSetupFlow::installEmbeddingServer() {
    if (env_.embeddingServerProgram() || shell_.isOllamaInstalled()) {
        setStatus(ServiceItem::embeddingServer, InstallationStatus::installed());
        return;
    }
    setStatus(ServiceItem::embeddingServer,
              InstallationStatus::failed("The embedding server ships with Velquarion and was not found",
                                         "Reinstall Velquarion, or install Ollama and refresh"));
}

void ServiceSetupFlow::startEmbeddingServer() {
    setTask("Starting the embedding server...");
    bool up = false;
    if (env_.embeddingServerProgram()) {
        if (const auto error = env_.startEmbeddingServer()) {
            setStatus(ServiceItem::embeddingServer, InstallationStatus::failed(*error));
            setTask("");
            return;
        }
        up = pollUntil([&] { return env_.embeddingServerRunning(); });
    } else if (shell_.isOllamaInstalled()) {
        shell_.run(kOllamaServe);
        up = pollUntil([&] { return env_.ollamaAnswers(); });
    }
    // Running only when it answers: a server that did not come up is not reported as started.
    update([&](ServiceSetupState& s) {
        s.row(ServiceItem::embeddingServer).running = up;
        s.currentTask = up ? "" : "The embedding server did not answer. Refreshing status...";
    });
    checkAll();
}

void ServiceSetupFlow::pullEmbeddingModel() {
    if (shell_.isOllamaInstalled()) {
        setStatus(ServiceItem::embeddingModel, InstallationStatus::installing());
        setTask("Pulling nomic-embed-text model...");
        if (!env_.ollamaAnswers()) {
            shell_.run(kOllamaServe);
            env_.sleep(1s);
        }
        const ShellResult r = shell_.run("ollama pull nomic-embed-text");
        setStatus(ServiceItem::embeddingModel,
                  r.succeeded() ? InstallationStatus::installed() : InstallationStatus::failed("Failed to pull model"));
        setTask("");
    } else if (env_.embeddingServerProgram()) {
        env_.downloadEmbeddingModel();
        setStatus(ServiceItem::embeddingModel, InstallationStatus::installing());
        setTask("Downloading the embedding model; its progress shows in Settings. Refresh when it is done.");
    } else {
        setStatus(ServiceItem::embeddingModel, InstallationStatus::failed("Install Ollama first"));
    }
}

bool ServiceSetupFlow::runQdrantContainer() {
    if (qdrantContainerExists() && shell_.run("docker start qdrant").succeeded()) return true;
    return shell_.run(kQdrantRun).succeeded();
}

void ServiceSetupFlow::installVectorDatabase() {
    setStatus(ServiceItem::vectorDatabase, InstallationStatus::installing());
    if (status(ServiceItem::docker).is(Kind::installed)) {
        setTask("Starting Qdrant via Docker...");
        if (runQdrantContainer()) {
            env_.sleep(2s);
            setStatus(ServiceItem::vectorDatabase, InstallationStatus::installed());
            setTask("");
            return;
        }
    }
    setStatus(ServiceItem::vectorDatabase,
              env_.vectorDatabaseProgram()
                  ? InstallationStatus::installed()
                  : InstallationStatus::failed("Install Docker first",
                                               "Or reinstall Velquarion, whose vector database ships with it"));
    setTask("");
}

void ServiceSetupFlow::startVectorDatabase() {
    setTask("Starting the vector database...");
    const auto ours = env_.vectorDatabaseProgram();
    const auto port = env_.vectorDatabasePort();
    const bool docker = status(ServiceItem::docker).is(Kind::installed);
    if (docker && qdrantContainerExists())
        shell_.run("docker start qdrant");
    else if (ours && port)
        shell_.run("nohup " + shellLine({ours->string(), "--port", std::to_string(*port)}) + " > /dev/null 2>&1 &");
    else if (docker)
        shell_.run(kQdrantRun);
    else if (shell_.onPath("qdrant"))
        shell_.run("nohup qdrant > /dev/null 2>&1 &");
    const bool up = pollUntil([&] { return env_.vectorDatabaseRunning(); });
    update([&](ServiceSetupState& s) {
        s.row(ServiceItem::vectorDatabase).running = up;
        s.currentTask = "";
    });
}

}  // namespace vq::integrations
