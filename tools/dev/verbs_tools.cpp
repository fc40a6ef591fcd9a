// velquarion-dev tool DIR NAME 'JSON'
// Calls one tool of the project at DIR with JSON arguments through the same entry point the
// project's HTTP routes use, and prints the result record (only it) on standard output, or
// {"error": ...} with exit status 1. A folder registered and indexed with `velquarion-dev index`
// also gets symbol editing and the language-server tools over its restored index.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DevProject.h"
#include "DevVerb.h"
#include "core/settings/AppSettings.h"
#include "indexing/SemanticProjectIndexer.h"
#include "lsp/LspServerManager.h"
#include "tools/ToolComponents.h"

namespace {

namespace fs = std::filesystem;

// The services of a registered folder over its local index, the indexer restored from the cache
// the index verb left. The embedding client is on the developer verbs' port (VQ_EMBEDDING_PORT)
// and never ends a server it did not start; no server is started before the tool runs.
std::optional<vq::ProjectServices> restoredServices(const fs::path& dir) {
    const vq::AppSettings settings = vq::AppSettings::load();
    for (const auto& p : settings.projects) {
        if (p.path != dir.string()) continue;
        vqdev::DevServicesRequest r;
        r.settings = settings;
        r.project = p;
        r.followStorageMode = false;
        r.withLanguageServers = true;
        return vqdev::openProjectServices(r, vqdev::embeddingServerManager()).services;
    }
    return std::nullopt;
}

// The indexer and the language servers print progress lines on standard output; while the tool
// runs they go to standard error, so standard output carries the result record alone.
class StdoutToStderr {
public:
    StdoutToStderr() {
        std::cout.flush();
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~StdoutToStderr() {
        std::cout.flush();
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }

private:
    int saved_ = -1;
};

int run(const vqdev::Args& args) {
    if (args.size() != 3 && args.size() != 2) return vqdev::usageError("tool DIR NAME ['JSON']");
    std::error_code ec;
    const fs::path dir = fs::canonical(args[0], ec);
    if (ec || !fs::is_directory(dir)) return vqdev::usageError("not a folder: " + args[0]);
    nlohmann::json json = nlohmann::json::object();
    if (args.size() == 3) {
        json = nlohmann::json::parse(args[2], nullptr, false);
        if (json.is_discarded() || !json.is_object()) return vqdev::usageError("JSON must be an object");
    }
    nlohmann::ordered_json answer;
    int status = 0;
    {
        StdoutToStderr quiet;
        vq::ToolContext context;
        context.projectPath = dir.string();
        if (auto services = restoredServices(dir)) {
            context.indexer = services->indexer;
            context.lspManager = services->languageServers;
        }
        {
            vq::ToolComponents tools(context);
            try {
                answer = tools.call(args[1], json);
            } catch (const std::exception& e) {
                answer = nlohmann::ordered_json{{"error", e.what()}};
                status = 1;
            }
        }
        if (context.lspManager) context.lspManager->stopAll();
        if (context.indexer) context.indexer->stopWatching();
    }
    std::cout << answer.dump(2) << "\n";
    return status;
}

const vqdev::Registrar reg{"tool", "DIR NAME ['JSON']",
                           "call tool NAME of the project at DIR with JSON arguments; prints the result record", run};

}  // namespace
