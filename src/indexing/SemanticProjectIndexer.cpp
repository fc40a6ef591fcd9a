#include "indexing/SemanticProjectIndexer.h"

#include <cstdio>
#include <deque>
#include <future>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "analysis/TreeSitterParser.h"
#include "core/system/AtomicFile.h"
#include "core/model/IndexingErrors.h"
#include "core/system/Log.h"
#include "core/system/PathContainment.h"
#include "core/system/ProjectPath.h"
#include "core/crypto/Sha256.h"
#include "base/ThreadPool.h"
#include "core/system/ProjectFile.h"
#include "indexing/FolderWatcher.h"
#include "indexing/IndexerFiles.h"
#include "indexing/IndexingText.h"
#include "core/text/Text.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

// The runs print some lines without a component prefix.
void plainLine(const std::string& text) { logText(text); }

void report(const IndexingProgressHandler& progress, std::string phase, int current, int total, std::string message) {
    if (progress) progress(IndexingUpdate{std::move(phase), current, total, std::move(message)});
}

std::string relativeTo(const fs::path& file, const std::string& root) {
    return ProjectPath(root).relativeOf(file.string()).value_or(file.string());
}

// The project folder as the runs use it: its path as given, without a trailing "/".
std::string folderText(const fs::path& folder) { return ProjectPath::withoutTrailingSlashes(folder.string()); }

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

// The error a failed embedding or storing stage ends the run with.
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

// A source file of the project as UTF-8 text: only a regular file (never through a link swapped in
// after the scan, never a FIFO), and none above the size limit.
// `refused` tells a file we will not read (not a regular file, a link, too large) from one that is
// gone or unreadable.
std::optional<std::string> readUtf8(const fs::path& file, std::string* reason = nullptr, bool* refused = nullptr) {
    ProjectFileRead read = readProjectFile(file, kMaxSourceFileBytes);
    if (!read) {
        if (refused)
            *refused = read.problem == ProjectFileRead::Problem::notRegular ||
                       read.problem == ProjectFileRead::Problem::symlink ||
                       read.problem == ProjectFileRead::Problem::tooLarge;
        if (reason) {
            switch (read.problem) {
            case ProjectFileRead::Problem::missing: *reason = "File not found: " + file.string(); break;
            case ProjectFileRead::Problem::tooLarge:
                *reason = "Skipped, larger than " + std::to_string(kMaxSourceFileBytes / (1024 * 1024)) + " MB (" +
                          std::to_string(read.size) + " bytes): " + file.string();
                break;
            default: *reason = "Not read, " + read.reason; break;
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

// Upserts of a full run in flight at once, each on a connection of its own (the HTTP client keeps
// them open between requests), the embedded batches that may wait for one, and how many waiting
// batches one upsert may take together (fewer, larger requests when the store falls behind).
constexpr int kStoreStreams = 4;
constexpr std::size_t kQueuedStoreBatches = 12;
constexpr std::size_t kBatchesPerUpsert = 4;
// Macro batches whose embedding texts are built together, ahead of the embedding.
constexpr std::size_t kTextBlockBatches = 8;
// Macro batches being embedded at once. One batch's requests leave the embedding server idle while
// its last ones are answered and the next batch is sent; with the next batch already under way
// the server stays busy (embedding and storing the whole Go standard library at level max took
// 6.6-6.8 s one batch at a time, 5.3-5.4 s two at once, 5.0-5.1 s three).
constexpr std::size_t kBatchesEmbeddedAtOnce = 2;
// One upsert request's limits: well below the 32 MB a Qdrant server accepts by default.
constexpr std::size_t kMaxRequestPoints = 400;
constexpr std::size_t kMaxRequestBytes = 8u * 1024 * 1024;

// Roughly what a point adds to an upsert body.
std::size_t encodedSizeOf(const VectorPoint& point) {
    std::size_t bytes = 64 + point.id.size() + point.vector.size() * 14;
    for (const auto& [key, value] : point.payload) {
        bytes += key.size() + 8;
        if (const std::string* text = value.string()) bytes += text->size() + text->size() / 8;
    }
    return bytes;
}

// Upserts the points in order, in requests of at most kMaxRequestPoints points and (but for a
// single larger point) kMaxRequestBytes. Stops at the first failing request and rethrows its error.
void upsertInRequests(VectorStoreProtocol& store, const std::vector<VectorPoint>& points) {
    for (std::size_t from = 0; from < points.size();) {
        std::size_t to = from, bytes = 0;
        while (to < points.size() && to - from < kMaxRequestPoints) {
            const std::size_t next = encodedSizeOf(points[to]);
            if (to > from && bytes + next > kMaxRequestBytes) break;
            bytes += next;
            ++to;
        }
        if (from == 0 && to == points.size()) {
            store.upsertPoints(points);
        } else {
            store.upsertPoints(std::vector<VectorPoint>(points.begin() + static_cast<std::ptrdiff_t>(from),
                                                        points.begin() + static_cast<std::ptrdiff_t>(to)));
        }
        from = to;
    }
}

// The storing side of a full run: threads of its own (never the pool's, whose tasks the run may
// be) take embedded batches from a bounded queue, turn them into points and store them, several
// waiting batches in one upsert. After the first failure no further upsert is started, and push()
// and finish() rethrow that failure. The destructor drops the queued batches and waits for those
// being stored. push(), finish() and abandon() are for the one thread that runs the pipeline.
class StoreStreams {
public:
    using Batch = std::function<std::vector<VectorPoint>()>;
    using Store = std::function<void(const std::vector<VectorPoint>&)>;

    StoreStreams(int streams, std::size_t capacity, std::size_t batchesPerUpsert, Store store)
        : capacity_(capacity), batchesPerUpsert_(std::max<std::size_t>(1, batchesPerUpsert)), store_(std::move(store)) {
        for (int i = 0; i < streams; ++i) threads_.emplace_back([this] { run(); });
    }
    ~StoreStreams() { abandon(); }
    StoreStreams(const StoreStreams&) = delete;
    StoreStreams& operator=(const StoreStreams&) = delete;

    // Queues a batch, waiting while the queue is full.
    void push(Batch batch) {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return error_ || queue_.size() < capacity_; });
        if (error_) std::rethrow_exception(error_);
        queue_.push_back(std::move(batch));
        changed_.notify_all();
    }
    // Waits until every queued batch is stored.
    void finish() {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return error_ || (queue_.empty() && busy_ == 0); });
        if (error_) {
            // Nothing that started may still be writing once the failure is reported.
            queue_.clear();
            changed_.wait(lock, [&] { return busy_ == 0; });
            std::rethrow_exception(error_);
        }
    }
    // Drops the queued batches, waits for those being stored and ends the threads.
    void abandon() {
        {
            std::lock_guard lock(m_);
            closing_ = true;
            queue_.clear();
            changed_.notify_all();
        }
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            changed_.wait(lock, [&] { return closing_ || (!error_ && !queue_.empty()); });
            if (closing_) return;
            std::vector<Batch> taken;
            while (!queue_.empty() && taken.size() < batchesPerUpsert_) {
                taken.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            ++busy_;
            changed_.notify_all();
            lock.unlock();
            std::exception_ptr failed;
            try {
                std::vector<VectorPoint> points;
                for (auto& batch : taken) {
                    auto more = batch();
                    points.insert(points.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
                }
                taken.clear();
                store_(points);
            } catch (...) {
                failed = std::current_exception();
            }
            taken.clear();
            lock.lock();
            --busy_;
            if (failed && !error_) error_ = failed;
            changed_.notify_all();
        }
    }

    const std::size_t capacity_;
    const std::size_t batchesPerUpsert_;
    const Store store_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    int busy_ = 0;
    bool closing_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

// Builds a full run's embedding texts in order, a block at a time, on a thread of its own (each
// block spread over the pool by `build`), so the first batches are embedded while later texts are
// still being built. waitFor() is for the one thread that runs the pipeline; the destructor stops
// after the block being built.
class OrderedTexts {
public:
    using Build = std::function<void(std::size_t from, std::size_t to)>;
    OrderedTexts(std::size_t count, std::size_t block, Build build)
        : thread_([this, count, block = std::max<std::size_t>(1, block), build = std::move(build)](std::stop_token stop) {
              for (std::size_t from = 0; from < count && !stop.stop_requested(); from += block) {
                  const std::size_t to = std::min(count, from + block);
                  std::exception_ptr failed;
                  try {
                      build(from, to);
                  } catch (...) {
                      failed = std::current_exception();
                  }
                  std::lock_guard lock(m_);
                  if (failed) {
                      error_ = failed;
                      ready_.notify_all();
                      return;
                  }
                  built_ = to;
                  ready_.notify_all();
              }
          }) {}
    OrderedTexts(const OrderedTexts&) = delete;
    OrderedTexts& operator=(const OrderedTexts&) = delete;

    // Waits until the texts before `end` are built; rethrows the builder's failure.
    void waitFor(std::size_t end) {
        std::unique_lock lock(m_);
        ready_.wait(lock, [&] { return built_ >= end || error_; });
        if (built_ < end) std::rethrow_exception(error_);
    }

private:
    std::mutex m_;
    std::condition_variable ready_;
    std::size_t built_ = 0;
    std::exception_ptr error_;
    std::jthread thread_;  // last: it starts once everything it uses is there, and ends first
};

}  // namespace

std::optional<IndexingLevel> indexingLevelNamed(std::string_view level) {
    if (level == "low") return IndexingLevel{2, 20};
    if (level == "medium") return IndexingLevel{4, 30};
    if (level == "high") return IndexingLevel{6, 50};
    if (level == "max") return IndexingLevel{10, 100};
    return std::nullopt;
}

bool SemanticProjectIndexer::isExcludedEntry(const std::string& relativePath, const ExcludeGlobs& patterns) {
    const auto& names = LanguageRegistry::defaultExcludedDirectories();
    for (const auto& part : fs::path(relativePath)) {
        const std::string name = part.string();
        if (name.empty() || name == "/") continue;
        if (name[0] == '.') return true;
        for (const auto& excluded : names)
            if (name == excluded) return true;
    }
    return !patterns.empty() && patterns.excludes(relativePath);
}

// ---------------------------------------------------------------------------------------------
// Construction and restore

SemanticProjectIndexer::SemanticProjectIndexer(std::shared_ptr<EmbeddingServiceProtocol> embedding,
                                               std::shared_ptr<VectorStoreProtocol> store, Options options)
    : embedding_(std::move(embedding)),
      store_(std::move(store)),
      options_(std::move(options)),
      registry_(LanguageRegistry::shared()),
      parser_(registry_),
      chunking_(ChunkingConfig{30, 500, 50, 100}),
      git_(options_.projectPath),
      cache_(options_.projectId, options_.projectPath, indexerCacheDirectory(options_.projectId), options_.encryption),
      excludePatterns_(options_.excludePatterns) {}

std::shared_ptr<SemanticProjectIndexer> SemanticProjectIndexer::create(std::shared_ptr<EmbeddingServiceProtocol> embedding,
                                                                       std::shared_ptr<VectorStoreProtocol> store,
                                                                       Options options) {
    if (options.fileConcurrency < 1) options.fileConcurrency = 1;
    if (options.macroBatchSize < 1) options.macroBatchSize = 1;
    std::shared_ptr<SemanticProjectIndexer> indexer(
        new SemanticProjectIndexer(std::move(embedding), std::move(store), std::move(options)));
    indexer->restore();
    return indexer;
}

void SemanticProjectIndexer::restore() {
    try {
        cache_.loadCacheIndex();
    } catch (const std::exception&) {
        // No index yet, or an unreadable one: start with an empty cache.
    }
    auto symbols = cache_.allCachedSymbols();
    // The files the index covered when the last indexer ended, as far as the cache knows them:
    // an entry of a file that is gone or now excluded is not one the index covers.
    std::set<std::string> files;
    const ExcludeGlobs globs(excludePatterns());
    for (const auto& [rel, entry] : cache_.index().files) {
        std::error_code ec;
        if (!isExcludedEntry(rel, globs) && fs::is_regular_file(fs::path(options_.projectPath) / rel, ec))
            files.insert(rel);
    }
    std::lock_guard state(stateMutex_);
    totalSymbols_ = static_cast<int>(symbols.size());
    indexedSymbols_ = std::move(symbols);
    indexedFiles_ = std::move(files);
    lastIndexedCommit_ = readLastIndexedCommit(options_.projectId);
    if (auto edges = loadDependencyGraphFile(options_.projectId)) dependencyGraph_.edges = std::move(*edges);
}

SemanticProjectIndexer::~SemanticProjectIndexer() {
    stop_.request_stop();
    {
        std::lock_guard lock(watchMutex_);
        if (watcher_) watcher_->stop();
        watcher_.reset();
    }
    // Batches still queued find the indexer closing and do nothing; the one running ends soon,
    // its embedding calls being cancelled.
    closing_ = true;
    batches_.reset();
}

// ---------------------------------------------------------------------------------------------
// State

std::vector<SemanticSymbol> SemanticProjectIndexer::indexedSymbols() const {
    std::lock_guard lock(stateMutex_);
    return indexedSymbols_;
}
DependencyGraph SemanticProjectIndexer::dependencyGraph() const {
    std::lock_guard lock(stateMutex_);
    return dependencyGraph_;
}
int SemanticProjectIndexer::totalSymbols() const {
    std::lock_guard lock(stateMutex_);
    return totalSymbols_;
}
int SemanticProjectIndexer::indexedFileCount() const {
    std::lock_guard lock(stateMutex_);
    return indexedFileCount_;
}
std::optional<std::chrono::system_clock::time_point> SemanticProjectIndexer::lastIndexed() const {
    std::lock_guard lock(stateMutex_);
    return lastIndexed_;
}
std::optional<std::string> SemanticProjectIndexer::lastIndexedCommit() const {
    std::lock_guard lock(stateMutex_);
    return lastIndexedCommit_;
}
bool SemanticProjectIndexer::isWatching() const {
    std::lock_guard lock(watchMutex_);
    return watcher_ != nullptr;
}
void SemanticProjectIndexer::setLlmSummariesEnabled(bool enabled) {
    std::lock_guard lock(stateMutex_);
    llmSummariesEnabled_ = enabled;
}
void SemanticProjectIndexer::setOnDocumentFilesChanged(DocumentFilesHandler handler) {
    std::lock_guard lock(stateMutex_);
    onDocumentFilesChanged_ = std::move(handler);
}
void SemanticProjectIndexer::setOnDocumentFilesDeleted(DeletedDocumentsHandler handler) {
    std::lock_guard lock(stateMutex_);
    onDocumentFilesDeleted_ = std::move(handler);
}
void SemanticProjectIndexer::setAnalyticsCapture(AnalyticsCapture capture) {
    std::lock_guard lock(stateMutex_);
    analytics_ = std::move(capture);
}

ProgrammingLanguage SemanticProjectIndexer::languageOf(const fs::path& file) const {
    const auto& map = registry_.extensionMap();
    auto it = map.find(lowerExtension(file));
    return it == map.end() ? ProgrammingLanguage::unknown : it->second;
}

// ---------------------------------------------------------------------------------------------
// Full run

std::string describe(const IndexingReport& r) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
    return "Indexed " + std::to_string(r.symbols) + " symbols from " + std::to_string(r.files) + " files (" +
           std::to_string(r.parsedFiles) + " parsed, " + std::to_string(r.cachedFiles) + " cached), " +
           std::to_string(r.edges) + " edges, " + std::to_string(r.chunks) + " chunks, " +
           std::to_string(r.documents) + " documents in " + seconds + "s";
}

IndexingReport SemanticProjectIndexer::indexProject(const fs::path& projectFolder, IndexingProgressHandler progress) {
    // Decided here, atomically: a second full run is refused even while the first one is still
    // waiting for the queue or running its pre-flight checks.
    bool expected = false;
    if (!isIndexing_.compare_exchange_strong(expected, true)) throw IndexingError::embeddingFailed("Already indexing");
    std::lock_guard job(jobMutex_);
    return indexProjectLocked(projectFolder, progress);
}

std::optional<SemanticProjectIndexer::ParseResult> SemanticProjectIndexer::parseOne(const fs::path& file,
                                                                                    const std::string& rel) const {
    std::string reason;
    auto text = readUtf8(file, &reason);
    if (!text) {
        plainLine("Warning: Failed to parse " + rel + ": " + reason);
        return std::nullopt;
    }
    ParseResult result;
    result.relativePath = rel;
    result.contentHash = sha256Hex(*text);
    result.language = languageOf(file);
    TreeSitterParser parser(registry_);
    if (auto cached = cache_.cachedSymbols(rel, result.contentHash)) {
        result.symbols = std::move(*cached);
        result.wasCached = true;
        if (!result.symbols.empty()) {
            try {
                result.edges = parser.extractDependencies(*text, result.language, rel, result.symbols);
            } catch (const std::exception&) {
                // The file contributes no edges.
            }
        }
        return result;
    }
    try {
        // One parse gives the symbols and the edges.
        FileAnalysis analysis = parser.analyzeSource(*text, result.language, rel);
        result.symbols = std::move(analysis.symbols);
        if (!result.symbols.empty()) result.edges = std::move(analysis.edges);
    } catch (const std::exception& e) {
        plainLine("Warning: Failed to parse " + rel + ": " + e.what());
        return std::nullopt;
    }
    return result;
}

IndexingReport SemanticProjectIndexer::indexProjectLocked(const fs::path& projectFolder,
                                                          const IndexingProgressHandler& progress) {
    // isIndexing_ is already set by the caller; every way out below clears it.
    struct ClearFlag {
        std::atomic<bool>& flag;
        ~ClearFlag() { flag = false; }
    } clearFlag{isIndexing_};
    const auto began = std::chrono::steady_clock::now();
    IndexingReport out;
    out.fullRun = true;
    auto finished = [&] {
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return out;
    };

    const std::string P = folderText(projectFolder);
    std::error_code ec;
    if (!fs::exists(P, ec)) throw IndexingError::projectNotFound(P);

    report(progress, "Checking", 0, 2, "Checking services availability...");
    if (!embedding_->isAvailable()) {
        plainLine("ERROR: Embedding service is not available");
        throw IndexingError::embeddingFailed(
            "Embedding service is not available. The bundled llama-server may have failed to start.");
    }
    report(progress, "Checking", 1, 2, "Checking vector database...");
    if (!store_->checkHealth()) {
        plainLine("ERROR: Vector store (Qdrant) is not available");
        throw IndexingError::storageFailed("Qdrant vector database is not available. Please ensure Qdrant is running.");
    }
    plainLine("Pre-flight checks passed: Ollama \xE2\x9C\x93, Qdrant \xE2\x9C\x93");
    isCancelled_ = false;
    {
        std::lock_guard lock(stateMutex_);
        currentProjectPath_ = fs::path(P);
    }

    report(progress, "Scanning", 0, 0, "Scanning project files...");
    FolderScan folderScan = registry_.scanFolder(P, std::nullopt, excludePatterns());
    const std::vector<fs::path> files = std::move(folderScan.codeFiles);
    out.documentFiles = std::move(folderScan.documentFiles);
    if (isCancelled_) throw IndexingError::cancelled();
    std::set<std::string> scanned;
    for (const auto& f : files) scanned.insert(relativeTo(f, P));

    // Parallel parse: at most fileConcurrency files at once, this thread among them (it never
    // waits for a pool task that has not started, so runs on pool threads cannot starve each
    // other). Results are taken (and reported) on this thread in the order the parses finish.
    const int total = static_cast<int>(files.size());
    std::vector<ParseResult> results;
    {
        // Shared with the helpers: one that starts after this block finds no file left and
        // touches nothing else.
        struct ParseLoop {
            std::size_t count = 0;
            std::atomic<std::size_t> next{0};
            std::atomic<bool> abandon{false};
            std::mutex m;
            std::condition_variable cv;
            std::deque<std::optional<ParseResult>> finished;
            std::size_t pushed = 0;
        };
        auto loop = std::make_shared<ParseLoop>();
        loop->count = files.size();
        auto parseAt = [this, loop, &files, &P](std::size_t i) {
            std::optional<ParseResult> r;
            if (!loop->abandon && !isCancelled_ && !stop_.stop_requested()) {
                try {
                    r = parseOne(files[i], relativeTo(files[i], P));
                    if (r) r->fileIndex = i;
                } catch (const std::exception& e) {
                    plainLine("Warning: Failed to parse " + relativeTo(files[i], P) + ": " + e.what());
                }
            }
            std::lock_guard lock(loop->m);
            loop->finished.push_back(std::move(r));
            ++loop->pushed;
            loop->cv.notify_all();
        };
        auto helper = [loop, parseAt] {
            for (std::size_t i; (i = loop->next.fetch_add(1)) < loop->count;) parseAt(i);
        };
        // However this block is left, every file is taken and every parse finished first.
        struct Finish {
            ParseLoop& loop;
            const std::function<void(std::size_t)> parseAt;
            ~Finish() {
                loop.abandon = true;
                for (std::size_t i; (i = loop.next.fetch_add(1)) < loop.count;) parseAt(i);
                std::unique_lock lock(loop.m);
                loop.cv.wait(lock, [&] { return loop.pushed == loop.count; });
            }
        } finish{*loop, parseAt};
        const int workers = std::min<int>(options_.fileConcurrency, std::max(total, 0));
        for (int w = 1; w < workers; ++w) pool().submit(helper);
        int done = 0;
        while (done < total) {
            std::optional<std::optional<ParseResult>> r;
            {
                std::lock_guard lock(loop->m);
                if (!loop->finished.empty()) {
                    r = std::move(loop->finished.front());
                    loop->finished.pop_front();
                }
            }
            if (!r) {
                if (const std::size_t i = loop->next.fetch_add(1); i < loop->count) {
                    parseAt(i);
                } else {
                    std::unique_lock lock(loop->m);
                    loop->cv.wait(lock, [&] { return !loop->finished.empty(); });
                }
                continue;
            }
            ++done;
            report(progress, "Parsing", done, total,
                   "Parsing files (" + std::to_string(done) + "/" + std::to_string(total) + ")...");
            if (*r) results.push_back(std::move(**r));
        }
        if (isCancelled_ || stop_.stop_requested()) throw IndexingError::cancelled();
    }

    std::vector<SemanticSymbol> allSymbols;
    int parsedCount = 0, cachedCount = 0;
    std::vector<char> hasSymbols(files.size(), 0);
    for (auto& r : results) {
        hasSymbols[r.fileIndex] = !r.symbols.empty();
        if (r.wasCached) {
            ++cachedCount;
        } else {
            ++parsedCount;
            cache_.storeSymbols(r.relativePath, r.contentHash, r.symbols, r.language);
        }
        allSymbols.insert(allSymbols.end(), std::make_move_iterator(r.symbols.begin()),
                          std::make_move_iterator(r.symbols.end()));
        r.symbols.clear();
    }
    // Writing the cache (one file per source file, each flushed to disk) runs beside the rest of
    // the run, which no longer touches the cache; the run does not end before it is written.
    struct AwaitSave {
        std::future<void> save;
        ~AwaitSave() {
            if (save.valid()) save.wait();
        }
    } cacheSave{std::async(std::launch::async, [this] {
        try {
            cache_.saveCache();
        } catch (const std::exception&) {
            // The cache stays dirty in memory and is written by the next save.
        }
    })};
    if (isCancelled_) throw IndexingError::cancelled();

    const int symbolCount = static_cast<int>(allSymbols.size());
    out.files = total;
    out.parsedFiles = parsedCount;
    out.cachedFiles = cachedCount;
    out.symbols = symbolCount;
    if (symbolCount == 0) {
        std::lock_guard lock(stateMutex_);
        totalSymbols_ = 0;
        indexedFileCount_ = total;
        indexedFiles_ = scanned;
        lastIndexed_ = std::chrono::system_clock::now();
        return finished();
    }
    plainLine("Parsed " + std::to_string(parsedCount) + " files, used cache for " + std::to_string(cachedCount) +
              " files");
    plainLine("Total symbols extracted: " + std::to_string(symbolCount));

    // Dependencies: extracted beside each file's parse, joined here in scan order.
    report(progress, "Dependencies", 0, total, "Extracting dependencies...");
    std::vector<std::vector<DependencyEdge>> perFile(files.size());
    for (auto& r : results) perFile[r.fileIndex] = std::move(r.edges);
    std::size_t edgeCount = 0;
    for (const auto& e : perFile) edgeCount += e.size();
    std::vector<DependencyEdge> edges;
    edges.reserve(edgeCount);
    for (int i = 0; i < total; ++i) {
        edges.insert(edges.end(), std::make_move_iterator(perFile[i].begin()), std::make_move_iterator(perFile[i].end()));
        if (progress && hasSymbols[i] && (i + 1) % 50 == 0)
            report(progress, "Dependencies", i + 1, total,
                   "Extracting dependencies (" + std::to_string(i + 1) + "/" + std::to_string(total) + ")...");
    }
    perFile = {};
    out.edges = static_cast<int>(edgeCount);
    const DependencyGraph graph(std::move(edges));
    // The indexer's copy of the graph and its file are written beside the chunking, which only
    // reads the graph; the run does not end (nor fail) before both are done.
    struct AwaitGraph {
        std::future<void> publish;
        ~AwaitGraph() {
            if (publish.valid()) publish.wait();
        }
    } graphPublish{std::async(std::launch::async, [this, &graph] {
        {
            std::lock_guard lock(stateMutex_);
            dependencyGraph_ = graph;
        }
        saveDependencyGraphFile(options_.projectId, graph.edges);
    })};
    plainLine("Extracted " + std::to_string(edgeCount) + " dependency edges");

    // Chunks, built side by side on the pool (this thread taking part).
    report(progress, "Chunking", 0, symbolCount, "Creating RAG chunks...");
    const int workers = std::max(1, options_.fileConcurrency);
    const auto loop = [this, workers](std::size_t count, const std::function<void(std::size_t)>& fn) {
        pool().parallelFor(count, workers, fn);
    };
    const std::vector<RAGChunk> chunks = chunking_.chunk(allSymbols, true, &graph, loop);
    plainLine("Created " + std::to_string(chunks.size()) + " chunks from " + std::to_string(symbolCount) + " symbols");
    if (isCancelled_) throw IndexingError::cancelled();
    if (chunks.empty()) {
        std::lock_guard lock(stateMutex_);
        totalSymbols_ = symbolCount;
        indexedFileCount_ = total;
        indexedFiles_ = scanned;
        lastIndexed_ = std::chrono::system_clock::now();
        indexedSymbols_ = std::move(allSymbols);
        return finished();
    }

    ChunkTextMap summaries, queries;
    bool summariesOn;
    {
        std::lock_guard lock(stateMutex_);
        summariesOn = llmSummariesEnabled_;
    }
    // No summary generator exists in this system: the step is reported and both maps stay
    // empty, so no chunk carries a summary or search queries.
    if (summariesOn) report(progress, "Summarizing", 0, symbolCount, "Generating AI summaries...");

    // Embedding and storing: this thread embeds the macro batches one after another (so a batch is
    // reported embedded before its upsert starts), while earlier batches are stored on the streams.
    const int chunkCount = static_cast<int>(chunks.size());
    report(progress, "Embedding", 0, chunkCount, "Generating embeddings...");
    std::vector<std::string> texts(chunks.size());
    OrderedTexts textsBuilt(chunks.size(), static_cast<std::size_t>(options_.macroBatchSize) * kTextBlockBatches,
                            [&](std::size_t from, std::size_t to) {
                                pool().parallelFor(to - from, workers, [&](std::size_t i) {
                                    texts[from + i] = makeEmbeddingText(chunks[from + i], summaries);
                                });
                            });
    // A chunk whose id comes again later is replaced by the later one when both are stored in
    // order; as batches are stored side by side, only the last of them is stored at all.
    std::vector<char> superseded(chunks.size(), 0);
    {
        std::unordered_set<Uuid> later;
        later.reserve(chunks.size());
        for (std::size_t i = chunks.size(); i-- > 0;)
            if (!later.insert(chunks[i].id()).second) superseded[i] = 1;
    }

    store_->resetCollection();  // its error ends the run unchanged
    store_->beginBatch();
    // Batch n is stored while later batches are embedded, on a few streams of their own.
    StoreStreams streams(kStoreStreams, kQueuedStoreBatches, kBatchesPerUpsert,
                         [this](const std::vector<VectorPoint>& points) { upsertInRequests(*store_, points); });
    try {
        int embedded = 0;
        const std::size_t batchSize = static_cast<std::size_t>(options_.macroBatchSize);
        // Batches are embedded on threads of the run's own, a few at once, and taken here in
        // order. However the loop is left, the embeddings still running are told to stop and
        // have ended (the futures' destructors wait) before the run goes on.
        std::stop_source embedStop;
        std::stop_callback stopEmbedding(stop_.get_token(), [&] { embedStop.request_stop(); });
        struct Embedding {
            std::size_t start, end;
            std::future<std::vector<EmbeddingVector>> vectors;
        };
        std::deque<Embedding> inFlight;
        struct StopEmbedding {
            std::stop_source& stop;
            ~StopEmbedding() { stop.request_stop(); }
        } stopOnExit{embedStop};
        std::size_t next = 0;
        while (next < chunks.size() || !inFlight.empty()) {
            while (next < chunks.size() && inFlight.size() < kBatchesEmbeddedAtOnce) {
                const std::size_t from = next, to = std::min(next + batchSize, chunks.size());
                next = to;
                textsBuilt.waitFor(to);
                std::vector<std::string> batchTexts(std::make_move_iterator(texts.begin() + static_cast<std::ptrdiff_t>(from)),
                                                    std::make_move_iterator(texts.begin() + static_cast<std::ptrdiff_t>(to)));
                inFlight.push_back({from, to,
                                     std::async(std::launch::async, [this, batchTexts = std::move(batchTexts),
                                                                     stop = embedStop.get_token()] {
                                         return embedding_->embed(batchTexts, stop);
                                     })});
            }
            if (isCancelled_) throw IndexingError::cancelled();
            const std::size_t start = inFlight.front().start, end = inFlight.front().end;
            auto vectors = inFlight.front().vectors.get();
            inFlight.pop_front();
            embedded += static_cast<int>(end - start);
            report(progress, "Embedding", embedded, chunkCount,
                   "Embedding " + std::to_string(embedded) + "/" + std::to_string(chunkCount) + " chunks...");
            streams.push([&, start, end, vectors = std::move(vectors)]() mutable {
                std::vector<VectorPoint> points;
                const std::size_t paired = std::min(end - start, vectors.size());
                points.reserve(paired);
                for (std::size_t k = 0; k < paired; ++k) {
                    const RAGChunk& chunk = chunks[start + k];
                    if (superseded[start + k]) continue;
                    std::optional<std::string> summary, query;
                    if (auto it = summaries.find(chunk.contentHash()); it != summaries.end()) summary = it->second;
                    if (auto it = queries.find(chunk.contentHash()); it != queries.end()) query = it->second;
                    points.push_back(makePointPayload(chunk, std::move(vectors[k]), P, summary, query));
                }
                return points;
            });
        }
        streams.finish();
        store_->flushBatch();
    } catch (...) {
        auto error = std::current_exception();
        // A late upsert must not land in a collection that a later run has already cleared.
        streams.abandon();
        store_->discardBatch();
        throw asIndexingError(error);
    }

    AnalyticsCapture analytics;
    {
        std::lock_guard lock(stateMutex_);
        totalSymbols_ = symbolCount;
        indexedFileCount_ = total;
        indexedFiles_ = scanned;
        lastIndexed_ = std::chrono::system_clock::now();
        indexedSymbols_ = std::move(allSymbols);
        analytics = analytics_;
    }
    report(progress, "Complete", symbolCount, symbolCount,
           "Indexed " + std::to_string(symbolCount) + " symbols from " + std::to_string(total) + " files");
    startWatchingLocked(P);
    if (analytics)
        analytics("project_indexing_completed",
                  {{"symbol_count", symbolCount}, {"file_count", total}, {"project_id", options_.projectId}});
    out.chunks = chunkCount;
    return finished();
}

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
    reindexFilesLocked(checked, projectFolder);
}

void SemanticProjectIndexer::reindexFilesLocked(const std::vector<fs::path>& files, const fs::path& projectFolder,
                                                IndexingReport* out) {
    if (!embedding_->isAvailable()) {
        plainLine("WARNING: Skipping reindex - embedding service is not available");
        throw IndexingError::embeddingFailed("Embedding service is not available");
    }
    const std::string P = folderText(projectFolder);
    store_->beginBatch();
    struct Discard {
        VectorStoreProtocol& store;
        ~Discard() { store.discardBatch(); }
    } discard{*store_};

    for (const auto& fileIn : files) {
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
        auto text = readUtf8(file, &reason, &refused);
        std::error_code ec;
        if (!text && !refused && !fs::is_regular_file(file, ec)) throw std::runtime_error(reason);
        if (!text) {
            plainLine("Warning: Failed to parse " + rel + ": " + reason);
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
        const ProgrammingLanguage language = languageOf(file);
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
            plainLine("[Reindex] " + rel + ": all " + std::to_string(newSymbols.size()) +
                      " symbols unchanged, skipping embedding");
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
            plainLine("[Reindex] " + rel + ": changed \xE2\x80\x94 re-embedded " + std::to_string(chunks.size()) +
                      " chunks from " + std::to_string(newSymbols.size()) + " symbols");
        }

        std::lock_guard lock(stateMutex_);
        std::erase_if(indexedSymbols_, [&](const SemanticSymbol& s) { return s.fileRelativePath == rel; });
        indexedSymbols_.insert(indexedSymbols_.end(), newSymbols.begin(), newSymbols.end());
        std::erase_if(dependencyGraph_.edges, [&](const DependencyEdge& e) { return e.sourceFile == rel; });
        dependencyGraph_.edges.insert(dependencyGraph_.edges.end(), fileEdges.begin(), fileEdges.end());
        indexedFiles_.insert(rel);
    }
    store_->flushBatch();
    try {
        cache_.saveCache();
    } catch (const std::exception&) {
    }
    saveDependencyGraphLocked();
}

// ---------------------------------------------------------------------------------------------
// Removal of a deleted file

void SemanticProjectIndexer::removeDeletedFiles(const std::string& relativePath) {
    std::lock_guard job(jobMutex_);
    removeDeletedFileLocked(relativePath);
}

void SemanticProjectIndexer::removeDeletedFileLocked(const std::string& rel) {
    try {
        store_->deletePointsForFile(rel);
    } catch (const std::exception&) {
        // The points stay until the next full run clears the collection; the rest still goes.
    }
    {
        std::lock_guard lock(stateMutex_);
        std::erase_if(indexedSymbols_, [&](const SemanticSymbol& s) { return s.fileRelativePath == rel; });
        std::erase_if(dependencyGraph_.edges, [&](const DependencyEdge& e) { return e.sourceFile == rel; });
        indexedFiles_.erase(rel);
    }
    cache_.removeEntry(rel);
    try {
        cache_.saveCache();
    } catch (const std::exception&) {
    }
    saveDependencyGraphLocked();
    logLine("Index", "Removed deleted file: " + rel);
}

// ---------------------------------------------------------------------------------------------
// Symbol trees and references

std::vector<SymbolTreeNode> SemanticProjectIndexer::symbolTree(const std::string& relativePath) const {
    std::vector<SemanticSymbol> mine;
    {
        std::lock_guard lock(stateMutex_);
        for (const auto& s : indexedSymbols_)
            if (s.fileRelativePath == relativePath) mine.push_back(s);
    }
    return treeBuilder_.buildTrees(mine);
}

std::vector<SymbolReference> SemanticProjectIndexer::findReferences(const std::string& name,
                                                                    const std::optional<std::string>& file) const {
    std::vector<SemanticSymbol> symbols;
    DependencyGraph graph;
    {
        std::lock_guard lock(stateMutex_);
        symbols = indexedSymbols_;
        graph = dependencyGraph_;
    }
    return findReferencesIn(options_.projectPath, symbols, graph, name, file);
}

// ---------------------------------------------------------------------------------------------
// Git-based incremental run

IndexingReport SemanticProjectIndexer::incrementalIndex(const fs::path& projectFolder, IndexingProgressHandler progress) {
    std::unique_lock job(jobMutex_);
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
        bool expected = false;
        if (!isIndexing_.compare_exchange_strong(expected, true))
            throw IndexingError::embeddingFailed("Already indexing");
        return indexProjectLocked(P, progress);
    };
    GitService git(P);
    if (!git.isGitRepository()) {
        plainLine("Not a git repository, falling back to full indexing");
        return fullRun();
    }
    auto head = git.runGit({"rev-parse", "HEAD"});
    if (!head) {
        plainLine("Could not get current commit, falling back to full indexing");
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
        plainLine("First time indexing, performing full index");
        const IndexingReport n = fullRun();
        advance();
        return n;
    }
    if (!git.knowsCommit(*last)) {
        // Rewritten history or garbage collection took the commit away (or its file was empty):
        // nothing can be compared with it, so everything is indexed again.
        plainLine("Last indexed commit '" + *last + "' is unknown to git, performing full index");
        const IndexingReport n = fullRun();
        advance();
        return n;
    }
    if (changed.empty()) {
        plainLine("No files changed since last index at commit " + *last);
        const int t = totalSymbols();
        report(progress, "Complete", t, t, "No changes detected");
        startWatchingLocked(P);
        return finished();
    }
    plainLine("Git-based incremental indexing: " + std::to_string(changed.size()) + " files changed since " + *last);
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
        report(progress, "Indexing", 0, m, "Indexing " + std::to_string(m) + " changed files...");
        reindexFilesLocked(indexable, P, &out);
        advance();
        report(progress, "Complete", m, m, "Indexed " + std::to_string(m) + " changed files");
        startWatchingLocked(P);
        return finished();
    }
    plainLine("No supported files in changed set");
    const int t = totalSymbols();
    report(progress, "Complete", t, t, "No indexable changes");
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

// ---------------------------------------------------------------------------------------------
// Folder watcher

std::vector<std::string> SemanticProjectIndexer::excludePatterns() const {
    std::lock_guard lock(stateMutex_);
    return excludePatterns_;
}

void SemanticProjectIndexer::setExcludePatterns(std::vector<std::string> patterns) {
    {
        std::lock_guard lock(stateMutex_);
        excludePatterns_ = std::move(patterns);
    }
    // The running watcher filters with the patterns it was started with.
    std::optional<fs::path> watched;
    {
        std::lock_guard lock(watchMutex_);
        if (watcher_ && watchContext_) watched = watchContext_->projectFolder;
    }
    if (watched) startWatchingLocked(*watched);
}

void SemanticProjectIndexer::startWatching(const fs::path& projectFolder) { startWatchingLocked(projectFolder); }
void SemanticProjectIndexer::stopWatching() { stopWatchingLocked(); }

void SemanticProjectIndexer::startWatchingLocked(const fs::path& projectFolder) {
    stopWatchingLocked();
    std::error_code ec;
    fs::path resolved = fs::canonical(projectFolder, ec);
    if (ec) resolved = projectFolder;
    auto context = std::make_shared<WatchContext>(WatchContext{resolved, excludePatterns()});
    auto globs = std::make_shared<ExcludeGlobs>(context->excludePatterns);

    FolderWatcher::Options o;
    o.latency = options_.watchLatency;
    o.isExcluded = [globs](const std::string& rel, bool) { return isExcludedEntry(rel, *globs); };
    // The watcher and the worker both end in the destructor before any member goes, so they may
    // refer to the indexer without owning it (and the last owner never lets go on either thread).
    auto watcher = std::make_unique<FolderWatcher>(
        resolved, o,
        [this, context](std::vector<std::string> paths) {
            enqueue([this, context, paths = std::move(paths)] { handleBatch(*context, paths); });
        },
        [this, context] { enqueue([this, context] { handleRescan(*context); }); });
    std::lock_guard lock(watchMutex_);
    watchContext_ = context;
    if (!watcher->start()) return;  // left unwatched; the context stays until the next stop
    watcher_ = std::move(watcher);
    logLine("FSWatcher", "Started watching " + folderText(projectFolder));
}

void SemanticProjectIndexer::stopWatchingLocked() {
    std::unique_ptr<FolderWatcher> old;
    {
        std::lock_guard lock(watchMutex_);
        old = std::move(watcher_);
        watchContext_.reset();
    }
    if (old) {
        old->stop();
        logLine("FSWatcher", "Stopped watching");
    }
}

void SemanticProjectIndexer::enqueue(std::function<void()> task) {
    batches_->post([this, task = std::move(task)] {
        if (!closing_) task();
    });
}

void SemanticProjectIndexer::handleBatch(const WatchContext& context, const std::vector<std::string>& paths) {
    const std::string root = folderText(context.projectFolder);
    std::vector<fs::path> existing;
    std::vector<std::string> deleted;
    for (const auto& p : paths) {
        std::error_code ec;
        const auto status = fs::symlink_status(p, ec);
        // As the scan does: regular files only; a file replaced by a link, a FIFO (whose open
        // would block) or a device is gone as far as the index is concerned.
        if (fs::is_regular_file(status) || fs::is_directory(status)) {
            if (resolveWithin(context.projectFolder, p)) existing.emplace_back(p);
        } else if (p.size() > root.size() + 1 && p.compare(0, root.size() + 1, root + "/") == 0) {
            deleted.push_back(p.substr(root.size() + 1));
        }
    }
    if (!deleted.empty()) {
        logLine("FSWatcher", "Detected " + std::to_string(deleted.size()) + " deleted files, cleaning index...");
        for (const auto& rel : deleted) removeDeletedFiles(rel);
        std::vector<std::string> deletedDocuments;
        for (const auto& rel : deleted)
            if (LanguageRegistry::documentFileExtensions().count(lowerExtension(rel))) deletedDocuments.push_back(rel);
        DeletedDocumentsHandler onDeleted;
        {
            std::lock_guard lock(stateMutex_);
            onDeleted = onDocumentFilesDeleted_;
        }
        if (onDeleted && !deletedDocuments.empty()) onDeleted(deletedDocuments);
    }

    const auto indexable = registry_.filterIndexableFiles(existing, root, context.excludePatterns);
    if (!indexable.empty()) {
        const std::string m = std::to_string(indexable.size());
        logLine("FSWatcher", "Detected " + m + " changed files, re-indexing...");
        try {
            reindexFiles(indexable, context.projectFolder);
            logLine("FSWatcher", "Re-indexed " + m + " files");
        } catch (const std::exception& e) {
            logLine("FSWatcher", std::string("Re-index failed: ") + e.what());
        }
    }

    // Documents pass the same exclusion rules as the document scan.
    const ExcludeGlobs globs(context.excludePatterns);
    auto documents = registry_.filterDocumentFiles(existing);
    std::erase_if(documents, [&](const fs::path& f) { return isExcludedEntry(relativeTo(f, root), globs); });
    if (!documents.empty()) {
        const std::string d = std::to_string(documents.size());
        DocumentFilesHandler handler;
        {
            std::lock_guard lock(stateMutex_);
            handler = onDocumentFilesChanged_;
        }
        if (!handler) {
            logLine("FSWatcher", "Detected " + d + " changed documents but no handler set");
        } else {
            try {
                handler(documents);
                logLine("FSWatcher", "Re-indexed " + d + " documents");
            } catch (const std::exception& e) {
                logLine("FSWatcher", std::string("Document re-index failed: ") + e.what());
            }
        }
    }
}

void SemanticProjectIndexer::handleRescan(const WatchContext& context) {
    // Events were lost: compare the whole folder with the index instead.
    const std::string root = folderText(context.projectFolder);
    std::vector<std::string> paths;
    for (const auto& f : registry_.scanProjectFiles(root, std::nullopt, context.excludePatterns)) paths.push_back(f.string());
    for (const auto& f : registry_.scanDocumentFiles(root, std::nullopt, context.excludePatterns)) paths.push_back(f.string());
    std::set<std::string> known;
    {
        std::lock_guard lock(stateMutex_);
        for (const auto& s : indexedSymbols_) known.insert(s.fileRelativePath);
    }
    for (const auto& rel : known) {
        std::error_code ec;
        if (!fs::exists(context.projectFolder / rel, ec)) paths.push_back(root + "/" + rel);
    }
    handleBatch(context, paths);
}

}  // namespace vq
