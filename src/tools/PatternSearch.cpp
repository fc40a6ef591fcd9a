#include "tools/PatternSearch.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "analysis/LanguageRegistry.h"
#include "core/system/AtomicFile.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"
#include "tools/Regex.h"
#include "tools/ToolErrors.h"
#include "tools/ToolRequest.h"
#include "tools/ToolText.h"

namespace vq {
namespace fs = std::filesystem;

namespace {

const std::set<std::string> kCodeExtensions{"swift", "ts", "tsx", "js", "jsx", "py", "go", "rs", "java", "kt",
                                            "c",     "cpp", "h",  "hpp", "cs", "rb", "php", "scala", "m", "mm"};
const std::set<std::string> kBinaryExtensions{"png", "jpg", "jpeg", "gif", "ico", "pdf", "zip", "tar", "gz",
                                              "exe", "dll", "so",   "dylib", "a", "o",   "class", "pyc", "pyo",
                                              "woff", "woff2", "ttf", "eot", "mp3", "mp4", "wav", "avi"};

// Context windows beyond any file's length mean "all of it"; the cap keeps index arithmetic safe.
constexpr std::int64_t kMaxContextLines = 1'000'000;

std::string extensionLowercased(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return lowercased(ext);
}

std::int64_t contextCount(const std::optional<std::int64_t>& given) {
    return std::clamp<std::int64_t>(given.value_or(MCPPatternSearch::kDefaultContextLines), 0, kMaxContextLines);
}

}  // namespace

PatternSearchRequest PatternSearchRequest::fromJson(const nlohmann::json& args) {
    PatternSearchRequest r;
    r.substring_pattern = toolargs::reqString(args, "substring_pattern", "Missing substring_pattern parameter");
    r.relative_path = toolargs::optString(args, "relative_path").value_or("");
    r.paths_include_glob = toolargs::optString(args, "paths_include_glob").value_or("");
    r.paths_exclude_glob = toolargs::optString(args, "paths_exclude_glob").value_or("");
    r.restrict_search_to_code_files = toolargs::optBool(args, "restrict_search_to_code_files").value_or(false);
    r.context_lines_before = toolargs::optInt(args, "context_lines_before");
    r.context_lines_after = toolargs::optInt(args, "context_lines_after");
    r.max_answer_chars = toolargs::optInt(args, "max_answer_chars");
    return r;
}

MCPPatternSearch::MCPPatternSearch(std::string projectPath) : project_(projectPath) {}

MCPPatternSearchResult MCPPatternSearch::search(const PatternSearchRequest& request) const {
    std::optional<Regex> regex;
    try {
        regex.emplace(request.substring_pattern, Regex::kAgentOptions);
    } catch (const RegexError& e) {
        throw MCPPatternSearchError::invalidPattern(request.substring_pattern, e.what());
    }

    const std::string& rel = request.relative_path;
    if (!project_.resolve(rel)) throw MCPPatternSearchError::pathNotFound(rel);
    const fs::path searchPath = project_.join(rel);
    std::error_code ec;
    if (!fs::exists(searchPath, ec)) throw MCPPatternSearchError::pathNotFound(rel);

    // Collect the candidates: the walk runs in full before any file is read.
    std::vector<std::pair<fs::path, std::string>> candidates;
    auto relativeOf = [&](const fs::path& p) { return project_.relativeOf(p.string()).value_or(p.filename().string()); };
    if (!fs::is_directory(searchPath, ec)) {
        candidates.emplace_back(searchPath, relativeOf(searchPath));
    } else {
        static const std::set<std::string> excluded(LanguageRegistry::defaultExcludedDirectories().begin(),
                                                    LanguageRegistry::defaultExcludedDirectories().end());
        const bool excludeByPath = request.paths_exclude_glob.find('/') != std::string::npos;
        const bool includeByPath = request.paths_include_glob.find('/') != std::string::npos;
        fs::recursive_directory_iterator it(searchPath, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path& p = it->path();
            const std::string name = p.filename().string();
            std::error_code sec;
            const auto status = it->symlink_status(sec);
            if (name.empty() || name[0] == '.') {
                if (fs::is_directory(status)) it.disable_recursion_pending();
                continue;
            }
            if (fs::is_directory(status)) {
                if (excluded.count(name)) it.disable_recursion_pending();
                continue;
            }
            if (fs::is_symlink(status)) {
                // A link is searched only when it is a file that stays inside the project.
                if (!fs::is_regular_file(it->status(sec)) || !project_.contains(p)) continue;
            } else if (!fs::is_regular_file(status)) {
                continue;
            }
            const std::string relPath = relativeOf(p);
            if (!request.paths_exclude_glob.empty() &&
                matchesGlobList(excludeByPath ? relPath : name, request.paths_exclude_glob))
                continue;
            if (!request.paths_include_glob.empty() &&
                !matchesGlobList(includeByPath ? relPath : name, request.paths_include_glob))
                continue;
            const std::string ext = extensionLowercased(p);
            if (request.restrict_search_to_code_files && !kCodeExtensions.count(ext)) continue;
            if (kBinaryExtensions.count(ext)) continue;
            candidates.emplace_back(p, relPath);
        }
    }

    const std::int64_t budget =
        request.max_answer_chars && *request.max_answer_chars > 0 ? *request.max_answer_chars : kMaxResultChars;
    const std::int64_t before = contextCount(request.context_lines_before);
    const std::int64_t after = contextCount(request.context_lines_after);

    MCPPatternSearchResult result;
    result.files_searched = static_cast<std::int64_t>(candidates.size());
    std::int64_t total = 0;
    for (const auto& [path, relPath] : candidates) {
        if (total >= budget) break;
        auto bytes = tooltext::readProjectBytes(project_, path, tooltext::kMaxSearchedFileBytes);
        if (!bytes || !isValidUtf8(*bytes)) continue;
        const std::string& text = *bytes;
        std::vector<RegexMatch> found;
        try {
            found = regex->findAll(text);
        } catch (const RegexLimitError&) {
            continue;  // too costly for this file: skipped like an unreadable one
        }
        if (found.empty()) continue;
        const auto lines = tooltext::splitLines(text);
        const auto lineCount = static_cast<std::int64_t>(lines.size());
        std::vector<MCPPatternMatch> matches;
        std::size_t scanned = 0;
        std::int64_t line = 1;
        for (const auto& m : found) {
            line += std::count(text.begin() + static_cast<std::ptrdiff_t>(scanned),
                               text.begin() + static_cast<std::ptrdiff_t>(m.begin), '\n');
            scanned = m.begin;
            const std::int64_t index = line - 1;
            MCPPatternMatch match;
            match.file = relPath;
            match.line = line;
            match.content = std::string(m.text(text));
            for (std::int64_t i = std::max<std::int64_t>(0, index - before); i < index; ++i) match.context_before.push_back(lines[std::size_t(i)]);
            if (line < lineCount)
                for (std::int64_t i = index + 1; i <= std::min(index + after, lineCount - 1); ++i)
                    match.context_after.push_back(lines[std::size_t(i)]);
            std::int64_t chars = static_cast<std::int64_t>(characterCount(match.content));
            for (const auto& l : match.context_before) chars += static_cast<std::int64_t>(characterCount(l));
            for (const auto& l : match.context_after) chars += static_cast<std::int64_t>(characterCount(l));
            matches.push_back(std::move(match));
            ++result.total_matches;
            total += chars;
            if (total >= budget) break;
        }
        result.matches[relPath] = std::move(matches);
    }
    return result;
}

bool MCPPatternSearch::matchesGlobList(const std::string& subject, const std::string& globList) {
    std::vector<std::string> globs;
    if (globList.find('{') != std::string::npos) {
        globs.push_back(globList);
    } else {
        std::size_t pos = 0;
        while (pos <= globList.size()) {
            const auto comma = globList.find(',', pos);
            const std::string piece(text::trimBlanks(std::string_view(globList).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
            if (!piece.empty()) globs.push_back(piece);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    for (const auto& glob : globs)
        for (const auto& expanded : expandBraces(glob))
            if (matchesGlob(subject, expanded)) return true;
    return false;
}

std::vector<std::string> MCPPatternSearch::expandBraces(const std::string& glob) {
    const auto open = glob.find('{');
    const auto close = glob.find('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return {glob};
    const std::string prefix = glob.substr(0, open);
    const std::string suffix = glob.substr(close + 1);
    const std::string inner = glob.substr(open + 1, close - open - 1);
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        const auto comma = inner.find(',', pos);
        const std::string option = inner.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        for (auto& e : expandBraces(prefix + option + suffix)) out.push_back(std::move(e));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

bool MCPPatternSearch::matchesGlob(const std::string& subject, const std::string& glob) {
    std::string pattern = "^";
    for (std::size_t i = 0; i < glob.size(); ++i) {
        const char c = glob[i];
        if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
            pattern += ".*";
            ++i;
        } else if (c == '*') {
            pattern += "[^/]*";
        } else if (c == '?') {
            pattern += "[^/]";
        } else if (c == '.') {
            pattern += "\\.";
        } else {
            pattern += c;
        }
    }
    pattern += "$";
    try {
        return Regex(pattern, {}).search(subject);
    } catch (const std::exception&) {
        return false;
    }
}

nlohmann::ordered_json MCPPatternSearch::toolDefinition() {
    using oj = nlohmann::ordered_json;
    auto prop = [](const char* type, const char* description) { return oj{{"type", type}, {"description", description}}; };
    auto propDefault = [](const char* type, oj def, const char* description) {
        return oj{{"type", type}, {"default", std::move(def)}, {"description", description}};
    };
    oj properties = oj::object();
    properties["substring_pattern"] = prop("string", "Regex pattern to search for. Use .*? for non-greedy matching.");
    properties["relative_path"] = propDefault("string", "", "Directory or file to search in (empty for whole project)");
    properties["paths_include_glob"] = propDefault(
        "string", "",
        "Glob pattern for files to include (e.g., '*.py', 'src/**/*.ts'). Supports comma-separated patterns (e.g., "
        "'*.ts,*.tsx') and brace expansion (e.g., '*.{ts,tsx}')");
    properties["paths_exclude_glob"] = propDefault(
        "string", "",
        "Glob pattern for files to exclude (e.g., '*test*', '**/*_generated.py'). Supports comma-separated patterns. "
        "Note: node_modules, dist, build, .next are always excluded");
    properties["restrict_search_to_code_files"] = propDefault("boolean", false, "Only search in recognized code files");
    properties["context_lines_before"] = propDefault("integer", 2, "Lines of context before each match");
    properties["context_lines_after"] = propDefault("integer", 2, "Lines of context after each match");
    properties["max_answer_chars"] = propDefault("integer", -1, "Maximum characters in response (-1 for default)");
    oj tool = oj::object();
    tool["name"] = "search_for_pattern";
    tool["description"] =
        "Exact text, regex, and keyword search across the codebase. Use this \u2014 not search_codebase \u2014 when you "
        "know the exact string, constant, identifier, or value (e.g. a number like 768, an error code, a specific "
        "string literal, a known variable name). Returns matches with context lines. Common directories "
        "(node_modules, dist, .next, etc.) are automatically excluded.";
    tool["inputSchema"] = oj{{"type", "object"}, {"properties", std::move(properties)}, {"required", oj::array({"substring_pattern"})}};
    return oj::array({tool});
}

}  // namespace vq
