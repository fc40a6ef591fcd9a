#include "indexing/SemanticProjectIndexer.h"

#include <unordered_map>
#include <unordered_set>

#include "analysis/TreeSitterParser.h"
#include "base/Log.h"
#include "core/crypto/Sha256.h"
#include "core/model/IndexingErrors.h"
#include "core/system/PathContainment.h"
#include "core/text/Text.h"
#include "indexing/IndexerFiles.h"
#include "indexing/IndexerSupport.h"
#include "indexing/IndexingText.h"

// Re-indexing changed files and the git-based incremental run of SemanticProjectIndexer.

namespace vq {

namespace fs = std::filesystem;
using namespace indexer;

namespace {

bool sameSymbols(const std::vector<SemanticSymbol>& oldSymbols, const std::vector<SemanticSymbol>& newSymbols) {
    if (oldSymbols.size() != newSymbols.size()) return false;
    std::unordered_map<std::string, const SemanticSymbol*> byKey;
    for (const auto& s : oldSymbols) byKey.emplace(s.symbolName + ":" + std::to_string(s.startLine), &s);
    for (const auto& s : newSymbols) {
        auto it = byKey.find(s.symbolName + ":" + std::to_string(s.startLine));
        if (it == byKey.end() || it->second->contentHash != s.contentHash) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Re-index of changed files

std::vector<fs::path> SemanticProjectIndexer::checkedFiles(const std::vector<fs::path>& files,
                                                           const fs::path& projectFolder) const {
    // Every file must lie inside the project once symbolic links are followed: nothing outside
    // it is read, whoever asks.
    for (const auto& f : files) {
        const fs::path absolute = f.is_absolute() ? f : projectFolder / f;
        if (!resolveWithin(projectFolder, absolute))
            throw IndexingError::projectNotFound("File is outside the project folder: " + f.string());
    }
    return files;
}

void SemanticProjectIndexer::reindexFiles(const std::vector<fs::path>& files, const fs::path& projectFolder) {
    if (isIndexing_) return;  // a full run is active and covers the project
    const auto checked = checkedFiles(files, projectFolder);
    std::lock_guard job(jobMutex_);
    if (closing_) return;
    reindexFilesLocked(checked, projectFolder);
}

void SemanticProjectIndexer::reindexFilesLocked(const std::vector<fs::path>& files, const fs::path& projectFolder,
                                                IndexingReport* out) {
    if (!embedding_->isAvailable()) {
        logText(LogLevel::warning, "WARNING: Skipping reindex - embedding service is not available");
        throw IndexingError::embeddingFailed("Embedding service is not available");
    }
    const std::string P = folderText(projectFolder);
    store_->beginBatch();
    struct Discard {
        VectorStoreProtocol& store;
        ~Discard() { store.discardBatch(); }
    } discard{*store_};

    for (const auto& fileIn : files) {
        // Closing stops a long re-index between files; the files done so far stay indexed.
        if (stop_.stop_requested()) throw IndexingError::cancelled();
        const fs::path file = fileIn.is_absolute() ? fileIn : fs::path(P) / fileIn;
        const std::string rel = relativeTo(file, P);
        std::vector<SemanticSymbol> oldSymbols;
        {
            std::lock_guard lock(stateMutex_);
            for (const auto& s : indexedSymbols_)
                if (s.fileRelativePath == rel) oldSymbols.push_back(s);
        }
        // Read once, from a regular file only: the watcher hands over whatever appeared in the
        // folder, and a FIFO or an oversize file is skipped with a line instead of failing the batch.
        // A file that is not UTF-8 text is left out too, as a full run leaves it out: failing here
        // would fail every later incremental run on the same file; its old symbols and points go.
        std::string reason;
        bool refused = false;
        auto text = readSourceText(file, &reason, &refused);
        std::error_code ec;
        if (!text && !refused && !fs::is_regular_file(file, ec)) {
            // A file that has gone keeps no cache entry; its symbols and points stay until the
            // caller removes the deleted file.
            cache_.removeEntry(rel);
            throw std::runtime_error(reason);
        }
        if (!text) {
            logParseFailure(rel, reason);
            if (!refused) {
                removeDeletedFileLocked(rel);
                // Still a code file of the project, as a full run counts it.
                std::lock_guard lock(stateMutex_);
                indexedFiles_.insert(rel);
            }
            continue;
        }
        if (out) {
            ++out->files;
            ++out->parsedFiles;
        }
        const ProgrammingLanguage language = languageOfFile(registry_, file);
        cache_.removeEntry(rel);
        auto newSymbols = assignParentSymbols(parser_.parseSource(*text, language, rel));
        const std::string hash = sha256Hex(*text);
        cache_.storeSymbols(rel, hash, newSymbols, language);
        // The file's outgoing edges as the code is now; a failure leaves the file without edges
        // until it is re-indexed again.
        std::vector<DependencyEdge> fileEdges;
        try {
            TreeSitterParser edgeParser(registry_);
            fileEdges = edgeParser.extractDependencies(*text, language, rel, newSymbols);
        } catch (const std::exception&) {
        }
        if (out) out->edges += static_cast<int>(fileEdges.size());

        if (sameSymbols(oldSymbols, newSymbols)) {
            logInfo("Reindex",
                    rel + ": all " + std::to_string(newSymbols.size()) + " symbols unchanged, skipping embedding");
        } else {
            store_->deletePointsForFile(rel);
            // Context lines name callers and imports, so the chunks are cut against the graph
            // with this file's new edges, not the ones it had before the change. Only the edges
            // those lines can name are taken, in the graph's order (the project's other edges
            // first, then the file's): calls of the file's symbols and the file's own imports.
            std::unordered_set<std::string_view> names;
            for (const auto& sym : newSymbols) names.insert(sym.symbolName);
            auto named = [&](const DependencyEdge& e) {
                return (e.kind == DependencyEdgeKind::calls && names.count(e.targetName)) ||
                       (e.kind == DependencyEdgeKind::imports && e.sourceFile == rel);
            };
            DependencyGraph graph;
            {
                std::lock_guard lock(stateMutex_);
                for (const auto& e : dependencyGraph_.edges)
                    if (e.sourceFile != rel && named(e)) graph.edges.push_back(e);
            }
            for (const auto& e : fileEdges)
                if (named(e)) graph.edges.push_back(e);
            const auto chunks = chunking_.chunk(newSymbols, true, &graph);
            // No summary generator exists, so the summary and query maps stay empty.
            const ChunkTextMap summaries;
            std::vector<std::string> texts;
            texts.reserve(chunks.size());
            for (const auto& c : chunks) texts.push_back(makeEmbeddingText(c, summaries));
            auto vectors = embedding_->embedDocuments(texts, stop_.get_token());
            std::vector<VectorPoint> points;
            for (std::size_t k = 0; k < std::min(chunks.size(), vectors.size()); ++k)
                points.push_back(makePointPayload(chunks[k], std::move(vectors[k]), P, std::nullopt, std::nullopt));
            store_->upsertPoints(points);
            if (out) out->chunks += static_cast<int>(points.size());
            logInfo("Reindex", rel + ": changed \xE2\x80\x94 re-embedded " + std::to_string(chunks.size()) +
                                   " chunks from " + std::to_string(newSymbols.size()) + " symbols");
        }

        std::lock_guard lock(stateMutex_);
        std::erase_if(indexedSymbols_, [&](const SemanticSymbol& s) { return s.fileRelativePath == rel; });
        indexedSymbols_.insert(indexedSymbols_.end(), newSymbols.begin(), newSymbols.end());
        std::erase_if(dependencyGraph_.edges, [&](const DependencyEdge& e) { return e.sourceFile == rel; });
        dependencyGraph_.edges.insert(dependencyGraph_.edges.end(), fileEdges.begin(), fileEdges.end());
        indexedFiles_.insert(rel);
    }
    store_->flushBatch(stop_.get_token());
    try {
        cache_.saveCache();
    } catch (const std::exception&) {
    }
    saveDependencyGraphLocked();
}

// ---------------------------------------------------------------------------------------------
// Git-based incremental run

IndexingReport SemanticProjectIndexer::incrementalIndex(const fs::path& projectFolder,
                                                        IndexingProgressHandler progress) {
    std::unique_lock job(jobMutex_);
    if (closing_) throw IndexingError::cancelled();
    return incrementalIndexLocked(projectFolder, progress);
}

IndexingReport SemanticProjectIndexer::incrementalIndexLocked(const fs::path& projectFolder,
                                                              const IndexingProgressHandler& progress) {
    const std::string P = folderText(projectFolder);
    const auto began = std::chrono::steady_clock::now();
    IndexingReport out;
    // Ways out without a full run: the counts follow the files re-indexed and removed, so that what
    // the caller records for the project (symbols, code files) stays true without a scan.
    auto finished = [&] {
        {
            std::lock_guard lock(stateMutex_);
            indexedFileCount_ = static_cast<int>(indexedFiles_.size());
            totalSymbols_ = static_cast<int>(indexedSymbols_.size());
        }
        out.symbols = totalSymbols();
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return out;
    };
    auto fullRun = [&] {
        if (!beginFullRun()) throw IndexingError::embeddingFailed("Already indexing");
        return indexProjectLocked(P, progress);
    };
    GitService git(P);
    if (!git.isGitRepository()) {
        logText("Not a git repository, falling back to full indexing");
        return fullRun();
    }
    auto head = git.runGit({"rev-parse", "HEAD"});
    if (!head) {
        logText("Could not get current commit, falling back to full indexing");
        return fullRun();
    }
    const std::string current(text::trimWhitespaceAndNewlines(*head));
    const auto last = lastIndexedCommit();
    const auto changed = git.changedFilesSince(last);

    auto advance = [&] {
        {
            std::lock_guard lock(stateMutex_);
            lastIndexedCommit_ = current;
        }
        saveLastIndexedCommit();
    };
    if (!last) {
        logText("First time indexing, performing full index");
        const IndexingReport n = fullRun();
        advance();
        return n;
    }
    if (!git.knowsCommit(*last)) {
        // Rewritten history or garbage collection took the commit away (or its file was empty):
        // nothing can be compared with it, so everything is indexed again.
        logText("Last indexed commit '" + *last + "' is unknown to git, performing full index");
        const IndexingReport n = fullRun();
        advance();
        return n;
    }
    if (changed.empty()) {
        logText("No files changed since last index at commit " + *last);
        const int t = totalSymbols();
        reportProgress(progress, "Complete", t, t, "No changes detected");
        startWatchingLocked(P);
        return finished();
    }
    logText("Git-based incremental indexing: " + std::to_string(changed.size()) + " files changed since " + *last);
    std::vector<fs::path> existing;
    std::vector<std::string> deleted;
    for (const auto& rel : changed) {
        const fs::path file = fs::path(P) / rel;
        std::error_code ec;
        if (fs::is_regular_file(file, ec))
            existing.push_back(file);
        else
            deleted.push_back(rel);
    }
    for (const auto& rel : deleted) removeDeletedFileLocked(rel);
    // Git paths are relative to the repository; a link inside it may still lead elsewhere.
    std::erase_if(existing, [&](const fs::path& f) { return !resolveWithin(P, f); });
    // What a full run's scan and the watcher leave out stays out here too: git also reports
    // committed dependency folders (node_modules), build output and hidden files.
    const std::vector<std::string> patterns = excludePatterns();
    const ExcludeGlobs globs(patterns);
    std::erase_if(existing, [&](const fs::path& f) { return isExcludedEntry(relativeTo(f, P), globs); });
    const auto indexable = registry_.filterIndexableFiles(existing, P, patterns);
    if (!indexable.empty()) {
        const int m = static_cast<int>(indexable.size());
        const auto kinds = fileKinds(indexable);
        reportProgress(progress, "Indexing", 0, m, "Indexing " + std::to_string(m) + " changed files...",
                       IndexingFiles{0, m, kinds});
        reindexFilesLocked(indexable, P, &out);
        advance();
        reportProgress(progress, "Complete", m, m, "Indexed " + std::to_string(m) + " changed files",
                       IndexingFiles{m, m, kinds});
        startWatchingLocked(P);
        return finished();
    }
    logText("No supported files in changed set");
    const int t = totalSymbols();
    reportProgress(progress, "Complete", t, t, "No indexable changes");
    advance();
    startWatchingLocked(P);
    return finished();
}

void SemanticProjectIndexer::saveLastIndexedCommit() {
    const auto commit = lastIndexedCommit();
    if (commit) writeLastIndexedCommit(options_.projectId, *commit);
}

void SemanticProjectIndexer::saveDependencyGraph() { saveDependencyGraphLocked(); }

void SemanticProjectIndexer::saveDependencyGraphLocked() {
    std::vector<DependencyEdge> edges;
    {
        std::lock_guard lock(stateMutex_);
        edges = dependencyGraph_.edges;
    }
    saveDependencyGraphFile(options_.projectId, edges);
}

}  // namespace vq
