#include "indexing/IndexerSupport.h"

#include "core/system/ProjectFile.h"
#include "core/system/ProjectPath.h"
#include "core/text/Text.h"
#include "embedding/EmbeddingService.h"

namespace vq::indexer {

namespace fs = std::filesystem;

void reportProgress(const IndexingProgressHandler& progress, std::string phase, int current, int total,
                    std::string message) {
    if (progress) progress(IndexingUpdate{std::move(phase), current, total, std::move(message)});
}

std::string relativeTo(const fs::path& file, const std::string& root) {
    return ProjectPath(root).relativeOf(file.string()).value_or(file.string());
}

std::string folderText(const fs::path& folder) { return ProjectPath::withoutTrailingSlashes(folder.string()); }

std::optional<std::string> readSourceText(const fs::path& file, std::string* reason, bool* refused) {
    ProjectFileRead read = readProjectFile(file, kMaxSourceFileBytes);
    if (!read) {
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
    return std::move(read.bytes);
}

ProgrammingLanguage languageOfFile(const LanguageRegistry& registry, const fs::path& file) {
    const auto& map = registry.extensionMap();
    auto it = map.find(lowerExtension(file));
    return it == map.end() ? ProgrammingLanguage::unknown : it->second;
}

IndexingError asIndexingError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const IndexingError& e) {
        return e;
    } catch (const EmbeddingCancelled&) {
        return IndexingError::cancelled();
    } catch (const std::exception& e) {
        return IndexingError::embeddingFailed(e.what());
    } catch (...) {
        return IndexingError::embeddingFailed("unknown error");
    }
}

}  // namespace vq::indexer
