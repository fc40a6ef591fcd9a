// velquarion-dev tool DIR NAME 'JSON'
// Calls one tool of the project at DIR with JSON arguments through the project server's own route
// table and handlers, as POST /tools/NAME would reach them, and prints the reply's body (only it)
// on standard output; a reply other than 200 (the body is {"error": ...}) exits with status 1. Every
// tool route the server answers is reachable, whether its catalogue lists it or not. A folder
// registered and indexed with `velquarion-dev index` gets the project's services over its restored
// index (search, symbols, documents, symbol editing, language servers); any other folder gets the
// tools that need only the folder (files, patterns, memories, shell, modes).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DevProject.h"
#include "DevServer.h"
#include "DevVerb.h"
#include "core/settings/AppSettings.h"
#include "core/system/MainLoop.h"
#include "indexing/SemanticProjectIndexer.h"
#include "lsp/LspServerManager.h"
#include "server/Router.h"

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_tools {
namespace {

namespace fs = std::filesystem;

// The project server a registered folder gets, over its local index and the indexer restored from
// the cache the index verb left; none for a folder that is not registered.
std::unique_ptr<vqdev::DevProjectServer> registeredServer(vq::MainLoop& loop, const fs::path& dir) {
    const vq::AppSettings settings = vq::AppSettings::load();
    for (const auto& p : settings.projects) {
        if (p.path != dir.string()) continue;
        vqdev::DevServicesRequest r;
        r.settings = settings;
        r.project = p;
        r.followStorageMode = false;
        r.withLanguageServers = true;
        // The search tools embed their query: an embedding server must answer.
        const auto services = vqdev::openProjectServices(r, vqdev::ensureEmbeddingServer(std::cerr)).services;
        return vqdev::makeProjectServer(loop, p, dir, services, 0);
    }
    return nullptr;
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
    std::optional<std::string> body;
    if (args.size() == 3) {
        const auto json = nlohmann::json::parse(args[2], nullptr, false);
        if (json.is_discarded() || !json.is_object()) return vqdev::usageError("JSON must be an object");
        body = args[2];
    }
    const vq::Route* route = vq::matchRoute("POST", "/tools/" + args[1]);
    if (!route || route->kind != vq::RouteKind::handler) {
        std::cout << nlohmann::json{{"error", "Unknown tool: " + args[1]}}.dump() << "\n";
        return 1;
    }
    vq::HttpReply reply;
    {
        StdoutToStderr quiet;
        vq::PlainMainLoop loop;
        auto served = registeredServer(loop, dir);
        const std::shared_ptr<vq::MCPServerManager> server =
            served ? served->server : vq::MCPServerManager::create(loop, dir.string(), 0, nullptr, nullptr, nullptr);
        reply = vq::runRoute(*route, server->components(), body).reply;
        // A re-index answers "started" and runs on: the verb sees it through before it exits.
        if (served && args[1] == "trigger_reindex" && reply.status == 200) served->reindexRuns->waitUntilFinished(1);
        const vq::ServerComponents& components = server->components();
        if (components.lspManager) components.lspManager->stopAll();
        if (components.semanticIndexer) components.semanticIndexer->stopWatching();
    }
    std::cout << reply.body;
    if (reply.body.empty() || reply.body.back() != '\n') std::cout << "\n";
    return reply.status == 200 ? 0 : 1;
}

const vqdev::Registrar reg{"tool", "DIR NAME ['JSON']",
                           "call tool NAME of the project at DIR with JSON arguments through the project server's "
                           "routes; prints the reply",
                           run};

}  // namespace
}  // namespace verbs_tools
