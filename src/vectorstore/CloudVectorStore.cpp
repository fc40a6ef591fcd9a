/*
 * Keeps a project's vectors in a server-side index, translating between local payload keys and
 * cloud records. The index id is found by project path on first use and cached; writes create a
 * missing index through ensureIndex(), while searches, counts and deleteIndex() only look it up.
 * Between beginBatch() and flushBatch() or discardBatch(), upserts only queue converted points;
 * outside a batch they upload at once. mutex_ guards the cached id and the queue, and these
 * methods do not hold it during requests, so a slow server does not block other callers on it.
 */
#include "vectorstore/CloudVectorStore.h"

#include <cmath>
#include <thread>

#include "base/Log.h"
#include "core/http/HttpClient.h"
#include "core/system/StopPause.h"

namespace vq {

namespace {

// A missing key and a value of another type both give nullopt, so such a field is left out of the
// upload.
std::optional<std::string> str(const Payload& p, const char* key) {
    const auto it = p.find(key);
    if (it == p.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

// Only the int kind counts: a number stored as floating point, even 12.0, is treated as absent.
std::optional<std::int64_t> integer(const Payload& p, const char* key) {
    const auto it = p.find(key);
    if (it == p.end() || it->second.kind() != AnyCodableValue::Kind::int_) return std::nullopt;
    return it->second.intValue();
}

}  // namespace

CloudVectorStore::CloudVectorStore(std::shared_ptr<APIClient> api, std::string projectName, std::string projectPath)
    : api_(std::move(api)), projectName_(std::move(projectName)), projectPath_(std::move(projectPath)) {}

// Maps local keys to cloud fields; makeSearchResult() goes the other way, so the two must change
// together. The cloud record requires content and filePath, hence the empty strings for missing
// values.
CloudVectorPoint CloudVectorStore::makeCloudPoint(const VectorPoint& point) {
    const Payload& p = point.payload;
    CloudVectorPoint out;
    out.id = point.id;
    out.vector = point.vector;
    const bool document = str(p, "content_type") == std::optional<std::string>("document");
    out.payload.content = str(p, document ? "text" : "code").value_or("");
    out.payload.filePath = str(p, "file").value_or("");
    out.payload.symbolName = str(p, "symbol_name");
    out.payload.symbolKind = str(p, "type");
    out.payload.startLine = integer(p, "line");
    out.payload.endLine = integer(p, "end_line");
    out.payload.language = str(p, "language");
    out.payload.summary = str(p, "summary");
    out.payload.searchQueries = str(p, "search_queries");
    out.payload.contentType = str(p, "content_type");
    out.payload.documentType = str(p, "document_type");
    out.payload.chunkIndex = integer(p, "chunk_index");
    out.payload.pageNumber = integer(p, "page_number");
    out.payload.totalChunks = integer(p, "total_chunks");
    if (const auto it = p.find("is_complete_symbol");
        it != p.end() && it->second.kind() == AnyCodableValue::Kind::bool_)
        out.payload.isCompleteSymbol = it->second.boolValue();
    return out;
}

VectorSearchResult CloudVectorStore::makeSearchResult(const CloudSearchResult& r) {
    const CloudVectorPayload& f = r.fields;
    Payload p;
    p["file"] = f.filePath;
    // Only the document type is restored. For any other type the content goes back under "code",
    // and the type itself and any chunk or page figures are dropped.
    if (f.contentType == std::optional<std::string>("document")) {
        p["content_type"] = "document";
        p["text"] = f.content;
        if (f.documentType) p["document_type"] = *f.documentType;
        if (f.chunkIndex) p["chunk_index"] = *f.chunkIndex;
        if (f.pageNumber) p["page_number"] = *f.pageNumber;
        if (f.totalChunks) p["total_chunks"] = *f.totalChunks;
    } else {
        p["code"] = f.content;
    }
    if (f.symbolName) p["symbol_name"] = *f.symbolName;
    if (f.symbolKind) p["type"] = *f.symbolKind;
    if (f.startLine) p["line"] = *f.startLine;
    if (f.endLine) p["end_line"] = *f.endLine;
    if (f.language) p["language"] = *f.language;
    if (f.summary) p["summary"] = *f.summary;
    if (f.searchQueries) p["search_queries"] = *f.searchQueries;
    if (f.isCompleteSymbol) p["is_complete_symbol"] = *f.isCompleteSymbol;
    return {r.id, r.score, std::move(p)};
}

// The slice size is ceil(n / kTargetRequests) held between 1 and kMaxBatchSize, so a large n may
// take more than kTargetRequests requests. With a slice size of 4, n = 10 gives 4, 4, 2; the sizes
// add up to n.
std::vector<std::size_t> CloudVectorStore::uploadSliceSizes(std::size_t n) {
    std::vector<std::size_t> out;
    if (n == 0) return out;
    auto b = static_cast<std::size_t>(std::ceil(double(n) / double(kTargetRequests)));
    b = std::max<std::size_t>(1, std::min<std::size_t>(b, kMaxBatchSize));
    for (std::size_t done = 0; done < n; done += b) out.push_back(std::min(b, n - done));
    return out;
}

std::optional<std::string> CloudVectorStore::cachedId() {
    std::lock_guard lock(mutex_);
    return indexId_;
}

// Leaves the cache alone; callers that want the id kept store it themselves.
std::optional<CloudIndexInfo> CloudVectorStore::lookUp() {
    const auto reply = api_->requestOptionalJson(CloudIndexEndpoint::byPath(projectPath_));
    if (!reply) return std::nullopt;
    return APIClient::decodeReply(*reply, [](const nlohmann::json& j) { return CloudIndexInfo::decode(j); });
}

std::string CloudVectorStore::ensureIndex() {
    if (auto id = cachedId()) return *id;
    // Held across lookup and creation, so two first callers cannot both find nothing and each
    // create an index. It is separate from mutex_ so that users of the cached id and the queue
    // need not wait meanwhile. Where both are held, ensureMutex_ is taken first.
    std::lock_guard ensure(ensureMutex_);
    if (auto id = cachedId()) return *id;  // a concurrent first caller found or made it
    std::string id;
    if (auto found = lookUp()) {
        id = found->id;
    } else {
        id = api_->request<CloudIndexInfo>(CloudIndexEndpoint::create(projectName_, projectPath_)).id;
    }
    std::lock_guard lock(mutex_);
    indexId_ = id;
    return id;
}

void CloudVectorStore::deleteIndex() {
    if (auto id = cachedId()) {
        api_->executeRequest(CloudIndexEndpoint::remove(*id));
        std::lock_guard lock(mutex_);
        // Another caller may have cached a different id while the request ran, so only the deleted
        // one is forgotten.
        if (indexId_ == id) indexId_.reset();
        return;
    }
    if (auto found = lookUp()) api_->executeRequest(CloudIndexEndpoint::remove(found->id));
}

// Sends the slices one after another, checking each reply before the next goes out. A failure or a
// stop throws midway and leaves the slices already accepted on the server.
void CloudVectorStore::uploadPoints(const std::string& indexId, const std::vector<CloudVectorPoint>& points,
                                    std::stop_token stop) {
    const auto sizes = uploadSliceSizes(points.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::vector<CloudVectorPoint> slice(points.begin() + static_cast<std::ptrdiff_t>(start),
                                                  points.begin() + static_cast<std::ptrdiff_t>(start + sizes[i]));
        const auto reply = api_->requestJson(CloudIndexEndpoint::upsert(indexId, slice));
        APIClient::decodeReply(reply, [](const nlohmann::json& j) {
            decodeCloudUpsertResponse(j);
            return 0;
        });
        start += sizes[i];
        // No pause follows the last slice, so a stop requested during it does not turn a finished
        // upload into a cancelled one.
        if (i + 1 < sizes.size() && !pauseUnlessStopped(std::chrono::milliseconds(kUpsertBatchDelayMs), stop))
            throw HttpError(HttpError::Kind::Cancelled, "The upload was cancelled");
    }
}

void CloudVectorStore::flush(std::stop_token stop) {
    std::vector<CloudVectorPoint> taken;
    {
        std::lock_guard lock(mutex_);
        // Taken under the lock, uploaded without it. The points are not put back if the upload
        // throws, so the caller must supply them again.
        if (pendingPoints_) taken = std::move(*pendingPoints_);
        pendingPoints_.reset();  // the batch is over whatever follows
    }
    // Returning here keeps an empty batch from creating an index.
    if (taken.empty()) return;
    uploadPoints(ensureIndex(), taken, stop);
}

void CloudVectorStore::upsertPoints(const std::vector<VectorPoint>& points) {
    if (points.empty()) return;
    std::vector<CloudVectorPoint> converted;
    converted.reserve(points.size());
    for (const auto& p : points) converted.push_back(makeCloudPoint(p));
    {
        std::lock_guard lock(mutex_);
        // A present but empty queue still means an open batch, hence the test on the optional and
        // not on its size.
        if (pendingPoints_) {
            pendingPoints_->insert(pendingPoints_->end(), std::make_move_iterator(converted.begin()),
                                   std::make_move_iterator(converted.end()));
            return;
        }
    }
    uploadPoints(ensureIndex(), converted);
}

// Acts on the server's points only: points of the same file queued in an open batch stay queued.
// The reply must carry vectorCount as an upsert's does, so the same decoder checks it.
void CloudVectorStore::deletePointsForFile(const std::string& filePath) {
    const std::string id = ensureIndex();
    const auto reply = api_->requestJson(CloudIndexEndpoint::deleteByFilter(id, filePath));
    APIClient::decodeReply(reply, [](const nlohmann::json& j) {
        decodeCloudUpsertResponse(j);
        return 0;
    });
    logDebug("CloudVectorStore", "deleteByFile completed for " + filePath);
}

std::vector<VectorSearchResult> CloudVectorStore::search(const std::vector<float>& vector,
                                                         const std::optional<std::string>& query, int limit,
                                                         float threshold) {
    auto id = cachedId();
    if (!id) {
        const auto found = lookUp();
        if (!found) return {};  // no index yet: nothing to find, and nothing is created
        std::lock_guard lock(mutex_);
        indexId_ = found->id;
        id = found->id;
    }
    auto results =
        api_->requestList<CloudSearchResult>(CloudIndexEndpoint::search(*id, vector, query, limit, threshold),
                                             [](const nlohmann::json& j) { return CloudSearchResult::decode(j); });
    std::vector<VectorSearchResult> out;
    out.reserve(results.size());
    for (const auto& r : results) out.push_back(makeSearchResult(r));
    return out;
}

// Gives 0 for a failed request as well as for an empty or absent index, so 0 does not prove that
// there are no points.
int CloudVectorStore::count() {
    try {
        if (auto id = cachedId())
            return static_cast<int>(api_->request<CloudIndexInfo>(CloudIndexEndpoint::get(*id)).vectorCount);
        const auto found = lookUp();
        if (!found) return 0;
        std::lock_guard lock(mutex_);
        indexId_ = found->id;
        return static_cast<int>(found->vectorCount);
    } catch (const std::exception&) {
        return 0;
    }
}

void CloudVectorStore::ensureCollection(int) { ensureIndex(); }
void CloudVectorStore::deleteCollection() {
    // A named object, so that it lasts until the return and spans the requests.
    const ClearingCollection clearing(*this);
    deleteIndex();
}
void CloudVectorStore::resetCollection() {
    const ClearingCollection clearing(*this);
    // Empties the index but keeps it and its cached id, unlike deleteCollection(); a missing index
    // is created first.
    api_->executeRequest(CloudIndexEndpoint::clear(ensureIndex()));
}

void CloudVectorStore::beginBatch() {
    std::lock_guard lock(mutex_);
    // Also replaces a queue that is already open, so a second beginBatch() discards what the first
    // had gathered.
    pendingPoints_.emplace();
}
void CloudVectorStore::flushBatch(std::stop_token stop) { flush(stop); }
void CloudVectorStore::discardBatch() {
    std::lock_guard lock(mutex_);
    pendingPoints_.reset();
}

std::vector<VectorSearchResult> CloudVectorStore::hybridSearch(const std::vector<float>& vector,
                                                               const std::string& text, int limit, float threshold) {
    // Empty text still counts as a query here; searchWithoutText() is the way to send none.
    return search(vector, text, limit, threshold);
}

std::vector<VectorSearchResult> CloudVectorStore::searchWithoutText(const std::vector<float>& vector, int limit,
                                                                    float threshold) {
    return search(vector, std::nullopt, limit, threshold);
}

bool CloudVectorStore::checkHealth() {
    try {
        // Asks for the account's list of indexes and not for this project's index, so a project
        // without one can still be healthy.
        api_->requestList<CloudIndexInfo>(CloudIndexEndpoint::list(),
                                          [](const nlohmann::json& j) { return CloudIndexInfo::decode(j); });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int CloudVectorStore::pointCount() { return count(); }

}  // namespace vq
