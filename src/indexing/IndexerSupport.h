#pragma once
// Small pieces the runs of SemanticProjectIndexer share (full, incremental, re-index, watcher
// batches): reading a source file as text, project-relative paths, progress reports and the error
// a failed embedding or storing ends a run with. Stateless; any thread.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "analysis/LanguageRegistry.h"
#include "core/model/IndexingErrors.h"
#include "indexing/SemanticProjectIndexer.h"

namespace vq::indexer {

// Calls the handler, if any, with one report.
void reportProgress(const IndexingProgressHandler& progress, std::string phase, int current, int total,
                    std::string message, std::optional<IndexingFiles> files = std::nullopt);

// The kinds of a run's files by extension as written (".go"): the code's languages first, then the
// documents', each the most frequent first (ties by name), at most `limit` in all; files without an
// extension are not counted.
std::vector<std::string> fileKinds(const std::vector<std::filesystem::path>& codeFiles,
                                   const std::vector<std::filesystem::path>& documentFiles = {}, std::size_t limit = 4);

// The file's path relative to the project folder `root`; the path as it is when outside it.
std::string relativeTo(const std::filesystem::path& file, const std::string& root);

// The project folder as the runs use it: its path as given, without a trailing "/".
std::string folderText(const std::filesystem::path& folder);

// A source file of the project as UTF-8 text: only a regular file (never through a link swapped in
// after the scan, never a FIFO), and none above the size limit. `reason` says why there is none;
// `refused` tells a file we will not read (not a regular file, a link, too large) from one that is
// gone or unreadable.
std::optional<std::string> readSourceText(const std::filesystem::path& file, std::string* reason = nullptr,
                                          bool* refused = nullptr);

// The warning of a source file a run leaves out, which like every line of the full and incremental
// runs carries no component prefix: "Warning: Failed to parse <file>: <reason>".
void logParseFailure(const std::string& relativePath, const std::string& reason);

// The language the registry gives the file's extension; unknown for none.
ProgrammingLanguage languageOfFile(const LanguageRegistry& registry, const std::filesystem::path& file);

// The error a failed embedding or storing stage ends the run with: an IndexingError as it is, a
// cancelled embedding as a cancelled run, anything else as an embedding failure with its text.
IndexingError asIndexingError(std::exception_ptr error);

}  // namespace vq::indexer
