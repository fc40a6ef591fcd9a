// velquarion-dev tool DIR NAME 'JSON'
// Calls one tool of the project at DIR with JSON arguments through the same entry point the
// project's HTTP routes use, and prints the result record (only it) on standard output, or
// {"error": ...} with exit status 1. A folder registered and indexed with `velquarion-dev index`
// also gets symbol editing and the language-server tools over its restored index.

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "DevProject.h"
#include "DevVerb.h"
#include "core/settings/AppSettings.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "indexing/SemanticProjectIndexer.h"
#include "lsp/LspServerManager.h"
#include "tools/ToolComponents.h"
#include "vectorstore/VectorStore.h"

namespace {

namespace fs = std::filesystem;

// The indexer of a registered folder, restored from the cache the index verb left; the
// embedding server is not started here, so edits re-index only when it already runs.
std::shared_ptr<vq::SemanticProjectIndexer> restoredIndexer(const fs::path& dir) {
    const vq::AppSettings settings = vq::AppSettings::load();
    for (const auto& p : settings.projects) {
        if (p.path != dir.string()) continue;
        const std::string branch = vqdev::indexBranchName(dir);
        auto embedding = std::make_shared<vq::LocalLlamaEmbedding>(vq::LlamaServerManager::shared(), 12, 2);
        auto store = std::make_shared<vq::VectorStore>(settings.qdrantHost, p.collectionName + "_" + branch);
        vq::SemanticProjectIndexer::Options o;
        o.projectId = p.id.string() + "_" + branch;
        o.projectPath = dir.string();
        o.excludePatterns = p.excludePatterns;
        return vq::SemanticProjectIndexer::create(embedding, store, o);
    }
    return nullptr;
}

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
    vq::ToolContext context;
    context.projectPath = dir.string();
    context.indexer = restoredIndexer(dir);
    if (context.indexer) context.lspManager = std::make_shared<vq::LSPServerManager>(dir.string());
    int status = 0;
    {
        vq::ToolComponents tools(context);
        try {
            std::cout << tools.call(args[1], json).dump(2) << "\n";
        } catch (const std::exception& e) {
            std::cout << nlohmann::ordered_json{{"error", e.what()}}.dump(2) << "\n";
            status = 1;
        }
    }
    if (context.lspManager) context.lspManager->stopAll();
    return status;
}

const vqdev::Registrar reg{"tool", "DIR NAME ['JSON']",
                           "call tool NAME of the project at DIR with JSON arguments; prints the result record", run};

}  // namespace
