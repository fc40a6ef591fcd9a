/*
 * Turns raw inputs of an indexing run into forms its stages can use: file lists into extension
 * summaries, disk files into checked UTF-8 text, paths into project-relative strings, and caught
 * exceptions into one error type. Reading reports failure through an empty optional and two
 * optional out-parameters, so one bad file need not end a run. The functions share no state and
 * need no order of calls.
 */
#include "indexing/IndexerSupport.h"

#include "base/Log.h"
#include "core/http/HttpClient.h"
#include "core/system/ProjectFile.h"
#include "core/system/ProjectPath.h"
#include "core/text/Text.h"
#include "embedding/EmbeddingService.h"

#include <algorithm>
#include <map>

namespace vq::indexer {

namespace fs = std::filesystem;

void reportProgress(const IndexingProgressHandler& progress, std::string phase, int current, int total,
                    std::string message, std::optional<IndexingFiles> files) {
    if (progress) progress(IndexingUpdate{std::move(phase), current, total, std::move(message), std::move(files)});
}

// For a.go, b.go, c.ts and the document x.md, a limit of 4 gives ".go", ".ts", ".md"; a limit of 2
// drops ".md", because code fills the list first.
std::vector<std::string> fileKinds(const std::vector<fs::path>& codeFiles, const std::vector<fs::path>& documentFiles,
                                   std::size_t limit) {
    std::vector<std::string> kinds;
    for (const auto* files : {&codeFiles, &documentFiles}) {
        std::map<std::string, std::size_t> counts;
        // The size test drops both an empty extension and the lone "." of a name that ends in a
        // dot.
        for (const auto& f : *files)
            if (auto ext = f.extension().string(); ext.size() > 1) ++counts[std::move(ext)];
        std::vector<std::pair<std::string, std::size_t>> byCount(counts.begin(), counts.end());
        // The pairs arrive sorted by name from the map, and the stable sort keeps that order among
        // equal counts.
        std::stable_sort(byCount.begin(), byCount.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        // The search in kinds keeps an extension found in both lists from being reported twice.
        for (const auto& [kind, count] : byCount)
            if (kinds.size() < limit && std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                kinds.push_back(kind);
    }
    return kinds;
}

std::string relativeTo(const fs::path& file, const std::string& root) {
    return ProjectPath(root).relativeOf(file.string()).value_or(file.string());
}

std::string folderText(const fs::path& folder) { return ProjectPath::withoutTrailingSlashes(folder.string()); }

std::optional<std::string> readSourceText(const fs::path& file, std::string* reason, bool* refused) {
    ProjectFileRead read = readProjectFile(file, kMaxSourceFileBytes);
    if (!read) {
        // Written only when the read itself fails. On success or on invalid UTF-8 the caller's
        // value stays, so set it to false before the call.
        if (refused)
            *refused = read.problem == ProjectFileRead::Problem::notRegular ||
                       read.problem == ProjectFileRead::Problem::symlink ||
                       read.problem == ProjectFileRead::Problem::tooLarge;
        if (reason) {
            switch (read.problem) {
                case ProjectFileRead::Problem::missing:
                    *reason = "File not found: " + file.string();
                    break;
                case ProjectFileRead::Problem::tooLarge:
                    *reason = "Skipped, larger than " + std::to_string(kMaxSourceFileBytes / (1024 * 1024)) + " MB (" +
                              std::to_string(read.size) + " bytes): " + file.string();
                    break;
                default:
                    *reason = "Not read, " + read.reason;
                    break;
            }
        }
        return std::nullopt;
    }
    if (!text::isValidUtf8(read.bytes)) {
        if (reason) *reason = "Could not read file encoding: " + file.string();
        return std::nullopt;
    }
    // Without the move the text would be copied, since a member of a local is not moved implicitly
    // on return.
    return std::move(read.bytes);
}

void logParseFailure(const std::string& relativePath, const std::string& reason) {
    logText(LogLevel::warning, "Warning: Failed to parse " + relativePath + ": " + reason);
}

ProgrammingLanguage languageOfFile(const LanguageRegistry& registry, const fs::path& file) {
    const auto& map = registry.extensionMap();
    auto it = map.find(lowerExtension(file));
    return it == map.end() ? ProgrammingLanguage::unknown : it->second;
}

// The pointer must hold an exception, as rethrowing a null one is undefined. The first matching
// handler wins, so the specific types have to stay above std::exception.
IndexingError asIndexingError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const IndexingError& e) {
        return e;
    } catch (const EmbeddingCancelled&) {
        return IndexingError::cancelled();
    } catch (const HttpError& e) {
        // A stop request that ended a request or the pause between two (the cloud store's upload).
        if (e.kind() == HttpError::Kind::Cancelled) return IndexingError::cancelled();
        return IndexingError::embeddingFailed(e.what());
    } catch (const std::exception& e) {
        return IndexingError::embeddingFailed(e.what());
    } catch (...) {
        // Reached by thrown values not derived from std::exception, which carry no text to pass
        // on.
        return IndexingError::embeddingFailed("unknown error");
    }
}

}  // namespace vq::indexer
