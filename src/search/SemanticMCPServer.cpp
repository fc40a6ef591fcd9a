/*
 * Answers the search and code-context tools for one project by combining the code search with the
 * indexer's symbols, trees and dependency graph. The methods that report on one file pass it
 * through checkedPath first and then look it up in the index by its relative path. Trees are
 * copied into result records recursively, under a depth limit. contextualSearch builds on search:
 * it derives a symbol name from each hit's code and uses that name to find the symbol's neighbours
 * in the graph.
 */
#include "search/SemanticMCPServer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/settings/AppSettings.h"
#include "core/system/PathContainment.h"
#include "core/system/ProjectFile.h"
#include "core/system/ProjectPath.h"
#include "core/text/Text.h"
#include "indexing/SemanticProjectIndexer.h"

namespace vq {

namespace {

// Kinds that getFileContext lists under functions. A kind not named here falls to false and stays
// out of that list.
bool isFunctionGroup(SemanticSymbolKind k) {
    using K = SemanticSymbolKind;
    switch (k) {
        case K::function:
        case K::method:
        case K::arrowFunction:
        case K::asyncFunction:
        case K::generator:
        case K::constructor:
        case K::destructor:
        case K::getter:
        case K::setter:
        case K::closure:
            return true;
        default:
            return false;
    }
}

// Classes and interfaces belong to this group too, so getFileContext reports them both in their
// own list and in types.
bool isTypeGroup(SemanticSymbolKind k) {
    using K = SemanticSymbolKind;
    switch (k) {
        case K::classDeclaration:
        case K::structDeclaration:
        case K::actorDeclaration:
        case K::interface:
        case K::protocolDeclaration:
        case K::trait:
        case K::enumDeclaration:
        case K::typeAlias:
            return true;
        default:
            return false;
    }
}

// Text after the last "." of the last path component; empty without one.
std::string pathExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

// Reduces the children to the number of direct ones; grandchildren are not included.
MCPSymbolOverviewItem overviewItem(const SymbolTreeNode& node) {
    return {node.name,
            std::string(rawValue(node.kind)),
            node.line,
            node.endLine,
            std::string(rawValue(node.visibility)),
            node.signature,
            static_cast<std::int64_t>(node.children.size())};
}

// Lists a node before its children, down to depth levels below the root. With depth 1, the root at
// level 0 adds its children, and these, at level 1, add none.
void appendPreOrder(const SymbolTreeNode& node, std::int64_t level, std::int64_t depth,
                    std::vector<MCPSymbolOverviewItem>& out) {
    out.push_back(overviewItem(node));
    if (level < depth)
        for (const auto& child : node.children) appendPreOrder(child, level + 1, depth, out);
}

// Symbol name a search hit stands for, read from its code.
std::string symbolNameOfHit(const MCPSearchResult& hit) {
    std::string name;
    // Takes the last blank-separated word before the first parenthesis: "func load(path: String)"
    // gives load.
    if (hit.type != "unknown") {
        const std::string head = hit.code.substr(0, hit.code.find('('));
        const std::size_t lastBlank = head.rfind(' ');
        name = lastBlank == std::string::npos ? head : head.substr(lastBlank + 1);
    }
    if (!name.empty()) return name;
    // Used for the type "unknown" or when the text before the parenthesis ends in a blank: the
    // second word of the first line, cut at its parenthesis. "struct Point {" gives Point; a line
    // of one word gives an empty name.
    const std::string firstLine = hit.code.substr(0, hit.code.find('\n'));
    std::vector<std::string> pieces;
    std::string current;
    for (char c : firstLine) {
        if (c == ' ' || c == '\t') {
            if (!current.empty()) pieces.push_back(std::move(current));
            // Needed after the move as well, since a moved-from string has unspecified contents.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    if (pieces.size() < 2) return {};
    return pieces[1].substr(0, pieces[1].find('('));
}

}  // namespace

ProjectIndexInfo StaticProjectInfoProvider::indexStatus() const {
    // Loaded on each call and not cached, so counts saved since the last call are seen.
    const AppSettings settings = AppSettings::load();
    for (const auto& p : settings.projects) {
        if (p.path != projectPath_) continue;
        // One chunk is enough for "ready". A project not found in the settings falls through to
        // "idle" with zero counts.
        return {p.chunkCount > 0 ? "ready" : "idle", p.chunkCount, p.fileCount, p.lastIndexed};
    }
    return {"idle", 0, 0, std::nullopt};
}

// embedding and store are copied into members first and moved into codeSearch_ last. infoProvider_
// and codeSearch_ read the member projectPath_, because the parameter has been moved from by then.
// Members initialise in declaration order, so embedding_, store_ and projectPath_ must be declared
// before those two. A null infoProvider is replaced by one that reads the app settings.
SemanticMCPServer::SemanticMCPServer(std::shared_ptr<EmbeddingServiceProtocol> embedding,
                                     std::shared_ptr<VectorStoreProtocol> store,
                                     std::shared_ptr<SemanticProjectIndexer> indexer, std::string projectPath,
                                     std::shared_ptr<const ProjectInfoProvider> infoProvider, SynonymManager& synonyms,
                                     SearchFeedbackTracker& feedback)
    : embedding_(embedding),
      store_(store),
      indexer_(std::move(indexer)),
      projectPath_(std::move(projectPath)),
      infoProvider_(infoProvider ? std::move(infoProvider)
                                 : std::make_shared<const StaticProjectInfoProvider>(projectPath_)),
      codeSearch_(std::move(embedding), std::move(store), projectPath_, synonyms, feedback) {}

std::vector<MCPSearchResult> SemanticMCPServer::search(const std::string& query, std::int64_t topK,
                                                       const std::optional<std::vector<std::string>>& kinds,
                                                       const std::optional<std::string>& language,
                                                       float threshold) const {
    return codeSearch_.search(query, topK, kinds, language, threshold);
}

MCPIndexStatus SemanticMCPServer::getIndexStatus() const {
    const ProjectIndexInfo info = infoProvider_->indexStatus();
    MCPIndexStatus status;
    status.status = info.status;
    status.chunks_count = info.chunkCount;
    // Without a date the text is "never", so last_updated cannot always be parsed as a date. The
    // two document counts are not set here and keep their default of 0.
    status.last_updated = info.lastIndexed ? encodeISO8601Date(*info.lastIndexed) : "never";
    status.indexed_files = info.fileCount;
    return status;
}

// A path that does not resolve and one that does not exist give the same error, which names the
// path as the caller wrote it.
std::string SemanticMCPServer::checkedPath(const std::string& filePath) const {
    const ProjectPath project(projectPath_);
    std::error_code ec;
    // This form of exists reports trouble through ec instead of throwing, and such trouble counts
    // as not found.
    if (!project.resolve(filePath) || !std::filesystem::exists(project.join(filePath), ec) || ec)
        throw MCPError::fileNotFound(filePath);
    return project.join(filePath);
}

// A maxDepth of -1 copies the whole tree. Otherwise children are copied while currentDepth is
// below it: 0 keeps the node alone, 1 adds its children with empty lists of their own. A node cut
// off this way looks the same as a leaf.
MCPTreeNodeResult SemanticMCPServer::makeTreeNodeResult(const SymbolTreeNode& node, std::int64_t maxDepth,
                                                        std::int64_t currentDepth) {
    MCPTreeNodeResult r;
    if (maxDepth == -1 || currentDepth < maxDepth)
        for (const auto& child : node.children)
            r.children.push_back(makeTreeNodeResult(child, maxDepth, currentDepth + 1));
    r.name = node.name;
    r.kind = std::string(rawValue(node.kind));
    r.line = node.line;
    r.end_line = node.endLine;
    r.visibility = std::string(rawValue(node.visibility));
    r.signature = node.signature;
    return r;
}

MCPSymbolTreeResult SemanticMCPServer::getSymbolTree(const std::string& filePath, std::int64_t depth) const {
    // Called only for its exception; the indexer is asked with the path as given.
    checkedPath(filePath);
    MCPSymbolTreeResult result{filePath, {}};
    for (const auto& root : indexer_->symbolTree(filePath))
        result.symbols.push_back(makeTreeNodeResult(root, depth, 0));
    return result;
}

std::vector<MCPReferenceResult> SemanticMCPServer::findReferences(const std::string& symbolName,
                                                                  const std::optional<std::string>& file) const {
    // No existence check: the file only narrows the search, and the indexer reads nothing outside
    // the project, so a file it does not hold simply gives no references.
    std::vector<MCPReferenceResult> out;
    for (const auto& ref : indexer_->findReferences(symbolName, file))
        out.push_back({ref.file, ref.line, ref.column, ref.context, std::string(rawValue(ref.kind))});
    return out;
}

MCPSymbolsOverviewResult SemanticMCPServer::getSymbolsOverview(const std::string& relativePath,
                                                               std::int64_t depth) const {
    const std::string joined = checkedPath(relativePath);
    const auto roots = indexer_->symbolTree(relativePath);
    MCPSymbolsOverviewResult result;
    result.file = relativePath;
    for (const auto& root : roots) {
        // Unlike in getSymbolTree, -1 does not mean unlimited: zero and below list only the roots.
        if (depth <= 0)
            result.symbols.push_back(overviewItem(root));
        else
            appendPreOrder(root, 0, depth, result.symbols);
    }
    // Counts the items listed, so the number grows with depth.
    result.total_count = static_cast<std::int64_t>(result.symbols.size());
    // The extension holds only until the first indexed symbol of this file supplies the language.
    result.language = pathExtension(joined);
    for (const auto& s : indexer_->indexedSymbols())
        if (s.fileRelativePath == relativePath) {
            result.language = std::string(rawValue(s.language));
            break;
        }
    return result;
}

MCPEnhancedFileContext SemanticMCPServer::getFileContext(const std::string& filePath) const {
    const std::string joined = checkedPath(filePath);
    std::error_code ec;
    // Tested before reading so that a folder gets its own message.
    if (std::filesystem::is_directory(joined, ec))
        throw std::runtime_error("Could not read file (it is a folder): " + filePath);
    // Read from the resolved path as a regular file only: a FIFO would block this thread for good.
    const auto resolved = ProjectPath(projectPath_).resolve(filePath);
    if (!resolved) throw std::runtime_error("Could not read file: " + filePath);
    ProjectFileRead read = readProjectFile(*resolved);
    if (!read) throw std::runtime_error("Could not read file: " + filePath);
    std::string text = std::move(read.bytes);
    // Checked before the text enters a JSON record, because the JSON library's dump throws on
    // invalid UTF-8 by default. The local variable does not hide the namespace, as lookup before
    // :: ignores variables.
    if (!text::isValidUtf8(text)) throw std::runtime_error("Could not read file as UTF-8 text: " + filePath);

    MCPEnhancedFileContext context;
    context.full_content = std::move(text);
    for (const auto& root : indexer_->symbolTree(filePath))
        context.symbol_tree.push_back(makeTreeNodeResult(root, -1, 0));
    std::optional<ProgrammingLanguage> language;
    for (const auto& s : indexer_->indexedSymbols()) {
        // Compared as exact text, so names are found only when filePath is spelled as the index
        // spells it.
        if (s.fileRelativePath != filePath) continue;
        if (!language) language = s.language;
        // Names are added once per symbol, so overloads appear repeatedly.
        if (isFunctionGroup(s.symbolKind)) context.functions.push_back(s.symbolName);
        if (s.symbolKind == SemanticSymbolKind::classDeclaration) context.classes.push_back(s.symbolName);
        if (s.symbolKind == SemanticSymbolKind::interface) context.interfaces.push_back(s.symbolName);
        if (isTypeGroup(s.symbolKind)) context.types.push_back(s.symbolName);
    }
    // A file without indexed symbols reports the unknown language here, not its extension as in
    // getSymbolsOverview.
    context.language = std::string(rawValue(language.value_or(ProgrammingLanguage::unknown)));
    return context;
}

MCPContextualSearchResult SemanticMCPServer::makeContextualResult(const MCPSearchResult& hit,
                                                                  const DependencyGraph& graph) {
    // Callers, callees and supertypes all depend on this derived name; imports are looked up by
    // file instead.
    const std::string name = symbolNameOfHit(hit);
    MCPContextualSearchResult r{hit.file, hit.line, hit.code, hit.type, hit.score, {}, {}, {}, {}};
    for (const auto& e : graph.callersOf(name)) {
        if (r.callers.size() >= 5) break;
        r.callers.push_back({e.sourceSymbolName, e.sourceFile, e.line, "calls"});
    }
    for (const auto& e : graph.outgoingEdges(name)) {
        // Skipped before the limit is tested, so edges of other kinds do not use up the five
        // places.
        if (e.kind != DependencyEdgeKind::calls) continue;
        if (r.callees.size() >= 5) break;
        // A target without a known file is reported under the file that holds the call.
        r.callees.push_back({e.targetName, e.targetFile.value_or(e.sourceFile), e.line, std::string(rawValue(e.kind))});
    }
    for (const auto& e : graph.importsOfFile(hit.file)) {
        if (r.imports.size() >= 10) break;
        r.imports.push_back({e.targetName, e.sourceFile, e.line, "imports"});
    }
    // No limit applies to supertypes, unlike the three lists above.
    for (const auto& e : graph.supertypesOf(name))
        r.supertypes.push_back(
            {e.targetName, e.targetFile.value_or(e.sourceFile), e.line, std::string(rawValue(e.kind))});
    return r;
}

std::vector<MCPContextualSearchResult> SemanticMCPServer::contextualSearch(const std::string& query, std::int64_t topK,
                                                                           float threshold) const {
    const auto hits = search(query, topK, std::nullopt, std::nullopt, threshold);
    // Fetched once after the search, so all hits are answered from the same graph, and the results
    // keep the order of the hits.
    const DependencyGraph graph = indexer_->dependencyGraph();
    std::vector<MCPContextualSearchResult> out;
    for (const auto& hit : hits) out.push_back(makeContextualResult(hit, graph));
    return out;
}

}  // namespace vq
