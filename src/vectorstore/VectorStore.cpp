/*
 * Speaks Qdrant's REST API for one collection: request bodies are built by hand as JSON text, go
 * out through get, send or sendLent, and are judged by the status that comes back. Writes and
 * searches throw VectorStoreError when that status is not ok, while the existence check, the
 * health check and the point count turn a failure into false or 0. Replies to the searches all
 * pass through decodeSearchResponse, which throws DecodingError for a malformed one. The
 * collection must exist before points are stored or queried, which ensureCollection sees to.
 */
#include "vectorstore/VectorStore.h"

#include "base/Log.h"
#include "base/UrlEncoding.h"
#include "core/model/JsonFields.h"
#include "core/text/UnicodeText.h"

#include <charconv>
#include <stdexcept>

namespace vq {
namespace {

constexpr auto kGetTimeout = std::chrono::seconds(30);
constexpr auto kHealthTimeout = std::chrono::seconds(2);
constexpr auto kHealthConnectTimeout = std::chrono::seconds(1);
// Applies to everything sent through sendLent, so to the searches as well, which are POST
// requests.
constexpr auto kWriteTimeout = std::chrono::seconds(60);
const char* kLog = "VectorStore";
// The most room an upsert body keeps between requests (an indexing run's are up to 8 MB).
constexpr size_t kKeptBodyBytes = 16u * 1024 * 1024;

// The text ends up in an exception's message, so a reply that is not valid UTF-8 is swapped for
// the given text instead of being passed on.
std::string bodyText(const HttpResponse& r, const std::string& otherwise) {
    return isValidUtf8(r.body) ? r.body : otherwise;
}

// The filtered and hybrid bodies carry each 32-bit value widened to double.
void appendWidened(std::string& out, const std::vector<float>& v) { appendVectorJson(out, v, true); }

// 0.1f goes out as 0.1 here but as 0.10000000149011612 through appendWidened. Both read back to
// the same 32-bit value.
void appendShortest(std::string& out, const std::vector<float>& v) { appendVectorJson(out, v, false); }

// std::to_chars ignores the locale, so a decimal comma can never get into the JSON, and it picks
// the shortest text that reads back to the same value. The value must be finite, because NaN and
// infinity have no JSON form. The 40 bytes hold any int, float or double in that form.
template <typename T>
void appendNumber(std::string& out, T value) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// Gives back the host URL without trailing slashes, so that appending "/collections" never doubles
// one. The scheme is compared as written, so only lower-case http and https pass. A path after the
// host is kept.
std::string validatedBase(const std::string& host) {
    std::string base = host;
    const auto scheme = base.find("://");
    if (scheme == std::string::npos) throw std::invalid_argument("Invalid Qdrant host URL: " + host);
    const std::string s = base.substr(0, scheme);
    if (s != "http" && s != "https") throw std::invalid_argument("Invalid Qdrant host URL: " + host);
    const size_t hostStart = scheme + 3;
    // Stays npos when the URL ends with its host and port; otherwise it marks where the path,
    // query or fragment begins.
    const size_t hostEnd = base.find_first_of("/?#", hostStart);
    const std::string authority =
        base.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    if (authority.empty() || authority.front() == ':') throw std::invalid_argument("Invalid Qdrant host URL: " + host);
    // A query or fragment straight after the host is refused, since paths are later appended to
    // the end of this text.
    if (hostEnd != std::string::npos && base[hostEnd] != '/')
        throw std::invalid_argument("Invalid Qdrant host URL: " + host);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

// Read by createTextIndexes and by hybridSearch, so a field added here is both indexed and
// searched. The list is built once, on first use, and the reference stays valid until the program
// ends.
const std::vector<std::string>& VectorStore::textIndexedFields() {
    static const std::vector<std::string> fields = {"code", "symbol_name", "search_tags", "summary", "search_queries"};
    return fields;
}

VectorStore::VectorStore(const std::string& host, const std::string& collectionName)
    : baseURL_(validatedBase(host)), collectionName_(collectionName) {}

// The parts docs, points and query give the base URL followed by /collections/docs/points/query.
// Encoding each part on its own keeps special characters in a collection name from altering the
// path.
std::string VectorStore::url(std::initializer_list<std::string> parts) const {
    std::string u = baseURL_ + "/collections";
    for (const auto& p : parts) {
        u.push_back('/');
        u += percentEncodePathSegment(p);
    }
    return u;
}

HttpResponse VectorStore::get(const std::string& u) const {
    HttpRequest r;
    r.url = u;
    r.timeout = kGetTimeout;
    return session_.send(r);
}

// The body is this call's own copy, so what sendLent hands back simply dies with it.
HttpResponse VectorStore::send(const std::string& method, const std::string& u, std::string body) const {
    return sendLent(method, u, body);
}

HttpResponse VectorStore::sendLent(const std::string& method, const std::string& u, std::string& body) const {
    HttpRequest r;
    r.method = method;
    r.url = u;
    r.timeout = kWriteTimeout;
    // A request without a body, such as the DELETE of a collection, carries neither header.
    if (!body.empty()) {
        r.headers.emplace_back("Content-Type", "application/json");
        // Sent whole at once: waiting for "100 Continue" would only add a round trip.
        r.headers.emplace_back("Expect", "");
    }
    r.body = std::move(body);
    // Hands the buffer back on a normal return and on an exception alike. It is declared after r
    // and so destroyed before it, while r.body still exists; swapping the two declarations would
    // read a dead string.
    struct GiveBack {
        std::string& to;
        std::string& from;
        ~GiveBack() { to = std::move(from); }
    } giveBack{body, r.body};
    return session_.send(r);
}

// Any status but 200 and any network failure count as missing, so ensureCollection answers a
// failed lookup with an attempt to create the collection.
bool VectorStore::collectionExists() {
    try {
        return get(url({collectionName_})).status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

// The size matters only when the collection is created; an existing one is kept as it is, whatever
// vector length it was made for. The text indexes are requested on every call, so a collection
// that lacks some gets another chance.
void VectorStore::ensureCollection(int size) {
    if (!collectionExists()) {
        std::string body = "{\"vectors\":{\"size\":";
        appendNumber(body, size);
        body += ",\"distance\":\"Cosine\"}}";
        const HttpResponse r = send("PUT", url({collectionName_}), std::move(body));
        if (!r.ok()) throw VectorStoreError::collectionCreationFailed();
    }
    createTextIndexes();
}

// Each field has its own try block, so one failure does not keep the remaining fields from being
// requested, and ensureCollection still succeeds. With min_token_len 2, words of a single
// character are not indexed.
void VectorStore::createTextIndexes() {
    for (const auto& field : textIndexedFields()) {
        std::string body = "{\"field_name\":";
        appendJsonString(body, field);
        body += ",\"field_schema\":{\"type\":\"text\",\"tokenizer\":\"word\",\"min_token_len\":2,\"lowercase\":true}}";
        try {
            const HttpResponse r = send("PUT", url({collectionName_, "index"}), std::move(body));
            if (r.ok()) {
                logDebug(kLog, "Text index created for field '" + field + "'");
            } else {
                logWarning(kLog, "Text index for '" + field + "' may already exist or is unsupported");
            }
        } catch (const std::exception& e) {
            logWarning(kLog, "Failed to create text index for '" + field + "': " + e.what() + " (non-fatal)");
        }
    }
}

void VectorStore::deleteCollection() {
    // Must stand before the request: the counter then rises before the server can drop a point,
    // and again on leaving, even when the delete throws.
    const ClearingCollection clearing(*this);
    const HttpResponse r = send("DELETE", url({collectionName_}), std::string());
    if (!r.ok()) throw VectorStoreError::deleteFailed("Failed to delete collection");
}

void VectorStore::upsertPoints(const std::vector<VectorPoint>& points) {
    if (points.empty()) return;
    // Each thread's upsert body keeps its room from one request to the next: written into a fresh
    // allocation, a megabyte body is a megabyte of pages the kernel must zero first.
    thread_local std::string body;
    // Runs on every way out, after sendLent has given the buffer back. Swapping with an empty
    // string really frees the memory, whereas clear() would keep the capacity. A body of 8 MB
    // keeps its room; one that grew past 16 MiB does not.
    struct Trim {
        std::string& body;
        ~Trim() {
            if (body.capacity() > kKeptBodyBytes) std::string().swap(body);
        }
    } trim{body};
    // Throws on a NaN or infinite vector value before anything is sent, so none of these points is
    // stored.
    encodeUpsertBody(points, body);
    const HttpResponse r = sendLent("PUT", url({collectionName_, "points"}), body);
    if (!r.ok()) throw VectorStoreError::upsertFailed(bodyText(r, "Unknown error"));
}

// Deletes by filter, so the points' ids need not be known. The match is on the exact text: a path
// spelled differently from the stored one removes nothing.
void VectorStore::deletePointsForFile(const std::string& filePath) {
    std::string body = "{\"filter\":{\"must\":[{\"key\":\"file\",\"match\":{\"value\":";
    appendJsonString(body, filePath);
    body += "}}]}}";
    const HttpResponse r = send("POST", url({collectionName_, "points", "delete"}), std::move(body));
    if (!r.ok()) throw VectorStoreError::deleteFailed(bodyText(r, "Unknown error"));
}

std::vector<VectorSearchResult> VectorStore::searchVectors(const std::vector<float>& vector, int limit,
                                                           float threshold) {
    std::string body = "{\"query\":";
    appendShortest(body, vector);
    body += ",\"limit\":";
    appendNumber(body, limit);
    body += ",\"score_threshold\":";
    // The server applies the threshold, so weaker hits never reach the decoder.
    appendNumber(body, threshold);
    body += ",\"with_payload\":true}";
    const HttpResponse r = send("POST", url({collectionName_, "points", "query"}), std::move(body));
    if (!r.ok()) throw VectorStoreError::searchFailed(bodyText(r, "Unknown error"));
    return decodeSearchResponse(r.body);
}

std::vector<VectorSearchResult> VectorStore::searchWithFilter(const std::vector<float>& vector,
                                                              const FilterConditions& filter, int limit,
                                                              float threshold) {
    std::string body = "{\"query\":";
    appendWidened(body, vector);
    body += ",\"filter\":{\"must\":";
    // The strict handler throws on invalid UTF-8 in a filter before the request goes out, unlike
    // appendJsonString, which replaces the bad bytes.
    body += nlohmann::json(filter).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    body += "},\"limit\":";
    appendNumber(body, limit);
    body += ",\"score_threshold\":";
    // Widened like the vector: 0.3f is sent as 0.30000001192092896 here and as 0.3 by
    // searchVectors.
    appendNumber(body, static_cast<double>(threshold));
    body += ",\"with_payload\":true}";
    const HttpResponse r = send("POST", url({collectionName_, "points", "query"}), std::move(body));
    if (!r.ok()) throw VectorStoreError::searchFailed(bodyText(r, ""));
    return decodeSearchResponse(r.body);
}

// One request runs two candidate searches: the nearest points overall, and the nearest among those
// where at least one indexed field matches the text. Reciprocal rank fusion (rrf) then merges the
// two lists, so a point found by both moves up. Fused scores come from ranks and not from
// similarity; the threshold is not part of this request and takes effect only in the fallback.
std::vector<VectorSearchResult> VectorStore::hybridSearch(const std::vector<float>& vector, const std::string& text,
                                                          int limit, float threshold) {
    // Each list fetches twice what is wanted, giving the fusion more to choose from: a limit of 10
    // takes 20 candidates from each and returns at most 10.
    const int prefetchLimit = limit * 2;
    std::string conditions = "[";
    bool first = true;
    for (const auto& field : textIndexedFields()) {
        if (!first) conditions.push_back(',');
        first = false;
        conditions += "{\"key\":";
        appendJsonString(conditions, field);
        conditions += ",\"match\":{\"text\":";
        appendJsonString(conditions, text);
        conditions += "}}";
    }
    conditions += "]";
    std::string body = "{\"prefetch\":[{\"query\":";
    appendWidened(body, vector);
    body += ",\"limit\":";
    appendNumber(body, prefetchLimit);
    body += "},{\"query\":";
    appendWidened(body, vector);
    body += ",\"filter\":{\"should\":";
    body += conditions;
    body += "},\"limit\":";
    appendNumber(body, prefetchLimit);
    body += "}],\"query\":{\"fusion\":\"rrf\"},\"limit\":";
    appendNumber(body, limit);
    body += ",\"with_payload\":true}";
    const HttpResponse r = send("POST", url({collectionName_, "points", "query"}), std::move(body));
    // These two statuses mean that the server refused the query itself, so a plain vector search
    // is tried in its place. Other failures throw, as a second query would not cure them.
    if (r.status == 400 || r.status == 422) {
        logWarning(kLog,
                   "Hybrid search unsupported (HTTP " + std::to_string(r.status) + "), falling back to vector search");
        return searchVectors(vector, limit, threshold);
    }
    if (!r.ok()) throw VectorStoreError::searchFailed(bodyText(r, "Unknown error"));
    return decodeSearchResponse(r.body);
}

// Asks for the list of collections and not for this store's own, so a server on which the
// collection is yet to be created still counts as healthy.
bool VectorStore::checkHealth() {
    try {
        HttpRequest r;
        r.url = baseURL_ + "/collections";
        r.timeout = kHealthTimeout;
        r.connectTimeout = kHealthConnectTimeout;
        return session_.send(r).status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

bool vectorStoreAnswers(const std::string& host) {
    try {
        // The collection name only satisfies the constructor; checkHealth never uses it, so no
        // such collection has to exist.
        return VectorStore(host, "velquarion").checkHealth();
    } catch (const std::exception&) {
        // A host setting that is no URL must not stop the caller, or the process.
        return false;
    }
}

int VectorStore::pointCount() {
    try {
        const HttpResponse r = get(url({collectionName_}));
        if (r.status != 200) return 0;
        const auto j = nlohmann::json::parse(r.body);
        if (!j.is_object()) return 0;
        auto result = j.find("result");
        if (result == j.end() || !result->is_object()) return 0;
        // points_count goes first, and vectors_count is read only when the former is absent or
        // null. A null points_count beside a vectors_count of 12 gives 12, while a points_count of
        // "12" as text gives 0.
        for (const char* key : {"points_count", "vectors_count"}) {
            auto it = result->find(key);
            if (it != result->end() && it->is_number_integer()) return static_cast<int>(it->get<int64_t>());
            if (it != result->end() && !it->is_null()) return 0;  // a value of the wrong kind does not decode
        }
        return 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// A null "result" or "points" counts as absent. When both lists are present both are decoded, so a
// malformed top-level list fails the reply even though result.points would win.
std::vector<VectorSearchResult> decodeSearchResponse(const std::string& body) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError(std::string("The search reply is not valid JSON: ") + e.what());
    }
    if (!j.is_object()) throw DecodingError("Expected a JSON object for SearchResponse");
    auto decodeList = [](const nlohmann::json& list) {
        if (!list.is_array()) throw DecodingError("Expected a list for \"points\" in SearchResponse");
        std::vector<VectorSearchResult> hits;
        hits.reserve(list.size());
        // fromJson throws on a bad hit, so one of them rejects the whole reply instead of
        // shortening the list unnoticed.
        for (const auto& item : list) hits.push_back(VectorSearchResult::fromJson(item));
        return hits;
    };
    // The optional tells a missing list from an empty one: an empty result.points is still the
    // answer, and the top-level list is not used.
    std::optional<std::vector<VectorSearchResult>> fromResult;
    if (auto result = j.find("result"); result != j.end() && !result->is_null()) {
        if (!result->is_object()) throw DecodingError("Expected a JSON object for \"result\" in SearchResponse");
        if (auto points = result->find("points"); points != result->end() && !points->is_null()) {
            fromResult = decodeList(*points);
        }
    }
    std::optional<std::vector<VectorSearchResult>> topLevel;
    if (auto points = j.find("points"); points != j.end() && !points->is_null()) topLevel = decodeList(*points);
    if (fromResult) return std::move(*fromResult);
    if (topLevel) return std::move(*topLevel);
    return {};
}

}  // namespace vq
