// Developer verbs of the search service: the replies of the search and code-context tools for a
// folder indexed with `velquarion-dev index DIR`, printed as JSON.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DevProject.h"
#include "DevVerb.h"
#include "core/settings/AppSettings.h"
#include "search/SemanticMCPServer.h"

namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;


// The search service of a registered folder, built as the project manager builds it: the same
// collection and cache folder the index verb used, the indexer restored from that cache.
struct Session {
    vqdev::DevServices services;
    std::shared_ptr<vq::SemanticMCPServer> service;
};

std::optional<Session> open(const std::string& dirArgument, bool needsEmbedding) {
    std::error_code ec;
    const fs::path dir = fs::canonical(dirArgument, ec);
    if (ec || !fs::is_directory(dir)) {
        vqdev::usageError("not a folder: " + dirArgument);
        return std::nullopt;
    }
    const vq::AppSettings settings = vq::AppSettings::load();
    std::optional<vq::Project> project;
    for (const auto& p : settings.projects)
        if (p.path == dir.string()) project = p;
    if (!project) {
        vqdev::usageError("not a registered project (index it first with: velquarion-dev index " + dir.string() + ")");
        return std::nullopt;
    }

    Session s;
    auto& manager = needsEmbedding ? vqdev::ensureEmbeddingServer(std::cerr) : vqdev::embeddingServerManager();
    vqdev::DevServicesRequest r;
    r.settings = settings;
    r.project = *project;
    s.services = vqdev::openProjectServices(r, manager);
    s.service = s.services.services.search;
    return s;
}

bool takeValue(const vqdev::Args& args, std::size_t& i, std::string& out) {
    if (i + 1 >= args.size()) return false;
    out = args[++i];
    return true;
}

std::optional<long long> integer(const std::string& text) {
    try {
        std::size_t used = 0;
        long long v = std::stoll(text, &used);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

int print(const ordered_json& j) {
    std::cout << j.dump(2) << "\n";
    return 0;
}

int searchVerb(const vqdev::Args& args) {
    static const std::string usage = "usage: search DIR QUERY [--top-k N] [--threshold T] [--kinds K,...] [--language L]";
    std::vector<std::string> positional;
    long long topK = 5;
    float threshold = 0.5f;
    std::optional<std::vector<std::string>> kinds;
    std::optional<std::string> language;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--top-k") {
            if (!takeValue(args, i, value) || !integer(value)) return vqdev::usageError(usage);
            topK = *integer(value);
        } else if (args[i] == "--threshold") {
            if (!takeValue(args, i, value)) return vqdev::usageError(usage);
            try {
                threshold = std::stof(value);
            } catch (const std::exception&) {
                return vqdev::usageError(usage);
            }
        } else if (args[i] == "--kinds") {
            if (!takeValue(args, i, value)) return vqdev::usageError(usage);
            kinds.emplace();
            std::size_t start = 0;
            while (start <= value.size()) {
                std::size_t end = value.find(',', start);
                if (end == std::string::npos) end = value.size();
                if (end > start) kinds->push_back(value.substr(start, end - start));
                start = end + 1;
            }
        } else if (args[i] == "--language") {
            if (!takeValue(args, i, value)) return vqdev::usageError(usage);
            language = value;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) return vqdev::usageError(usage);
    auto s = open(positional[0], true);
    if (!s) return 2;
    return print(ordered_json{{"results", s->service->search(positional[1], topK, kinds, language, threshold)}});
}

int treeVerb(const vqdev::Args& args) {
    static const std::string usage = "usage: tree DIR FILE [--depth N]";
    std::vector<std::string> positional;
    long long depth = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--depth") {
            if (!takeValue(args, i, value) || !integer(value)) return vqdev::usageError(usage);
            depth = *integer(value);
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) return vqdev::usageError(usage);
    auto s = open(positional[0], false);
    if (!s) return 2;
    return print(s->service->getSymbolTree(positional[1], depth));
}

int fileContextVerb(const vqdev::Args& args) {
    if (args.size() != 2) return vqdev::usageError("usage: file-context DIR FILE");
    auto s = open(args[0], false);
    if (!s) return 2;
    return print(s->service->getFileContext(args[1]));
}

int referencesVerb(const vqdev::Args& args) {
    static const std::string usage = "usage: references DIR SYMBOL [--file F]";
    std::vector<std::string> positional;
    std::optional<std::string> file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--file") {
            if (!takeValue(args, i, value)) return vqdev::usageError(usage);
            file = value;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) return vqdev::usageError(usage);
    auto s = open(positional[0], false);
    if (!s) return 2;
    return print(ordered_json{{"results", s->service->findReferences(positional[1], file)}});
}

const vqdev::Registrar searchReg{"search", "DIR QUERY [--top-k N] [--threshold T] [--kinds K,...] [--language L]",
                                 "the search_codebase reply for a folder indexed with the index verb", searchVerb};
const vqdev::Registrar treeReg{"tree", "DIR FILE [--depth N]", "the get_symbol_tree reply for a file of an indexed folder",
                               treeVerb};
const vqdev::Registrar fileContextReg{"file-context", "DIR FILE",
                                      "the get_file_context reply for a file of an indexed folder", fileContextVerb};
const vqdev::Registrar referencesReg{"references", "DIR SYMBOL [--file F]",
                                     "the find_references reply for a symbol of an indexed folder", referencesVerb};

}  // namespace
