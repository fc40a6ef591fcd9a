// velquarion-dev lsp definition|hover|references DIR FILE LINE COLUMN
// velquarion-dev lsp status DIR
// Drives the language-server manager of one project folder from a shell and prints JSON.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "DevVerb.h"
#include "core/model/SemanticSymbol.h"
#include "lsp/LspCatalogue.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspServerManager.h"

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_lsp {
namespace {

namespace fs = std::filesystem;
using vq::Json;

// A checkout's own npm tree (typescript-language-server, pyright) serves as installed servers.
void addLocalNodeModules() {
    // VQ_NODE_MODULES wins over a node_modules folder in the current directory. If it names a
    // folder without .bin, PATH stays as it is and the local folder is not tried instead.
    std::string dir;
    if (const char* env = std::getenv("VQ_NODE_MODULES"); env && *env) {
        dir = env;
    } else if (fs::exists("node_modules/.bin")) {
        dir = fs::absolute("node_modules").string();
    }
    if (dir.empty() || !fs::exists(fs::path(dir) / ".bin")) return;
    const char* path = std::getenv("PATH");
    // The folder goes in front so that its servers are found before installed ones. With PATH
    // unset, "/w/node_modules" gives "/w/node_modules/.bin:/usr/bin:/bin".
    std::string value = (fs::path(dir) / ".bin").string() + ":" + (path ? path : "/usr/bin:/bin");
    ::setenv("PATH", value.c_str(), 1);
}

Json locationJson(const vq::LSPLocation& loc, const std::string& project) {
    return Json{{"uri", loc.uri}, {"file", loc.relativePath(project)}, {"range", vq::toJson(loc.range)}};
}

// Answers definition, hover and references. args still starts with the subcommand, hence five
// entries, and run() lets just these three names through, so the last branch below means
// references.
int position(const vqdev::Args& args) {
    if (args.size() != 5) return vqdev::usageError("lsp " + args[0] + " DIR FILE LINE COLUMN");
    const std::string project = fs::canonical(args[1]).string();
    std::string file = args[2];
    // An absolute FILE is made relative to the canonical project: "/w/app/src/a.ts" in "/w/app"
    // becomes "src/a.ts". weakly_canonical also accepts a path whose last parts do not exist. A
    // relative FILE is kept as typed, so it counts from DIR and not from the current directory.
    if (fs::path(file).is_absolute()) file = fs::relative(fs::weakly_canonical(file), project).string();
    long line = 0, column = 0;
    if (!vqdev::parseInteger(args[3], line) || !vqdev::parseInteger(args[4], column)) {
        return vqdev::usageError("LINE and COLUMN must be integers");
    }
    vq::LSPServerManager manager(project);
    // Stays null when hover finds nothing, so "null" is printed; the other two commands print an
    // empty array instead.
    Json out;
    if (args[0] == "definition") {
        out = Json::array();
        for (const auto& loc : manager.definition(file, line, column)) out.push_back(locationJson(loc, project));
    } else if (args[0] == "hover") {
        auto h = manager.hover(file, line, column);
        if (h) {
            out = Json{{"kind", h->contents.kind}, {"value", h->contents.value}};
            if (h->range) out["range"] = vq::toJson(*h->range);
        }
    } else {
        // References are asked for after the workspace has been indexed for the file's language;
        // definition and hover skip that step.
        manager.indexWorkspace(vq::languageForFile(file));
        auto refs = manager.references(file, line, column, true);
        out = Json::array();
        if (refs) {
            for (const auto& loc : *refs) out.push_back(locationJson(loc, project));
        }
    }
    // The results are already copied into out, so the servers can be stopped before printing.
    manager.stopAll();
    std::cout << out.dump(2) << "\n";
    return 0;
}

// Gives one entry per server definition of the catalogue. installCommand, executable and arguments
// are left out, not set to null, when the manager has no value for them, so readers must test for
// the keys.
int status(const vqdev::Args& args) {
    if (args.size() != 2) return vqdev::usageError("lsp status DIR");
    const std::string project = fs::canonical(args[1]).string();
    vq::LSPServerManager manager(project);
    Json languages = Json::array();
    for (const auto& def : vq::lspServerDefinitions({})) {
        auto st = manager.languageStatus(def.language);
        Json j{{"language", std::string(vq::rawValue(st.language))},
               {"serverName", st.serverName},
               {"isInstalled", st.isInstalled},
               {"isConnected", st.isConnected}};
        if (st.installCommand) j["installCommand"] = *st.installCommand;
        if (auto cfg = manager.serverConfiguration(def.language)) {
            j["executable"] = cfg->executable;
            j["arguments"] = cfg->arguments;
        }
        languages.push_back(j);
    }
    Json details = Json::object();
    for (const auto& [name, text] : manager.statusDetails()) details[name] = text;
    std::cout << Json{{"statusDetails", details}, {"languages", languages}}.dump(2) << "\n";
    return 0;
}

int run(const vqdev::Args& args) {
    if (args.empty()) return vqdev::usageError("lsp definition|hover|references|status ...");
    // Must come before either command builds its manager, so that the manager works with the
    // extended PATH.
    addLocalNodeModules();
    if (args[0] == "definition" || args[0] == "hover" || args[0] == "references") return position(args);
    if (args[0] == "status") return status(args);
    return vqdev::usageError("unknown lsp command '" + args[0] + "'");
}

const vqdev::Registrar reg{
    "lsp", "definition|hover|references DIR FILE LINE COLUMN | status DIR",
    "ask the project's language server (1-based line and column) or show every language's server status", run};

}  // namespace
}  // namespace verbs_lsp
