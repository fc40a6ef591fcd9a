/*
 * Answers the service set-up's questions from the embedding server manager, the model download
 * manager, the file system and the two hosts kept here. The set-up's worker asks while the main
 * thread may replace the hosts, so both go through one mutex and a query works on its own copy.
 * Starting the server runs on the calling thread, whereas a download is handed to the main loop.
 * Waits end early once the stop token is triggered.
 */
#include "app/services/AppServiceEnvironment.h"

#include <unistd.h>
#include <condition_variable>

#include "core/http/HttpClient.h"
#include "core/model/EmbeddingModel.h"
#include "core/system/Process.h"
#include "embedding/ModelFiles.h"
#include "vectorstore/VectorStore.h"

namespace vq::app {

namespace {

// The port of an http://host:port address whose host is this machine.
std::optional<int> loopbackPort(const std::string& url) {
    // Each prefix ends in the colon before the port, so an address without a port matches none of
    // them and gives nothing, as does an https address or another machine's host.
    for (const char* prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
        const std::string p(prefix);
        if (url.rfind(p, 0) != 0) continue;
        try {
            return std::stoi(url.substr(p.size()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Whether GET url answers 200 within a short wait: only to name an Ollama found on the machine.
bool answersOk(const std::string& url) {
    try {
        HttpRequest request;
        request.url = url;
        request.timeout = std::chrono::seconds(2);
        request.connectTimeout = std::chrono::seconds(1);
        request.maxBodyBytes = 1 << 20;
        return HttpClient().send(request).status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

AppServiceEnvironment::AppServiceEnvironment(MainLoop& loop, LlamaServerManager& server, ModelDownloadManager& models,
                                             std::stop_token stop)
    : loop_(loop), server_(server), models_(models), stop_(std::move(stop)) {}

void AppServiceEnvironment::setHosts(std::string ollamaHost, std::string qdrantHost) {
    std::lock_guard lock(mutex_);
    ollamaHost_ = std::move(ollamaHost);
    qdrantHost_ = std::move(qdrantHost);
}

// Returns a copy, so the lock is released before the caller starts a network request and setHosts
// never waits for one.
std::string AppServiceEnvironment::host(bool qdrant) const {
    std::lock_guard lock(mutex_);
    return qdrant ? qdrantHost_ : ollamaHost_;
}

// The manager's own check: the set-up window and the service status count the same server as running.
bool AppServiceEnvironment::embeddingServerRunning() { return server_.checkHealth(); }

std::optional<std::filesystem::path> AppServiceEnvironment::embeddingServerProgram() {
    const auto executable = server_.serverExecutable();
    if (!executable) return std::nullopt;
    return executable->path;
}

std::optional<std::filesystem::path> AppServiceEnvironment::vectorDatabaseProgram() {
    const auto program = ownExecutableDirectory() / "velquarion-vectordb";
    if (::access(program.c_str(), X_OK) == 0) return program;
    return std::nullopt;
}

integrations::EmbeddingModelFile AppServiceEnvironment::embeddingModelFile() {
    const auto executable = server_.serverExecutable();
    // A lexical server program brings its own model, so the flag is true and the path is the
    // bundled one. Otherwise, and also when no server program is found, the answer is the built-in
    // model's download path.
    if (executable && executable->lexical) return {executable->bundledModel, true};
    return {modelFilePath(builtInEmbeddingModel().ggufFilename), false};
}

bool AppServiceEnvironment::embeddingModelPresent() {
    const integrations::EmbeddingModelFile file = embeddingModelFile();
    std::error_code ec;
    // A model that ships with the application is looked for on disk, as it has no download state;
    // the error code overload turns a file system failure into false instead of an exception.
    if (file.shipsWithApplication) return std::filesystem::is_regular_file(file.path, ec);
    return models_.embeddingModelState().state == DownloadState::Case::downloaded;
}

// An empty result means the start did not throw; otherwise it carries the exception's message.
std::optional<std::string> AppServiceEnvironment::startEmbeddingServer() {
    try {
        server_.start();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void AppServiceEnvironment::downloadEmbeddingModel() {
    // Only queues the request on the main loop, so the caller returns before the download has
    // begun.
    loop_.post([this] { models_.downloadEmbeddingModel(); });
}

bool AppServiceEnvironment::ollamaAnswers() { return answersOk(host(false) + "/api/tags"); }

bool AppServiceEnvironment::qdrantAnswers() { return vectorStoreAnswers(host(true)); }

std::optional<int> AppServiceEnvironment::vectorDatabasePort() { return loopbackPort(host(true)); }

void AppServiceEnvironment::sleep(std::chrono::milliseconds duration) {
    // Ends early when the window's owner goes away, so quitting never waits out a poll.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is always false, so a spurious wake-up cannot end the wait; only the elapsed
    // duration or a stop request does. The stop token overload exists only on
    // condition_variable_any.
    cv.wait_for(lock, stop_, duration, [] { return false; });
}

}  // namespace vq::app
