/*
 * Answers questions about definitions, types and references from two sources: a language server,
 * when one is installed for the file's language, and the project's symbol index. Definition and
 * type lookups ask the server first and turn to the index when it finds nothing or throws; a
 * reference lookup merges both. findReferencingSymbols builds on enhancedFindReferences and then
 * places each reference inside its enclosing symbol. A server request that throws is caught, and
 * the answer is completed without it. Lines and columns in results count from 1, so the protocol's
 * zero-based positions are shifted on the way.
 */
#include "tools/LspTools.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "analysis/SymbolTree.h"
#include "base/Log.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"
#include "indexing/SemanticProjectIndexer.h"
#include "lsp/LspCatalogue.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspError.h"
#include "lsp/LspProtocol.h"
#include "lsp/LspServerManager.h"
#include "tools/Regex.h"
#include "tools/ToolRequest.h"
#include "tools/ToolText.h"

namespace vq {

namespace {

constexpr std::size_t kFallbackDefinitions = 5;
constexpr std::size_t kPreviewCharacters = 200;

void logFailure(const std::string& line) { logWarning("MCPLSPTools", line); }

std::string trimmedText(std::string_view s) { return std::string(text::trimWhitespaceAndNewlines(s)); }

// The kinds that may supply the leading part of a name path in findReferencingSymbols. Functions
// are not among them, so a function nested in another is not prefixed with the outer one's name.
bool isContainer(SemanticSymbolKind k) {
    using K = SemanticSymbolKind;
    return k == K::classDeclaration || k == K::structDeclaration || k == K::actorDeclaration ||
           k == K::extensionDeclaration || k == K::enumDeclaration || k == K::protocolDeclaration;
}

const std::string kMissingPosition = "Missing required parameters: file, line, column";

// Whether a go.mod lies in the file's folder or any folder above it up to the project's own.
bool hasGoModule(const ProjectPath& project, const std::string& relativeFile) {
    // For "src/api/main.go" the loop tries src/api/go.mod, then src/go.mod, then go.mod. A level
    // whose path does not resolve is skipped and the climb goes on.
    std::filesystem::path folder = std::filesystem::path(relativeFile).parent_path();
    for (;;) {
        if (const auto found = project.resolve((folder / "go.mod").string())) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(*found, ec)) return true;
        }
        // An empty folder is the project's own, already tried above. The second test ends the
        // climb for an absolute path: the parent of "/" is "/" itself, so without it the loop
        // would not stop.
        if (folder.empty() || folder == folder.parent_path()) return false;
        folder = folder.parent_path();
    }
}

// Why a language server that is installed gave no answer, for the log: the server's own words
// and, where the cause is known, what to change. The answer itself stays one of the fixed texts,
// the same whether the server is missing, failed or found nothing, so an agent reads one outcome.
std::string serverFailureNote(LSPServerManager& lsp, const ProjectPath& project, ProgrammingLanguage language,
                              const std::string& relativeFile, const std::exception& e) {
    std::string note;
    // Only a serverError carries the server's own words in detail(); every other exception is
    // described by what(). The Go hint further down is added whatever the error was, as long as no
    // go.mod is found.
    if (const auto* lspError = dynamic_cast<const LSPError*>(&e);
        lspError && lspError->kind() == LSPError::Kind::serverError)
        note = lsp.languageStatus(language).serverName + " answered: " + lspError->detail();
    else
        note = e.what();
    if (language == ProgrammingLanguage::go && !hasGoModule(project, relativeFile))
        note += ". " + relativeFile +
                " is in no Go module: add a go.mod at the project root (go mod init <module path>) "
                "so gopls can load its packages";
    return note;
}

}  // namespace

FindDefinitionRequest FindDefinitionRequest::fromJson(const nlohmann::json& args) {
    FindDefinitionRequest r;
    r.file = toolargs::reqString(args, "file", kMissingPosition);
    r.line = toolargs::reqInt(args, "line", kMissingPosition);
    r.column = toolargs::reqInt(args, "column", kMissingPosition);
    r.symbol_name = toolargs::optString(args, "symbol_name");
    return r;
}

TypeInfoRequest TypeInfoRequest::fromJson(const nlohmann::json& args) {
    return {toolargs::reqString(args, "file", kMissingPosition), toolargs::reqInt(args, "line", kMissingPosition),
            toolargs::reqInt(args, "column", kMissingPosition)};
}

EnhancedReferencesRequest EnhancedReferencesRequest::fromJson(const nlohmann::json& args) {
    EnhancedReferencesRequest r;
    r.symbol_name = toolargs::reqString(args, "symbol_name", "Missing required parameter: symbol_name");
    r.file = toolargs::optString(args, "file");
    // File, line and column are optional one by one, but enhancedFindReferences asks the server
    // only when all three are present. Otherwise the symbol name alone drives the search.
    r.line = toolargs::optInt(args, "line");
    r.column = toolargs::optInt(args, "column");
    r.include_declaration = toolargs::optBool(args, "include_declaration").value_or(true);
    return r;
}

ReferencingSymbolsRequest ReferencingSymbolsRequest::fromJson(const nlohmann::json& args) {
    const std::string missing = "Missing required parameters: name_path, relative_path";
    ReferencingSymbolsRequest r;
    r.name_path = toolargs::reqString(args, "name_path", missing);
    r.relative_path = toolargs::reqString(args, "relative_path", missing);
    r.include_info = toolargs::optBool(args, "include_info").value_or(true);
    r.max_results = toolargs::optInt(args, "max_results").value_or(50);
    return r;
}

// lspManager may be null: the methods test it and then work from the index alone. The indexer is
// dereferenced without a test by the lookups, so it must not be null.
MCPLSPTools::MCPLSPTools(std::string projectPath, std::shared_ptr<LSPServerManager> lspManager,
                         std::shared_ptr<SemanticProjectIndexer> indexer)
    : project_(projectPath), lsp_(std::move(lspManager)), indexer_(std::move(indexer)) {}

std::optional<std::string> MCPLSPTools::lineText(const std::string& relativeFile, std::int64_t line,
                                                 std::int64_t contextLines) const {
    const auto path = project_.resolve(relativeFile);
    if (!path) return std::nullopt;
    const auto bytes = tooltext::readProjectBytes(project_, *path);
    if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
    const auto lines = tooltext::splitLines(*bytes);
    const auto count = static_cast<std::int64_t>(lines.size());
    // This clamp and the range check below keep the later additions and subtractions from
    // overflowing on extreme values. A negative context becomes 0.
    contextLines = std::clamp<std::int64_t>(contextLines, 0, 1'000'000);
    if (line < -1'000'000 || line > count + 1'000'000) return std::nullopt;
    const std::int64_t i = line - 1;
    const std::int64_t first = std::max<std::int64_t>(0, i - contextLines);
    const std::int64_t last = std::min(i + contextLines, count - 1);
    if (last < first || first >= count) return std::nullopt;
    std::vector<std::string> window(lines.begin() + first, lines.begin() + last + 1);
    return tooltext::joinLines(window);
}

std::optional<std::string> MCPLSPTools::extractTypeSignature(const std::string& hoverText) {
    // The lazy group stops at the first closing fence, so only the first block's body is taken,
    // across line breaks. The language tag may be absent or lower-case letters: "```swift", "let
    // x: Int" and "```" on three lines yield "let x: Int".
    static const Regex fence("```[a-z]*\\n([\\s\\S]*?)```", {});
    try {
        const auto matches = fence.findAll(hoverText);
        if (!matches.empty() && matches.front().groups.size() > 1 && matches.front().groups[1]) {
            const auto [b, e] = *matches.front().groups[1];
            return trimmedText(std::string_view(hoverText).substr(b, e - b));
        }
    } catch (const RegexLimitError&) {
    }
    // Reached when there is no fenced block or the regex hit its limit. Without a line break find
    // returns npos, and substr then takes the whole text.
    const auto nl = hoverText.find('\n');
    return trimmedText(std::string_view(hoverText).substr(0, nl));
}

// Tries the server at the given position, then the index by symbol_name. fallback_used tells the
// caller which of the two answered, since the server's result is exact to a position and the
// index's only to a name.
MCPDefinitionResult MCPLSPTools::findDefinition(const FindDefinitionRequest& request) const {
    const ProgrammingLanguage language = languageForFile(request.file);
    const std::string display = languageDisplayName(language);
    if (lsp_ && lsp_->isServerInstalled(language)) {
        try {
            const auto locations = lsp_->definition(request.file, request.line, request.column);
            if (!locations.empty()) {
                MCPDefinitionResult r;
                for (const auto& loc : locations) {
                    MCPLocationResult d;
                    d.file = loc.relativePath(project_.folder());
                    d.line = loc.range.start.line + 1;
                    d.column = loc.range.start.character + 1;
                    d.end_line = loc.range.end.line + 1;
                    d.end_column = loc.range.end.character + 1;
                    // d.line is already 1-based, as lineText expects. Context 2 makes a preview of
                    // at most five lines; when the text cannot be read the location is still
                    // returned, without a preview.
                    d.preview = lineText(d.file, d.line, 2);
                    r.definitions.push_back(std::move(d));
                }
                r.success = true;
                r.fallback_used = false;
                r.message =
                    "Found " + std::to_string(r.definitions.size()) + " definition(s) via LSP (" + display + ")";
                return r;
            }
        } catch (const std::exception& e) {
            logFailure("LSP definition failed, falling back: " +
                       serverFailureNote(*lsp_, project_, language, request.file, e));
        }
    }
    // Control arrives here when no server is installed, when it returned no locations, and when it
    // threw. success stays unset until the index has found something.
    MCPDefinitionResult r;
    r.fallback_used = true;
    if (!request.symbol_name) {
        r.message = "LSP unavailable for " + display + " and no symbol_name provided for fallback search";
        return r;
    }
    // The lookup goes by name and ignores the requested position, so symbols of the same name in
    // different files can appear together. The loop keeps the first five in the order findSymbols
    // gives them.
    const auto symbols = findSymbols(*request.symbol_name, indexer_->indexedSymbols(), std::nullopt, false);
    for (const auto& s : symbols) {
        if (r.definitions.size() == kFallbackDefinitions) break;
        r.definitions.push_back({s.fileRelativePath, s.startLine, s.startColumn, s.endLine, s.endColumn,
                                 tooltext::firstCharacters(s.code, kPreviewCharacters)});
    }
    if (r.definitions.empty()) {
        r.message = "No definition found for '" + *request.symbol_name + "'";
        return r;
    }
    r.success = true;
    r.message = "Found " + std::to_string(r.definitions.size()) +
                " definition(s) via tree-sitter (LSP unavailable for " + display + ")";
    return r;
}

// Prefers the server's hover, whose fenced code becomes the signature while the full hover text is
// kept as documentation. An empty hover and an exception both lead on to the index.
MCPTypeInfoResult MCPLSPTools::getTypeInfo(const TypeInfoRequest& request) const {
    const ProgrammingLanguage language = languageForFile(request.file);
    const std::string display = languageDisplayName(language);
    if (lsp_ && lsp_->isServerInstalled(language)) {
        try {
            if (auto hover = lsp_->hover(request.file, request.line, request.column)) {
                MCPTypeInfoResult r;
                r.success = true;
                r.type_signature = extractTypeSignature(hover->contents.value);
                r.documentation = hover->contents.value;
                r.language = display;
                r.message = "Type info retrieved via LSP";
                return r;
            }
        } catch (const std::exception& e) {
            logFailure("LSP hover failed: " + serverFailureNote(*lsp_, project_, language, request.file, e));
        }
    }
    MCPTypeInfoResult r;
    r.language = display;
    for (const auto& s : indexer_->indexedSymbols()) {
        if (s.fileRelativePath != request.file || s.startLine > request.line || request.line > s.endLine) continue;
        r.success = true;
        r.type_signature = s.signature;
        r.documentation = s.docComment;
        r.symbol_kind = std::string(displayName(s.symbolKind));
        r.message = "Type info retrieved from index (LSP unavailable)";
        return r;
    }
    r.message = "No type information available at " + request.file + ":" + std::to_string(request.line) + ":" +
                std::to_string(request.column);
    return r;
}

// Collects the server's references first, then adds the index's for lines not yet seen. The server
// is asked by position and the index by symbol_name, so the two can cover different places.
MCPEnhancedReferencesResult MCPLSPTools::enhancedFindReferences(const EnhancedReferencesRequest& request) const {
    std::vector<MCPReferenceLocationResult> lspRefs;
    bool lspUsed = false;
    if (lsp_ && request.file && request.line && request.column) {
        const std::string& file = *request.file;
        const ProgrammingLanguage language = languageForFile(file);
        if (lsp_->isServerInstalled(language)) {
            try {
                auto client = lsp_->ensureServer(language);
                // Thrown so that a server that cannot be started takes the same path as one that
                // fails: logged below, then syntactic results only.
                if (!client) throw LSPError::serverNotAvailable(languageDisplayName(language));
                lsp_->indexWorkspace(language);
                // The document is opened before the request because the position sent next refers
                // to its text.
                lsp_->openDocument(file, client, language);
                LSPReferenceParams params;
                params.textDocument.uri = "file://" + client->projectPath() + "/" + file;
                // The caller's line and column count from 1 and the protocol's from 0; the loop
                // below adds the 1 back.
                params.position = {*request.line - 1, *request.column - 1};
                params.context.includeDeclaration = request.include_declaration;
                const Json answer = client->sendRequest("textDocument/references", toJson(params));
                const auto locations = decodeLocations(answer);
                if (locations) {
                    for (const auto& loc : *locations) {
                        MCPReferenceLocationResult ref;
                        ref.file = loc.relativePath(project_.folder());
                        ref.line = loc.range.start.line + 1;
                        ref.column = loc.range.start.character + 1;
                        ref.context = lineText(ref.file, ref.line, 0).value_or("");
                        ref.kind = "lsp";
                        lspRefs.push_back(std::move(ref));
                    }
                }
                // Set even when the answer held no locations, so the message then reports 0 via
                // LSP instead of calling the search syntactic only.
                lspUsed = true;
            } catch (const std::exception& e) {
                logFailure("LSP references failed: " + serverFailureNote(*lsp_, project_, language, file, e));
                // An exception part way through the locations would leave an incomplete list. It
                // is dropped so that lsp_used false means no entry came from the server.
                lspRefs.clear();
                lspUsed = false;
            }
        }
    }

    MCPEnhancedReferencesResult r;
    std::set<std::string> keys;
    for (auto& ref : lspRefs) {
        // The key is file and line without the column. Server references are all kept, even two on
        // one line; an index reference is added only if its line is new. With a.cpp:10 twice from
        // the server, and a.cpp:10 and b.cpp:3 from the index, the total is 3.
        keys.insert(ref.file + ":" + std::to_string(ref.line));
        r.references.push_back(std::move(ref));
    }
    // Taken before the index results are appended, so the message can split the total: 2 via LSP
    // and 1 via syntactic in the case above.
    const std::size_t k = r.references.size();
    for (const auto& ref : indexer_->findReferences(request.symbol_name, std::nullopt)) {
        if (!keys.insert(ref.file + ":" + std::to_string(ref.line)).second) continue;
        r.references.push_back({ref.file, ref.line, ref.column, ref.context, std::string(rawValue(ref.kind))});
    }
    r.total_count = static_cast<std::int64_t>(r.references.size());
    r.success = !r.references.empty();
    r.lsp_used = lspUsed;
    if (lspUsed) {
        r.message = "Found " + std::to_string(r.total_count) + " reference(s) (" + std::to_string(k) + " via LSP, " +
                    std::to_string(r.references.size() - k) + " via syntactic)";
    } else {
        r.message = "Found " + std::to_string(r.total_count) + " reference(s) via syntactic search";
    }
    return r;
}

MCPReferencingSymbolsResult MCPLSPTools::findReferencingSymbols(const ReferencingSymbolsRequest& request) const {
    // "MyClass/myMethod" names myMethod: the references are those of its own name.
    const auto slash = request.name_path.rfind('/');
    // No line or column is set, so enhancedFindReferences does not ask the server here and the
    // references come from the index.
    EnhancedReferencesRequest refsRequest;
    refsRequest.symbol_name = slash == std::string::npos ? request.name_path : request.name_path.substr(slash + 1);
    refsRequest.file = request.relative_path;
    refsRequest.include_declaration = false;
    const auto refs = enhancedFindReferences(refsRequest);
    MCPReferencingSymbolsResult r;
    if (!refs.success) {
        r.message = "No references found for '" + request.name_path + "'";
        return r;
    }
    // Grouped once, so each reference is tested only against its own file's symbols. The
    // candidates below point into this map, which therefore has to outlive the loop.
    const auto byFile = groupSymbolsByFile(indexer_->indexedSymbols());
    // A negative max_results becomes 0 before the cast; -1 turned into an unsigned size would
    // otherwise lift the limit altogether.
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(0, request.max_results));
    const std::size_t taken = std::min(limit, refs.references.size());
    for (std::size_t i = 0; i < taken; ++i) {
        const auto& ref = refs.references[i];
        MCPReferencingSymbolInfo info;
        info.file = ref.file;
        info.line = ref.line;
        info.column = ref.column;
        info.context = ref.context;
        info.reference_kind = ref.kind;
        std::vector<const SemanticSymbol*> candidates;
        if (auto it = byFile.find(ref.file); it != byFile.end())
            for (const auto& s : it->second)
                if (s.startLine <= ref.line && ref.line <= s.endLine) candidates.push_back(&s);
        std::stable_sort(candidates.begin(), candidates.end(), [](const SemanticSymbol* a, const SemanticSymbol* b) {
            return a->endLine - a->startLine < b->endLine - b->startLine;
        });
        if (!candidates.empty()) {
            const SemanticSymbol& c = *candidates.front();
            const SemanticSymbol* container = nullptr;
            // Starts at 1 so that a symbol is not taken as its own container, and stops at the
            // nearest one. Only that level is put in the name path: run inside Inner inside Outer
            // becomes "Inner/run".
            for (std::size_t j = 1; j < candidates.size() && !container; ++j)
                if (isContainer(candidates[j]->symbolKind)) container = candidates[j];
            info.containing_symbol_name = c.symbolName;
            info.containing_symbol_kind = std::string(rawValue(c.symbolKind));
            info.containing_symbol_line = c.startLine;
            info.containing_symbol_end_line = c.endLine;
            info.containing_symbol_signature = c.signature;
            info.containing_symbol_visibility = std::string(rawValue(c.visibility));
            info.containing_symbol_name_path = container ? container->symbolName + "/" + c.symbolName : c.symbolName;
        }
        if (request.include_info && lsp_) {
            const ProgrammingLanguage language = languageForFile(ref.file);
            if (lsp_->isServerInstalled(language)) {
                try {
                    // Asks about the position of the reference itself, not of the symbol around
                    // it. This is one request per returned reference, so max_results also bounds
                    // the traffic to the server. A failure only leaves hover_info unset; the entry
                    // is kept.
                    if (auto hover = lsp_->hover(ref.file, ref.line, ref.column))
                        info.hover_info = hover->contents.value;
                } catch (const std::exception&) {
                }
            }
        }
        r.referencing_symbols.push_back(std::move(info));
    }
    // References were found, so this is a success even when the limit cut the list to nothing:
    // max_results 0 with 7 references reads "Found 0 referencing symbol(s) (truncated from 7)".
    r.success = true;
    r.total_count = static_cast<std::int64_t>(r.referencing_symbols.size());
    r.message = "Found " + std::to_string(r.total_count) + " referencing symbol(s)";
    if (limit < refs.references.size()) r.message += " (truncated from " + std::to_string(refs.references.size()) + ")";
    return r;
}

MCPLSPStatusResult MCPLSPTools::lspStatus() const {
    MCPLSPStatusResult r;
    // Without a manager the result keeps its defaults, with no languages added.
    if (!lsp_) return r;
    for (const auto language : lsp_->availableLanguages())
        r.available_languages.push_back(languageDisplayName(language));
    // Walks every known language instead of the available ones, so the connected list depends only
    // on each language's own status.
    for (const auto language : allProgrammingLanguages())
        if (lsp_->languageStatus(language).isConnected) r.connected_languages.push_back(languageDisplayName(language));
    r.status_details = lsp_->statusDetails();
    return r;
}

}  // namespace vq
