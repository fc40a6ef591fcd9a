#include "tools/PatternSearch.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "analysis/LanguageRegistry.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"
#include "tools/Regex.h"
#include "tools/ToolErrors.h"
#include "tools/ToolRequest.h"
#include "tools/ToolText.h"

namespace vq {
namespace fs = std::filesystem;

namespace {

const std::set<std::string> kCodeExtensions{"swift", "ts",  "tsx", "js",  "jsx", "py", "go",  "rs",    "java", "kt",
                                            "c",     "cpp", "h",   "hpp", "cs",  "rb", "php", "scala", "m",    "mm"};
const std::set<std::string> kBinaryExtensions{"png",  "jpg",   "jpeg", "gif",   "ico", "pdf", "zip",   "tar", "gz",
                                              "exe",  "dll",   "so",   "dylib", "a",   "o",   "class", "pyc", "pyo",
                                              "woff", "woff2", "ttf",  "eot",   "mp3", "mp4", "wav",   "avi"};

// Context windows beyond any file's length mean "all of it"; the cap keeps index arithmetic safe.
constexpr std::int64_t kMaxContextLines = 1'000'000;
// The most matches one search looks at, whatever the budget: matches of the empty text (a
// pattern such as "x*") add no characters to the answer, and would otherwise be taken at every
// position of every file.
constexpr std::int64_t kMaxMatchesLookedAt = 100'000;
// The largest answer budget a caller may ask for; the default is kMaxResultChars.
constexpr std::int64_t kMaxBudgetChars = 1'000'000;

std::string extensionLowercased(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return lowercased(ext);
}

std::int64_t contextCount(const std::optional<std::int64_t>& given) {
    return std::clamp<std::int64_t>(given.value_or(MCPPatternSearch::kDefaultContextLines), 0, kMaxContextLines);
}

// The lines before the one that starts at `lineStart`, at most `count`, nearest last; found by
// scanning back for line breaks, so a file is never split into lines as a whole.
std::vector<std::string> linesBefore(std::string_view text, std::size_t lineStart, std::int64_t count) {
    std::vector<std::string> out;
    std::size_t pos = lineStart;
    for (; count > 0 && pos > 0; --count) {
        const std::size_t end = pos - 1;  // the "\n" that ends the line before
        const std::size_t previous = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const std::size_t start = previous == std::string_view::npos ? 0 : previous + 1;
        out.emplace_back(text.substr(start, end - start));
        pos = start;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The lines after the one that ends at the line break `lineEnd` (npos: the last line), at most
// `count`. A text ending in "\n" has a last, empty line.
std::vector<std::string> linesAfter(std::string_view text, std::size_t lineEnd, std::int64_t count) {
    std::vector<std::string> out;
    for (; count > 0 && lineEnd != std::string_view::npos; --count) {
        const std::size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        out.emplace_back(
            text.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start));
    }
    return out;
}

// The line of each match, for matches met left to right: every line break is looked at once,
// however many matches share a long line.
class LineTracker {
public:
    explicit LineTracker(std::string_view text) : text_(text), lineEnd_(text.find('\n')) {}
    void advanceTo(std::size_t offset) {
        while (lineEnd_ != std::string_view::npos && lineEnd_ < offset) {
            ++line_;
            lineStart_ = lineEnd_ + 1;
            lineEnd_ = text_.find('\n', lineStart_);
        }
    }
    std::int64_t line() const { return line_; }  // 1-based
    std::size_t lineStart() const { return lineStart_; }
    std::size_t lineEnd() const { return lineEnd_; }  // npos on the last line

private:
    std::string_view text_;
    std::int64_t line_ = 1;
    std::size_t lineStart_ = 0;
    std::size_t lineEnd_;
};

std::string engineLimitReason(const std::string& engineText, std::size_t matchesKept) {
    return "The pattern reached the regex engine's limit (" + engineText + ") after " + std::to_string(matchesKept) +
           " match(es) in this file; the rest of the file was not searched. A simpler pattern (no nested "
           "quantifiers such as (a+)+) avoids this.";
}

std::string matchCapReason(std::int64_t line) {
    return "The search stopped at line " + std::to_string(line) + " after looking at " +
           std::to_string(kMaxMatchesLookedAt) +
           " matches; later matches and files were not searched. A narrower pattern or relative_path avoids this.";
}

// One search's progress over its files, in order: the answer budget spent, the matches looked at
// so far, and the record being built. Matches are taken one at a time, so a spent budget (or the
// cap on matches) ends the work, not only the answer.
class SearchRun {
public:
    SearchRun(const Regex& regex, std::int64_t budget, std::int64_t before, std::int64_t after,
              MCPPatternSearchResult& result)
        : regex_(regex), budget_(budget), before_(before), after_(after), result_(result) {}

    bool done() const { return stopped_ || spent_ >= budget_; }

    // A file's bytes; text that is not UTF-8 is searched with U+FFFD in place of each ill-formed
    // sequence, unless a NUL byte shows it to be binary.
    void searchFile(std::string_view bytes, const std::string& relPath) {
        std::string repaired;
        if (!isValidUtf8(bytes)) {
            if (bytes.find('\0') != std::string_view::npos) return;
            repaired = withReplacementCharacters(bytes);
            bytes = repaired;
        }
        searchText(bytes, relPath);
    }

private:
    void searchText(std::string_view text, const std::string& relPath) {
        LineTracker lines(text);
        std::vector<MCPPatternMatch> matches;
        auto cursor = regex_.matches(text);
        try {
            while (auto m = cursor.next()) {
                lines.advanceTo(m->begin);
                if (lookedAt_ == kMaxMatchesLookedAt) {
                    skip(relPath, matchCapReason(lines.line()));
                    stopped_ = true;
                    break;
                }
                ++lookedAt_;
                MCPPatternMatch match;
                match.file = relPath;
                match.line = lines.line();
                match.content = std::string(m->text(text));
                match.context_before = linesBefore(text, lines.lineStart(), before_);
                match.context_after = linesAfter(text, lines.lineEnd(), after_);
                spent_ += static_cast<std::int64_t>(characterCount(match.content));
                for (const auto& l : match.context_before) spent_ += static_cast<std::int64_t>(characterCount(l));
                for (const auto& l : match.context_after) spent_ += static_cast<std::int64_t>(characterCount(l));
                matches.push_back(std::move(match));
                ++result_.total_matches;
                if (spent_ >= budget_) break;
            }
        } catch (const RegexLimitError& e) {
            // Too costly for the engine: what was found before stays, and the answer says so.
            skip(relPath, engineLimitReason(e.what(), matches.size()));
        }
        if (!matches.empty()) result_.matches[relPath] = std::move(matches);
    }

    void skip(const std::string& relPath, std::string reason) {
        if (!result_.skipped_files) result_.skipped_files.emplace();
        result_.skipped_files->push_back({relPath, std::move(reason)});
    }

    const Regex& regex_;
    const std::int64_t budget_, before_, after_;
    MCPPatternSearchResult& result_;
    std::int64_t spent_ = 0;
    std::int64_t lookedAt_ = 0;
    bool stopped_ = false;
};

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
    auto relativeOf = [&](const fs::path& p) {
        return project_.relativeOf(p.string()).value_or(p.filename().string());
    };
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

    const std::int64_t budget = request.max_answer_chars && *request.max_answer_chars > 0
                                    ? std::min(*request.max_answer_chars, kMaxBudgetChars)
                                    : kMaxResultChars;
    MCPPatternSearchResult result;
    result.files_searched = static_cast<std::int64_t>(candidates.size());
    SearchRun run(*regex, budget, contextCount(request.context_lines_before), contextCount(request.context_lines_after),
                  result);
    for (const auto& [path, relPath] : candidates) {
        if (run.done()) break;
        auto bytes = tooltext::readProjectBytes(project_, path, tooltext::kMaxSearchedFileBytes);
        if (!bytes) continue;
        run.searchFile(*bytes, relPath);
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
            const std::string piece(text::trimBlanks(
                std::string_view(globList).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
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

}  // namespace vq
