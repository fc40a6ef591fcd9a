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
#include "base/CommandLine.h"
#include "core/settings/AppSettings.h"
#include "search/SemanticMCPServer.h"

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_search {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

// The search service of a registered folder, built as the project manager builds it: the same
// collection and cache folder the index verb used, the indexer restored from that cache.
struct Session {
    vqdev::DevServices services;
    // A second shared pointer to the search service inside services, kept for short access by the
    // verbs.
    std::shared_ptr<vq::SemanticMCPServer> service;
};

// Reports its own failures through usageError and drops that result, so a caller that gets none
// returns 2 without printing more.
std::optional<Session> open(const std::string& dirArgument, bool needsEmbedding) {
    std::error_code ec;
    // Resolved as the index verb resolves it, because the lookup below compares path text: a link
    // to the folder or a relative path still finds the project.
    const fs::path dir = fs::canonical(dirArgument, ec);
    if (ec || !fs::is_directory(dir)) {
        vqdev::usageError("not a folder: " + dirArgument);
        return std::nullopt;
    }
    const vq::AppSettings settings = vq::AppSettings::load();
    std::optional<vq::Project> project;
    for (const auto& p : settings.projects)
        if (p.path == dir.string()) project = p;
    // Unlike the index verb, this one does not register a missing folder; it tells the user to
    // index it first.
    if (!project) {
        vqdev::usageError("not a registered project (index it first with: velquarion-dev index " + dir.string() + ")");
        return std::nullopt;
    }

    Session s;
    // Only the search verb passes true, as its query has to be embedded. The others take the
    // manager without making sure that a server runs, so they need not wait for one to start.
    auto& manager = needsEmbedding ? vqdev::ensureEmbeddingServer(std::cerr) : vqdev::embeddingServerManager();
    // The concurrency and batch size that the index verb sets are left at their defaults, since
    // nothing is indexed here.
    vqdev::DevServicesRequest r;
    r.settings = settings;
    r.project = *project;
    s.services = vqdev::openProjectServices(r, manager);
    s.service = s.services.services.search;
    return s;
}

// The verb's options, with its words (and anything it does not know) as positional arguments;
// none when an option lacks its value.
std::optional<vq::cli::ParsedCommandLine> parseVerb(const vqdev::Args& args, const std::vector<std::string>& valued) {
    vq::cli::CommandLine line("velquarion-dev VERB");
    for (const std::string& name : valued) line.value({name}, "VALUE", {});
    // Unknown options become positional words, and the callers' count of two then catches them:
    // "search DIR QUERY --topk 3" yields four words and ends in the usage text.
    line.rules({vq::cli::Rules::Unknown::positional, true, false});
    try {
        return line.parse(args);
    } catch (const vq::cli::CommandLineError&) {
        return std::nullopt;
    }
}

int print(const ordered_json& j) {
    std::cout << j.dump(2) << "\n";
    return 0;
}

// All options are checked before open(), so a mistyped number fails at once and does not first
// start an embedding server.
int searchVerb(const vqdev::Args& args) {
    static const std::string usage =
        "usage: search DIR QUERY [--top-k N] [--threshold T] [--kinds K,...] [--language L]";
    const auto parsed = parseVerb(args, {"--top-k", "--threshold", "--kinds", "--language"});
    if (!parsed || parsed->positional().size() != 2) return vqdev::usageError(usage);
    long long topK = 5;
    float threshold = 0.5f;
    std::optional<std::vector<std::string>> kinds;
    // When the option is repeated, each value must be a number and the last one counts.
    for (const std::string& value : parsed->values("--top-k")) {
        const auto number = vq::cli::readInteger(value);
        if (!number) return vqdev::usageError(usage);
        topK = *number;
    }
    for (const std::string& value : parsed->values("--threshold")) {
        try {
            // stof throws both for text that does not start with a number and for one out of
            // range; either ends in the usage text.
            threshold = std::stof(value);
        } catch (const std::exception&) {
            return vqdev::usageError(usage);
        }
    }
    // Without --kinds the optional stays empty, which is not the same as an empty list: "--kinds
    // ," passes a list with no entries.
    if (const auto value = parsed->value("--kinds")) {
        kinds.emplace();
        std::size_t start = 0;
        // Splits at commas and skips empty parts. For "class,,method" start and end run through 0
        // and 5 (class), 6 and 6 (skipped), 7 and 13 (method); start is then 14, past the size of
        // 13, and the loop ends. Because end + 1 goes past the size after the last part, the loop
        // cannot repeat it.
        while (start <= value->size()) {
            std::size_t end = value->find(',', start);
            if (end == std::string::npos) end = value->size();
            if (end > start) kinds->push_back(value->substr(start, end - start));
            start = end + 1;
        }
    }
    const std::optional<std::string> language = parsed->value("--language");
    const auto& positional = parsed->positional();
    auto s = open(positional[0], true);
    if (!s) return 2;
    return print(ordered_json{{"results", s->service->search(positional[1], topK, kinds, language, threshold)}});
}

// Needs no embedding server, as the file is named directly and no query text is compared.
int treeVerb(const vqdev::Args& args) {
    static const std::string usage = "usage: tree DIR FILE [--depth N]";
    const auto parsed = parseVerb(args, {"--depth"});
    if (!parsed || parsed->positional().size() != 2) return vqdev::usageError(usage);
    // Passed on unchanged when --depth is not given.
    long long depth = -1;
    for (const std::string& value : parsed->values("--depth")) {
        const auto number = vq::cli::readInteger(value);
        if (!number) return vqdev::usageError(usage);
        depth = *number;
    }
    auto s = open(parsed->positional()[0], false);
    if (!s) return 2;
    return print(s->service->getSymbolTree(parsed->positional()[1], depth));
}

// Has no options, so the raw arguments are counted without parseVerb; a stray option makes the
// count wrong and gives the usage text.
int fileContextVerb(const vqdev::Args& args) {
    if (args.size() != 2) return vqdev::usageError("usage: file-context DIR FILE");
    auto s = open(args[0], false);
    if (!s) return 2;
    return print(s->service->getFileContext(args[1]));
}

int referencesVerb(const vqdev::Args& args) {
    const auto parsed = parseVerb(args, {"--file"});
    if (!parsed || parsed->positional().size() != 2)
        return vqdev::usageError("usage: references DIR SYMBOL [--file F]");
    auto s = open(parsed->positional()[0], false);
    if (!s) return 2;
    // A missing --file is handed on as an empty optional. The reply is wrapped under "results" as
    // in searchVerb, while the tree and file-context replies are printed as they come.
    return print(
        ordered_json{{"results", s->service->findReferences(parsed->positional()[1], parsed->value("--file"))}});
}

// The options shown here must match both the usage text and the list given to parseVerb: a name
// missing from that list would be taken as a positional word.
const vqdev::Registrar searchReg{"search", "DIR QUERY [--top-k N] [--threshold T] [--kinds K,...] [--language L]",
                                 "the search_codebase reply for a folder indexed with the index verb", searchVerb};
const vqdev::Registrar treeReg{"tree", "DIR FILE [--depth N]",
                               "the get_symbol_tree reply for a file of an indexed folder", treeVerb};
const vqdev::Registrar fileContextReg{"file-context", "DIR FILE",
                                      "the get_file_context reply for a file of an indexed folder", fileContextVerb};
const vqdev::Registrar referencesReg{"references", "DIR SYMBOL [--file F]",
                                     "the find_references reply for a symbol of an indexed folder", referencesVerb};

}  // namespace
}  // namespace verbs_search
