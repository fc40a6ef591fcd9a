#pragma once
// Searching a regular expression over the text files of a project (or one folder or file in it),
// with include and exclude globs, context lines and an answer budget in characters. Matches are
// taken one at a time and the search ends when the budget is spent, so the work follows the
// answer, not the size of the files. A pattern that runs into the engine's step limit in a file
// keeps what it found there and the answer names the file in skipped_files; so does the cap on
// the matches one search looks at, where the search stops. No pattern can hang the search.
//
// One instance per request; a search runs on the calling thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/system/ProjectPath.h"
#include "tools/ToolRecords.h"

namespace vq {

struct PatternSearchRequest {
    std::string substring_pattern;
    std::string relative_path;
    std::string paths_include_glob;
    std::string paths_exclude_glob;
    bool restrict_search_to_code_files = false;
    std::optional<std::int64_t> context_lines_before;
    std::optional<std::int64_t> context_lines_after;
    std::optional<std::int64_t> max_answer_chars;  // 0 or below: the default
    static PatternSearchRequest fromJson(const nlohmann::json& args);
};

class MCPPatternSearch {
public:
    static constexpr std::int64_t kMaxResultChars = 100000;
    static constexpr std::int64_t kDefaultContextLines = 2;

    explicit MCPPatternSearch(std::string projectPath);

    // Throws MCPPatternSearchError.
    MCPPatternSearchResult search(const PatternSearchRequest& request) const;

    // Comma-separated globs (a list holding "{" is one glob), each with its brace expansions.
    static bool matchesGlobList(const std::string& subject, const std::string& globList);
    static std::vector<std::string> expandBraces(const std::string& glob);
    static bool matchesGlob(const std::string& subject, const std::string& glob);

private:
    ProjectPath project_;
};

}  // namespace vq
