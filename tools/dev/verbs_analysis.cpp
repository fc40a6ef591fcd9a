// Source analysis verbs: the file scan, the parser, dependency edges and chunking, driven from a
// shell on real folders.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "DevVerb.h"
#include "analysis/ChunkingStrategy.h"
#include "analysis/LanguageRegistry.h"
#include "analysis/SymbolTree.h"
#include "analysis/TreeSitterParser.h"
#include "core/model/Project.h"
#include "core/system/AtomicFile.h"
#include "core/text/Text.h"

namespace fs = std::filesystem;

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_analysis {
namespace {

// One line per name: a name holding a line feed would otherwise read as two files. Control
// bytes, backslashes and bytes that are not UTF-8 are written as C escapes.
std::string escapedName(std::string_view name) {
    // Names that need no escaping come back unchanged. A backslash counts as needing it, so that a
    // real backslash followed by "n" cannot be mistaken for an escaped line feed.
    if (vq::text::isValidUtf8(name) && std::none_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\';
        }))
        return std::string(name);
    std::string out;
    // Writes two lowercase hex digits, high half first: byte 0x1B gives 1 and 11, so "\x1b".
    auto hex = [&](unsigned char c) {
        static const char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    };
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7F)
            hex(c);
        else if (c < 0x80)
            out += static_cast<char>(c);
        else {
            // A whole valid UTF-8 sequence is kept; a stray byte is escaped.
            const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            // The lead byte gives the expected length and the validity check confirms it. C3 A9 is
            // kept as one character of two bytes; a lone A9 has length 1 and becomes "\xa9"; a C3
            // at the very end would run past the name and becomes "\xc3".
            if (len > 1 && i + len <= name.size() && vq::text::isValidUtf8(name.substr(i, len))) {
                out.append(name.substr(i, len));
                i += len;
                continue;
            }
            hex(c);
        }
        // Reached after every single byte; a kept sequence has already moved on by its whole
        // length.
        ++i;
    }
    return out;
}

int scan(const vqdev::Args& args) {
    vqdev::Options options;
    // A nonzero code means the usage error is already printed, so it is passed straight on.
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
    // Sorted before escaping, so the order follows the bytes of the real names and not their
    // printed form.
    std::sort(rel.begin(), rel.end());
    for (const auto& r : rel) std::cout << escapedName(r) << "\n";
    return 0;
}

// The path is given twice, as the file to read and as the name the symbols carry, so the output
// shows the path just as it was typed.
std::vector<vq::SemanticSymbol> parsed(const std::string& file) {
    return vq::assignParentSymbols(vq::TreeSitterParser().parseFile(file, file));
}

int parse(const vqdev::Args& args) {
    // No option parsing here: a single argument that begins with a dash is taken as a file name.
    if (args.size() != 1) return vqdev::usageError("parse FILE");
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& s : parsed(args[0])) out.push_back(s);
    std::cout << out.dump(2) << "\n";
    return 0;
}

int deps(const vqdev::Args& args) {
    if (args.size() != 1) return vqdev::usageError("deps FILE");
    const std::string& file = args[0];
    // The symbols have to exist first, because extractDependencies takes them along with the text.
    // The file is therefore read a second time below, and a failed read ends the verb with an
    // error.
    const auto symbols = parsed(file);
    const auto text = vq::readWholeFile(file);
    if (!text) throw std::runtime_error("cannot read " + file);
    const vq::TreeSitterParser parser;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e :
         parser.extractDependencies(*text, vq::LanguageRegistry::shared().detectLanguage(file), file, symbols)) {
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
    // Symbols are collected in file order, so sorting gives the chunker the same input order on
    // each run over an unchanged folder.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        // Symbols and edges are made with the path relative to the folder, so the output does not
        // depend on where the folder lies.
        const std::string rel = vq::LanguageRegistry::relativePath(f.string(), dir);
        const auto text = vq::readWholeFile(f);
        // An unreadable file is passed over without a message, while one that fails in analysis is
        // named on standard error. Neither stops the run or changes the exit code.
        if (!text) continue;
        vq::FileAnalysis analysis;
        try {
            analysis = parser.analyzeSource(*text, registry.detectLanguage(f), rel);
        } catch (const std::exception& e) {
            std::cerr << "velquarion-dev chunks: " << e.what() << "\n";
            continue;
        }
        auto& symbols = analysis.symbols;
        // This comes before the edges are taken, so a file without symbols adds nothing to the
        // graph either.
        if (symbols.empty()) continue;
        for (auto& e : analysis.edges) graph.edges.push_back(std::move(e));
        // Moved rather than copied; the analysis is not used again after this.
        all.insert(all.end(), std::make_move_iterator(symbols.begin()), std::make_move_iterator(symbols.end()));
    }
    // Chunking runs once, after the loop, so that it sees the symbols and edges of all the files
    // together. A folder with no symbols still reaches it, with an empty list.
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
        // Dumped without an indent, so each chunk takes one line: line feeds inside its text are
        // written as \n by the JSON escaping.
        std::cout << j.dump() << "\n";
    }
    return 0;
}

// These objects register the verbs while the program is being loaded; nothing else refers to them.
const vqdev::Registrar regScan{"scan", "DIR [--exclude GLOB]...",
                               "list the indexable source files of a folder, relative paths, sorted", scan};
const vqdev::Registrar regParse{"parse", "FILE", "print a file's symbols (parents assigned) as a JSON array", parse};
const vqdev::Registrar regDeps{"deps", "FILE", "print a file's dependency edges as a JSON array", deps};
const vqdev::Registrar regChunks{"chunks", "DIR", "print every chunk of a folder as JSON lines", chunks};

}  // namespace
}  // namespace verbs_analysis
