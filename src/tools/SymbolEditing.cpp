/*
 * Edits source files in place by symbol: the index supplies a symbol's file and its line range or
 * name, the text on disk is rewritten, and the changed files are indexed again. The three body
 * edits share one path, from finding the symbol and reading its file as lines, through checking
 * the range and splicing, to writing. Renaming instead works on whole text across the files that
 * refer to the name. Line numbers come from the index, not from a fresh parse, so the re-index
 * after a write is what lets the next edit find its place. One mutex covers that whole sequence.
 */
#include "tools/SymbolEditing.h"

#include <filesystem>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "analysis/SymbolTree.h"
#include "analysis/TreeSitterParser.h"
#include "base/Log.h"
#include "indexing/SemanticProjectIndexer.h"
#include "tools/Regex.h"
#include "tools/ToolErrors.h"
#include "tools/ToolRequest.h"
#include "tools/ToolText.h"

namespace vq {
namespace fs = std::filesystem;

namespace {
// Shared by both request parsers, so the error text is the same whichever field is absent.
const std::string kMissing = "Missing required parameters";
}

SymbolBodyRequest SymbolBodyRequest::fromJson(const nlohmann::json& args) {
    return {toolargs::reqString(args, "name_path", kMissing), toolargs::reqString(args, "relative_path", kMissing),
            toolargs::reqString(args, "body", kMissing)};
}

RenameSymbolRequest RenameSymbolRequest::fromJson(const nlohmann::json& args) {
    return {toolargs::reqString(args, "name_path", kMissing), toolargs::reqString(args, "relative_path", kMissing),
            toolargs::reqString(args, "new_name", kMissing)};
}

MCPSymbolEditing::MCPSymbolEditing(std::string projectPath, std::shared_ptr<SemanticProjectIndexer> indexer)
    : project_(projectPath), indexer_(std::move(indexer)) {}

// Matches need the exact relative path as the index stores it. One or two name pieces are compared
// here directly; other counts go to the general name path search, with its results filtered by
// file.
std::vector<SemanticSymbol> MCPSymbolEditing::findSymbol(const std::string& namePath,
                                                         const std::string& relativePath) const {
    std::vector<std::string> pieces;
    for (std::size_t from = 0;;) {
        const auto slash = namePath.find('/', from);
        std::string piece = namePath.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        // Empty pieces are dropped, so "/Foo//bar/" gives Foo and bar, just as "Foo/bar" does.
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    const std::vector<SemanticSymbol> all = indexer_->indexedSymbols();
    std::vector<SemanticSymbol> out;
    if (pieces.size() == 1 || pieces.size() == 2) {
        for (const auto& s : all) {
            if (s.fileRelativePath != relativePath) continue;
            if (pieces.size() == 1 && s.symbolName == pieces[0]) out.push_back(s);
            // For "Foo/bar", the symbol must be named bar and have Foo as its recorded parent; a
            // symbol without a parent never matches two pieces.
            if (pieces.size() == 2 && s.symbolName == pieces[1] && s.parentSymbolName &&
                *s.parentSymbolName == pieces[0])
                out.push_back(s);
        }
        return out;
    }
    for (auto& s : findSymbolsByNamePath(namePath, all))
        if (s.fileRelativePath == relativePath) out.push_back(std::move(s));
    return out;
}

// When several symbols match, the first in index order is taken. The result pairs the indexed
// symbol with the file's current lines, so callers must check its range against them before
// splicing.
MCPSymbolEditing::Located MCPSymbolEditing::locate(const std::string& namePath, const std::string& relativePath) const {
    auto found = findSymbol(namePath, relativePath);
    if (found.empty()) throw MCPSymbolEditError::symbolNotFound(namePath, relativePath);
    // Two paths are kept: text is read from the resolved source, while the edit is later written
    // to the entry.
    const auto file = project_.resolveEntry(relativePath);
    const auto source = project_.resolve(relativePath);  // a link inside the project is read through
    std::error_code ec;
    if (!file || !source || !fs::exists(*file, ec)) throw MCPSymbolEditError::fileNotFound(relativePath);
    Located l{std::move(found.front()), *file, {}};
    l.lines = tooltext::splitLines(tooltext::readUtf8File(*source, relativePath));
    return l;
}

// Runs after the files are written, so a failure is only logged and the edit still reports
// success.
void MCPSymbolEditing::reindex(const std::vector<std::string>& relativePaths) const {
    std::vector<fs::path> files;
    for (const auto& rel : relativePaths) files.emplace_back(project_.join(rel));
    try {
        indexer_->reindexFiles(files, fs::path(project_.folder()));
    } catch (const std::exception& e) {
        logError("tools", std::string("Re-index after edit failed: ") + e.what());
    }
}

MCPReplaceSymbolResult MCPSymbolEditing::replaceSymbolBody(const SymbolBodyRequest& request) {
    std::lock_guard lock(mutex_);
    Located l = locate(request.name_path, request.relative_path);
    const SemanticSymbol& s = l.symbol;
    const auto count = static_cast<int>(l.lines.size());
    if (s.startLine < 1 || s.endLine > count || s.endLine < s.startLine)
        throw MCPSymbolEditError::invalidSymbolLocation(s.symbolName);
    const auto body = tooltext::splitLines(request.body);
    l.lines.erase(l.lines.begin() + (s.startLine - 1), l.lines.begin() + s.endLine);
    l.lines.insert(l.lines.begin() + (s.startLine - 1), body.begin(), body.end());
    tooltext::writeUtf8File(l.file, tooltext::joinLines(l.lines));
    reindex({request.relative_path});
    return {true, s.symbolName, request.relative_path, "Symbol '" + s.symbolName + "' replaced successfully"};
}

MCPInsertSymbolResult MCPSymbolEditing::insertAfterSymbol(const SymbolBodyRequest& request) {
    std::lock_guard lock(mutex_);
    Located l = locate(request.name_path, request.relative_path);
    const SemanticSymbol& s = l.symbol;
    const int index = s.endLine;
    if (index < 0 || index > static_cast<int>(l.lines.size()))
        throw MCPSymbolEditError::invalidSymbolLocation(s.symbolName);
    const auto inserted = tooltext::splitLines("\n" + request.body);
    l.lines.insert(l.lines.begin() + index, inserted.begin(), inserted.end());
    tooltext::writeUtf8File(l.file, tooltext::joinLines(l.lines));
    reindex({request.relative_path});
    return {true, s.symbolName, request.relative_path, s.endLine + 1, "Content inserted after '" + s.symbolName + "'"};
}

MCPInsertSymbolResult MCPSymbolEditing::insertBeforeSymbol(const SymbolBodyRequest& request) {
    std::lock_guard lock(mutex_);
    Located l = locate(request.name_path, request.relative_path);
    const SemanticSymbol& s = l.symbol;
    if (s.startLine < 1 || s.startLine - 1 > static_cast<int>(l.lines.size()))
        throw MCPSymbolEditError::invalidSymbolLocation(s.symbolName);
    // Above the symbol's doc comment and attributes, which would otherwise end up documenting the
    // inserted text instead.
    const int line = TreeSitterParser().leadingBlockStart(tooltext::joinLines(l.lines), s.language, s.startLine);
    const auto inserted = tooltext::splitLines(request.body + "\n");
    l.lines.insert(l.lines.begin() + (line - 1), inserted.begin(), inserted.end());
    tooltext::writeUtf8File(l.file, tooltext::joinLines(l.lines));
    reindex({request.relative_path});
    return {true, s.symbolName, request.relative_path, line, "Content inserted before '" + s.symbolName + "'"};
}

MCPRenameSymbolResult MCPSymbolEditing::renameSymbol(const RenameSymbolRequest& request) {
    std::lock_guard lock(mutex_);
    auto found = findSymbol(request.name_path, request.relative_path);
    if (found.empty()) throw MCPSymbolEditError::symbolNotFound(request.name_path, request.relative_path);
    const SemanticSymbol symbol = found.front();
    const std::string& oldName = symbol.symbolName;
    // Checked once the symbol is known, because its language decides which characters are allowed,
    // and before any file is touched.
    if (!isValidIdentifier(request.new_name, symbol.language))
        throw MCPSymbolEditError::invalidIdentifier(request.new_name);

    std::vector<std::string> candidates{request.relative_path};
    // Starts with the symbol's own file, which is handled first; a file with many references is
    // still visited once.
    std::set<std::string> seen{request.relative_path};
    for (const auto& ref : indexer_->findReferences(oldName, std::nullopt))
        if (seen.insert(ref.file).second) candidates.push_back(ref.file);

    // Matching is textual: whole words equal to the old name are replaced wherever they stand,
    // comments and strings included. Escaping keeps characters such as $ literal.
    const Regex word("\\b" + Regex::escape(oldName) + "\\b", {});
    MCPRenameSymbolResult result;
    result.old_name = oldName;
    result.new_name = request.new_name;
    for (const auto& rel : candidates) {
        const auto file = project_.resolveEntry(rel);
        const auto source = project_.resolve(rel);
        std::error_code ec;
        if (!file || !source || !fs::is_regular_file(*source, ec)) continue;  // gone, or not the project's
        const std::string text = tooltext::readUtf8File(*source, rel);
        const auto matches = word.findAll(text);
        if (matches.empty()) continue;
        std::string updated = text;
        // Offsets refer to the original text, so replacement runs from the back. Renaming foo to
        // total in "foo(foo)" changes offset 4 first, leaving offset 0 valid; front first would
        // move the second match to 6.
        for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
            updated.replace(it->begin, it->end - it->begin, request.new_name);
            ++result.occurrences_replaced;
        }
        // Reached when the new name equals the old: occurrences are counted, but the file is
        // neither written nor listed.
        if (updated == text) continue;
        tooltext::writeUtf8File(*file, updated);
        result.files_modified.push_back(rel);
    }
    reindex(result.files_modified);
    result.message = "Renamed '" + oldName + "' to '" + request.new_name + "' in " +
                     std::to_string(result.files_modified.size()) + " file(s)";
    return result;
}

bool MCPSymbolEditing::isValidIdentifier(const std::string& name, ProgrammingLanguage language) {
    if (name.empty()) return false;
    const bool dollar = language == ProgrammingLanguage::javascript || language == ProgrammingLanguage::typescript;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(name.size());
    bool first = true;
    while (i < length) {
        UChar32 c = 0;
        // Decodes one code point and advances i past it; ill-formed UTF-8 gives a negative value.
        U8_NEXT(name.data(), i, length, c);
        if (c < 0) return false;
        const auto mask = U_GET_GC_MASK(c);
        // Letters of any script and underscores may stand anywhere, numbers only after the first
        // character: "x1" passes, "1x" fails, and "$el" passes only for JavaScript and TypeScript.
        const bool ok = (mask & U_GC_L_MASK) || c == '_' || (dollar && c == '$') || (!first && (mask & U_GC_N_MASK));
        if (!ok) return false;
        first = false;
    }
    return true;
}

}  // namespace vq
