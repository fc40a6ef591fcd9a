// Source analysis verbs: the file scan, the parser, dependency edges and chunking, driven from a
// shell on real folders.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DevVerb.h"
#include "analysis/ChunkingStrategy.h"
#include "analysis/LanguageRegistry.h"
#include "analysis/SymbolTree.h"
#include "analysis/TreeSitterParser.h"
#include "core/system/AtomicFile.h"
#include "core/model/Project.h"

namespace fs = std::filesystem;

namespace {

int scan(const vqdev::Args& args) {
    vqdev::Options options;
    if (int rc = vqdev::parseOptions(args, {{"--exclude", "a glob"}}, {}, options)) return rc;
    if (options.positional.size() > 1) return vqdev::usageError("scan takes one folder");
    if (options.positional.empty()) return vqdev::usageError("scan DIR [--exclude GLOB]...");
    const std::string& dir = options.positional[0];
    const auto& globs = options.valuesOf("--exclude");
    const auto& registry = vq::LanguageRegistry::shared();
    std::vector<std::string> rel;
    for (const auto& f : registry.scanProjectFiles(dir, std::nullopt, globs)) {
        rel.push_back(vq::LanguageRegistry::relativePath(f.string(), dir));
    }
    std::sort(rel.begin(), rel.end());
    for (const auto& r : rel) std::cout << r << "\n";
    return 0;
}

std::vector<vq::SemanticSymbol> parsed(const std::string& file) {
    return vq::assignParentSymbols(vq::TreeSitterParser().parseFile(file, file));
}

int parse(const vqdev::Args& args) {
    if (args.size() != 1) return vqdev::usageError("parse FILE");
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& s : parsed(args[0])) out.push_back(s);
    std::cout << out.dump(2) << "\n";
    return 0;
}

int deps(const vqdev::Args& args) {
    if (args.size() != 1) return vqdev::usageError("deps FILE");
    const std::string& file = args[0];
    const auto symbols = parsed(file);
    const auto text = vq::readWholeFile(file);
    if (!text) throw std::runtime_error("cannot read " + file);
    const vq::TreeSitterParser parser;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : parser.extractDependencies(*text, vq::LanguageRegistry::shared().detectLanguage(file), file, symbols)) {
        out.push_back(e);
    }
    std::cout << out.dump(2) << "\n";
    return 0;
}

int chunks(const vqdev::Args& args) {
    if (args.size() != 1) return vqdev::usageError("chunks DIR");
    const std::string dir = args[0];
    const auto& registry = vq::LanguageRegistry::shared();
    const vq::TreeSitterParser parser;
    std::vector<vq::SemanticSymbol> all;
    vq::DependencyGraph graph;
    // A project made from this folder would carry the default exclude patterns.
    auto files = registry.scanProjectFiles(dir, std::nullopt, vq::defaultExcludePatterns());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        const std::string rel = vq::LanguageRegistry::relativePath(f.string(), dir);
        const auto text = vq::readWholeFile(f);
        if (!text) continue;
        vq::FileAnalysis analysis;
        try {
            analysis = parser.analyzeSource(*text, registry.detectLanguage(f), rel);
        } catch (const std::exception& e) {
            std::cerr << "velquarion-dev chunks: " << e.what() << "\n";
            continue;
        }
        auto& symbols = analysis.symbols;
        if (symbols.empty()) continue;
        for (auto& e : analysis.edges) graph.edges.push_back(std::move(e));
        all.insert(all.end(), std::make_move_iterator(symbols.begin()), std::make_move_iterator(symbols.end()));
    }
    for (const auto& c : vq::ChunkingStrategy().chunk(all, true, &graph)) {
        nlohmann::ordered_json j;
        j["id"] = c.id();
        j["file"] = c.fileRelativePath();
        j["symbolName"] = c.sourceSymbolName();
        j["startLine"] = c.startLine();
        j["endLine"] = c.endLine();
        j["chunkIndex"] = c.chunkIndex();
        j["totalChunks"] = c.totalChunks();
        j["tokenCount"] = c.tokenCount();
        j["text"] = c.embeddingText();
        std::cout << j.dump() << "\n";
    }
    return 0;
}

const vqdev::Registrar regScan{"scan", "DIR [--exclude GLOB]...",
                               "list the indexable source files of a folder, relative paths, sorted", scan};
const vqdev::Registrar regParse{"parse", "FILE", "print a file's symbols (parents assigned) as a JSON array", parse};
const vqdev::Registrar regDeps{"deps", "FILE", "print a file's dependency edges as a JSON array", deps};
const vqdev::Registrar regChunks{"chunks", "DIR", "print every chunk of a folder as JSON lines", chunks};

}  // namespace
