/*
 * Checks, installs and starts local services, and publishes every step as a fresh copy of one
 * shared state. All changes pass through update(), which edits the state under the mutex and calls
 * onChange_ after releasing it. Commands go through the shell runner, while questions about the
 * application's own programs go to the environment. checkAll() belongs before the other
 * operations: installing or starting the vector database reads the Docker row it fills, and
 * installAll() acts only on rows marked not installed.
 */
#include "integrations/ServiceSetup.h"

#include <sstream>
#include <utility>

namespace vq::integrations {

namespace {

using Kind = InstallationStatus::Kind;
using namespace std::chrono_literals;

// Lists stopped containers too (-a), one name per line. Docker's name filter also matches parts of
// names, so the reader has to compare whole lines.
constexpr const char* kQdrantContainers = "docker ps -a --filter name=qdrant --format '{{.Names}}'";
// The container's ports are published on loopback only: the database has no authentication.
constexpr const char* kQdrantRun =
    "docker run -d -p 127.0.0.1:6333:6333 -p 127.0.0.1:6334:6334 --name qdrant qdrant/qdrant";
constexpr const char* kDockerRecovery = "Run in a terminal: sudo apt-get install docker.io";
constexpr const char* kReinstall = "Reinstall Velquarion";
constexpr const char* kOursShips = "Or reinstall Velquarion, whose vector database ships with it";

struct RowText {
    const char* name;
    const char* description;
};
// Indexed by the numeric value of ServiceItem, so the order must match the enumeration; a new item
// needs its entry at the same position.
constexpr RowText kRows[] = {
    {"APT", "Package manager for Debian and Ubuntu"},
    {"Docker", "Container runtime (optional, for Qdrant)"},
    {"Embedding server", "Local embedding server"},
    {"Embedding model", "The model file the embedding server loads"},
    {"Vector database", "Local vector database (Qdrant API)"},
};

// Why a command failed, for a row: the last line it said, bounded and cut on a character. The
// reason comes last: before it may stand the login shell's own complaints, after it only a hint
// to read the help ("See 'docker run --help'."), which is passed over.
std::string why(const ShellResult& r) {
    // Some commands report on standard output only, so that is read when the error output is
    // empty.
    std::istringstream lines(r.errorOutput.empty() ? r.output : r.errorOutput);
    std::string text;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.rfind("See '", 0) != 0) text = line;
    constexpr std::size_t kMax = 160;
    if (text.size() > kMax) {
        // text[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
        // back, so no character is split: with a two-byte character at bytes 159 and 160, cut goes
        // from 160 to 159 and the whole character is left out.
        std::size_t cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
    }
    // Nothing usable was said, either because both outputs were empty or because only help hints
    // were found.
    if (text.empty()) text = r.timedOut ? "it did not finish in time" : "exit code " + std::to_string(r.exitCode);
    return text;
}

}  // namespace

const char* serviceName(ServiceItem item) { return kRows[static_cast<std::size_t>(item)].name; }
const char* serviceDescription(ServiceItem item) { return kRows[static_cast<std::size_t>(item)].description; }
bool isServer(ServiceItem item) { return item == ServiceItem::embeddingServer || item == ServiceItem::vectorDatabase; }

// Looks at the same three items as installAll(); keep the two lists alike, or the control would
// offer work that installAll() does not do. Docker and the package manager are left out, so a
// missing Docker alone gives false.
bool canInstallAll(const ServiceSetupState& state) {
    for (ServiceItem item : {ServiceItem::embeddingServer, ServiceItem::embeddingModel, ServiceItem::vectorDatabase})
        if (state.row(item).status.is(Kind::notInstalled)) return true;
    return false;
}

// The program path is shell-quoted, so a path with spaces or quotes still pastes into a terminal
// as one word.
std::string manualInstallationText(const std::filesystem::path& vectorDatabaseProgram) {
    return "# Install Docker (optional, for Qdrant)\n"
           "sudo apt-get install docker.io\n"
           "\n"
           "# Install Qdrant (Docker)\n"
           "docker run -d -p 127.0.0.1:6333:6333 --name qdrant qdrant/qdrant\n"
           "\n"
           "# OR start Velquarion's vector database\n" +
           shellQuote(vectorDatabaseProgram.string()) + " --port 6333";
}

// The runner and the environment are held by reference and must outlive the flow.
ServiceSetupFlow::ServiceSetupFlow(ShellRunner& shell, ServiceEnvironment& environment, OnChange onChange)
    : shell_(shell), env_(environment), onChange_(std::move(onChange)) {}

ServiceSetupState ServiceSetupFlow::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// The callback gets a copy and runs after the mutex is released, so it may call state() without
// deadlock. `change` itself runs under the lock and must not call state(), status() or update(),
// because the mutex is not recursive.
void ServiceSetupFlow::update(const std::function<void(ServiceSetupState&)>& change) {
    ServiceSetupState copy;
    {
        std::lock_guard lock(mutex_);
        change(state_);
        copy = state_;
    }
    if (onChange_) onChange_(copy);
}

// Touches the status alone; the row's running flag and found text stay as they were.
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

// A docker command that fails without output yields no lines and so counts as no container.
bool ServiceSetupFlow::qdrantContainerExists() {
    // Exactly the container we name: "qdrant-old" or another project's container is not ours to start.
    std::istringstream names(shell_.run(kQdrantContainers).output);
    for (std::string line; std::getline(names, line);)
        if (line == "qdrant") return true;
    return false;
}

// Sleeps before each test, since a server just launched needs a moment. The waits add up to 5
// seconds (10 times 500 ms), plus whatever time `up` itself takes.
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
    // Shows the row as checking while the test runs, then replaces the whole row, so an earlier
    // error, running flag or found text does not survive. The test runs outside the lock, which
    // keeps state() responsive during slow commands.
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
    check(ServiceItem::embeddingServer, [&] {
        if (const auto program = env_.embeddingServerProgram()) {
            ServiceRowState row = found(true, "Uses " + program->string());
            row.running = env_.embeddingServerRunning();
            return row;
        }
        // Ollama is named so that the user knows it was seen, not taken for the server we need.
        ServiceRowState row = found(false);
        if (shell_.isOllamaInstalled() || env_.ollamaAnswers())
            row.found = "Ollama is on this machine, but Velquarion does not embed through it";
        return row;
    });
    // Unlike the other rows, this one names a path even when nothing is there: "Missing: " for a
    // file that should have shipped, "Downloads to " for one still to be fetched.
    check(ServiceItem::embeddingModel, [&] {
        const EmbeddingModelFile file = env_.embeddingModelFile();
        const bool present = env_.embeddingModelPresent();
        ServiceRowState row = found(present, "Uses " + file.path.string());
        if (!present) row.found = (file.shipsWithApplication ? "Missing: " : "Downloads to ") + file.path.string();
        return row;
    });
    // The first match wins: the container, our own program, a qdrant on PATH, then any Qdrant that
    // answers. Our own program leaves the found text empty, so the row keeps its normal
    // description. Running is asked separately, because an installed database may be stopped.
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
            return installEmbeddingModel();
        case ServiceItem::vectorDatabase:
            return installVectorDatabase();
    }
}

// Items that are not servers are ignored.
void ServiceSetupFlow::start(ServiceItem item) {
    if (item == ServiceItem::embeddingServer) startEmbeddingServer();
    if (item == ServiceItem::vectorDatabase) startVectorDatabase();
}

// Each status is read just before its turn, so a change made by an earlier install counts. Rows in
// error are skipped and need an explicit install.
void ServiceSetupFlow::installAll() {
    for (ServiceItem item : {ServiceItem::embeddingServer, ServiceItem::embeddingModel, ServiceItem::vectorDatabase})
        if (status(item).is(Kind::notInstalled)) install(item);
}

// Success marks the Docker row installed, which lets a later vector database install or start use
// Docker without another check.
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

// Nothing is fetched here: it looks for the program again and reports either that it is present or
// how to get it.
void ServiceSetupFlow::installEmbeddingServer() {
    if (env_.embeddingServerProgram()) {
        setStatus(ServiceItem::embeddingServer, InstallationStatus::installed());
        return;
    }
    setStatus(ServiceItem::embeddingServer,
              InstallationStatus::failed("The embedding server ships with Velquarion and was not found",
                                         "Reinstall Velquarion, or put llama-server on PATH"));
}

// Without a program it hands over to installEmbeddingServer(), which puts the reason in the row.
void ServiceSetupFlow::startEmbeddingServer() {
    if (!env_.embeddingServerProgram()) return installEmbeddingServer();
    setTask("Starting the embedding server...");
    // Returns before checkAll(), which would replace the row and wipe out this error.
    if (const auto error = env_.startEmbeddingServer()) {
        setStatus(ServiceItem::embeddingServer, InstallationStatus::failed(*error));
        setTask("");
        return;
    }
    const bool up = pollUntil([&] { return env_.embeddingServerRunning(); });
    // Running only when it answers: a server that did not come up is not reported as started.
    update([&](ServiceSetupState& s) {
        s.row(ServiceItem::embeddingServer).running = up;
        s.currentTask = up ? "" : "The embedding server did not answer. Refreshing status...";
    });
    checkAll();
}

void ServiceSetupFlow::installEmbeddingModel() {
    const EmbeddingModelFile file = env_.embeddingModelFile();
    if (env_.embeddingModelPresent()) {
        setStatus(ServiceItem::embeddingModel, InstallationStatus::installed());
    } else if (file.shipsWithApplication) {
        // Nothing to download: the server's own model is part of the installation.
        setStatus(
            ServiceItem::embeddingModel,
            InstallationStatus::failed(
                "The embedding model ships with Velquarion and was not found at " + file.path.string(), kReinstall));
    } else {
        // Only begins the download; nothing here waits for its end, so the row stays at installing
        // until a later check looks for the file.
        env_.downloadEmbeddingModel();
        setStatus(ServiceItem::embeddingModel, InstallationStatus::installing());
        setTask("Downloading the embedding model; its progress shows in Settings. Refresh when it is done.");
    }
}

// An empty result means success. If an existing container does not start, docker run is tried as
// well, and the reason returned is the one from docker run.
std::optional<std::string> ServiceSetupFlow::runQdrantContainer() {
    if (qdrantContainerExists()) {
        const ShellResult r = shell_.run("docker start qdrant");
        if (r.succeeded()) return std::nullopt;
    }
    const ShellResult r = shell_.run(kQdrantRun);
    if (r.succeeded()) return std::nullopt;
    return "Docker could not run the Qdrant container: " + why(r);
}

// Tries Docker first and falls back to our own program. If Docker fails but our program exists,
// the row still ends as installed and the Docker reason is dropped; the reason is shown only when
// neither is available.
void ServiceSetupFlow::installVectorDatabase() {
    setStatus(ServiceItem::vectorDatabase, InstallationStatus::installing());
    std::optional<std::string> dockerFailure;
    if (status(ServiceItem::docker).is(Kind::installed)) {
        setTask("Starting Qdrant via Docker...");
        dockerFailure = runQdrantContainer();
        if (!dockerFailure) {
            // Gives the new container a moment to come up. No probe follows, so the running flag
            // is left for a start or a check to set.
            env_.sleep(2s);
            setStatus(ServiceItem::vectorDatabase, InstallationStatus::installed());
            setTask("");
            return;
        }
    }
    // With Docker present its own failure is the reason; asking to install it would be wrong.
    InstallationStatus outcome = InstallationStatus::installed();
    if (!env_.vectorDatabaseProgram())
        outcome = dockerFailure ? InstallationStatus::failed(*dockerFailure, kOursShips)
                                : InstallationStatus::failed("Install Docker first", kOursShips);
    setStatus(ServiceItem::vectorDatabase, std::move(outcome));
    setTask("");
}

// Picks one way to start, in order: the existing container, our program, a new container, a qdrant
// on PATH. Our program needs a port, which is empty when the configured host is another machine.
void ServiceSetupFlow::startVectorDatabase() {
    setTask("Starting the vector database...");
    const auto ours = env_.vectorDatabaseProgram();
    const auto port = env_.vectorDatabasePort();
    const bool docker = status(ServiceItem::docker).is(Kind::installed);
    // What to say when it does not answer afterwards: the failed command's own words where there
    // is one, else where we waited for it.
    std::optional<InstallationStatus> failure;
    // Records a failure only when the command failed; after a success `failure` stays empty and
    // polling decides.
    const auto failedWith = [&](const std::string& what, const ShellResult& r) {
        if (!r.succeeded()) failure = InstallationStatus::failed(what + why(r));
    };
    if (docker && qdrantContainerExists()) {
        failedWith("Docker could not start the container \"qdrant\": ", shell_.run("docker start qdrant"));
    } else if (ours && port) {
        // The trailing & lets the shell exit at once while nohup keeps the server alive, and the
        // redirection keeps its output off the runner's pipes. The exit code would say nothing
        // about the server, so the result is ignored. Port 6333 gives the quoted words '--port'
        // '6333' after the program path.
        shell_.run("nohup " + shellLine({ours->string(), "--port", std::to_string(*port)}) + " > /dev/null 2>&1 &");
    } else if (docker) {
        failedWith("Docker could not run the Qdrant container: ", shell_.run(kQdrantRun));
    } else if (shell_.onPath("qdrant")) {
        shell_.run("nohup qdrant > /dev/null 2>&1 &");
    } else {
        failure = InstallationStatus::failed("Nothing to start it with",
                                             "Install Docker, or reinstall Velquarion, "
                                             "whose vector database ships with it");
    }
    // A known failure skips the polling, so the user does not wait 5 seconds for a server that was
    // not started.
    const bool up = !failure && pollUntil([&] { return env_.vectorDatabaseRunning(); });
    if (!up && !failure)
        failure = InstallationStatus::failed(
            ours && port ? "The vector database did not answer on port " + std::to_string(*port)
                         : std::string("The vector database did not answer on the configured host"));
    // A single update, so observers see the running flag, the failure and the cleared task
    // together.
    update([&](ServiceSetupState& s) {
        s.row(ServiceItem::vectorDatabase).running = up;
        if (failure) s.row(ServiceItem::vectorDatabase).status = *failure;
        s.currentTask = "";
    });
}

}  // namespace vq::integrations
