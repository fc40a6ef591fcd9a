/*
 * Turns texts into embedding vectors by posting them to the local server that a LlamaServerManager
 * looks after. The query and document calls put the model's prefix in front and hand over to
 * embed, which first makes sure a server answers, then cuts long texts, plans batches and sends
 * them in turn or in parallel. Results go into slots indexed by input position, so the order in
 * which replies arrive doesn't matter. embedBatch handles error replies by splitting, shortening
 * or waiting; what it can't solve leaves as an exception and ends the whole call.
 */
#include "embedding/LocalLlamaEmbedding.h"

#include "base/Log.h"
#include "base/ThreadPool.h"
#include "base/Utf8.h"
#include "core/model/EmbeddingModel.h"
#include "core/system/StopPause.h"
#include "core/system/ThreadChecks.h"
#include "core/text/UnicodeText.h"
#include "embedding/EmbeddingsReply.h"
#include "embedding/ModelFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <exception>

namespace vq {
namespace {

constexpr const char* kLlamaLog = "LocalLlamaEmbedding";

// Lengths and cuts count user-perceived characters with the same rule as everywhere else (a CR LF
// pair is one character), so the 20,000-character cut agrees with the rest of the system.
std::size_t lengthOf(std::string_view s) { return characterCount(s); }

// The first n user-perceived characters of s.
std::string firstUserCharacters(std::string_view s, std::size_t n) {
    // Texts that fit return here and are spared the split into one string per character below.
    if (characterCount(s) <= n) return std::string(s);
    std::vector<std::string> chars = characters(s);
    std::string out;
    for (std::size_t i = 0; i < n && i < chars.size(); ++i) out += chars[i];
    return out;
}

}  // namespace

// Read once from the built-in model's record and kept for the run.
std::string_view embeddingQueryPrefix() {
    // A function-local static is initialised once even under concurrent first calls, and the
    // returned view stays valid because the string lives until the program exits.
    static const std::string prefix = builtInEmbeddingModel().queryPrefix;
    return prefix;
}
std::string_view embeddingDocumentPrefix() {
    static const std::string prefix = builtInEmbeddingModel().documentPrefix;
    return prefix;
}

LocalLlamaEmbedding::LocalLlamaEmbedding(LlamaServerManager& manager, int batchSize, int concurrentBatches)
    : LocalLlamaEmbedding(manager, batchSize, concurrentBatches, Options{}) {}

// Both counts are raised to at least 1. With a batch size of 0, makeBatches would open with an
// empty batch and then never split by count; a negative one would turn into a huge limit when cast
// to size_t.
LocalLlamaEmbedding::LocalLlamaEmbedding(LlamaServerManager& manager, int batchSize, int concurrentBatches,
                                         Options options)
    : manager_(manager),
      batchSize_(std::max(1, batchSize)),
      concurrentBatches_(std::max(1, concurrentBatches)),
      options_(std::move(options)) {}

EmbeddingVector LocalLlamaEmbedding::embedQuery(const std::string& text, std::stop_token stop) {
    assertNotOnMainLoop();
    auto vectors = embed({std::string(embeddingQueryPrefix()) + text}, stop);
    if (vectors.empty()) throw EmbeddingServiceError::noEmbeddings();
    return std::move(vectors.front());
}

std::vector<EmbeddingVector> LocalLlamaEmbedding::embedDocuments(const std::vector<std::string>& texts,
                                                                 std::stop_token stop) {
    assertNotOnMainLoop();
    if (texts.empty()) return {};
    const std::string_view prefix = embeddingDocumentPrefix();
    // Without a prefix the caller's strings are passed on as they are, which saves a copy of each
    // text.
    if (prefix.empty()) return embed(texts, stop);
    std::vector<std::string> prefixed;
    prefixed.reserve(texts.size());
    for (auto& t : texts) prefixed.push_back(std::string(prefix) + t);
    return embed(prefixed, stop);
}

// Asks for health first and starts the server only when that fails. A failed start becomes false
// and a warning, so callers can use this as a plain question; the second health request decides
// the answer after a start that didn't throw.
bool LocalLlamaEmbedding::isAvailable() {
    assertNotOnMainLoop();
    if (manager_.checkHealth()) return true;
    try {
        manager_.start();
    } catch (const std::exception& e) {
        logWarning(kLlamaLog, std::string("Server not available: ") + e.what());
        return false;
    }
    return manager_.checkHealth();
}

void LocalLlamaEmbedding::ensureServer() {
    // Read before the health check: a server launched after it (by another client or thread that
    // found the server down at the same time) is kept instead of being replaced.
    const int seenGeneration = manager_.serverGeneration();
    if (manager_.checkHealth()) return;
    // Never started, or gone since the last request (a crash, or a shared server whose owner
    // went): the manager's restart path brings one back, within its limit of restarts.
    LlamaServerConfig config;
    config.modelPath = options_.modelPath ? options_.modelPath() : modelFilePath(builtInEmbeddingModel().ggufFilename);
    // restart takes its port from the configuration, so the manager's present port is passed back
    // to keep the server where it is.
    config.port = manager_.port();
    config.contextSize = 8192;
    config.gpuLayers = 99;
    config.poolingType = builtInEmbeddingModel().poolingType;
    manager_.restart(config, seenGeneration);
    // Asked again because restart may also return by keeping a server that another caller
    // launched; only an answering server lets embed go on.
    if (!manager_.checkHealth()) throw EmbeddingServiceError::serviceUnavailable();
}

// Closes the running batch before adding a text that would break a limit. With batchSize 3, budget
// 100 and lengths 40, 50, 20, 130, 10, the first two make 90, 20 would make 110 and opens a new
// batch, and 130 and 10 each open another, giving 2, 1, 1, 1.
std::vector<std::size_t> LocalLlamaEmbedding::makeBatches(const std::vector<std::size_t>& lengths,
                                                          std::size_t batchSize, std::size_t budget) {
    std::vector<std::size_t> batches;
    std::size_t count = 0, sum = 0;
    for (std::size_t len : lengths) {
        // The count > 0 test keeps an over-budget text that comes first from producing an empty
        // batch before it.
        if (count == batchSize || (sum + len > budget && count > 0)) {
            batches.push_back(count);
            count = 0;
            sum = 0;
        }
        ++count;
        sum += len;
    }
    if (count > 0) batches.push_back(count);
    return batches;
}

std::vector<EmbeddingVector> LocalLlamaEmbedding::embed(const std::vector<std::string>& texts, std::stop_token stop) {
    assertNotOnMainLoop();
    if (texts.empty()) return {};
    ensureServer();

    // Cut texts (keeping views into the caller's strings where nothing is cut).
    std::vector<std::string> cutStore;
    cutStore.reserve(4);
    std::vector<std::string_view> cut(texts.size());
    std::vector<std::size_t> lengths(texts.size());
    std::vector<std::size_t> cutIndex;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::size_t len = lengthOf(texts[i]);
        if (len > kMaxTextCharacters) {
            logInfo(kLlamaLog, "Truncating text from " + std::to_string(len) + " to " +
                                   std::to_string(kMaxTextCharacters) + " chars");
            cutIndex.push_back(i);
            len = kMaxTextCharacters;
        }
        // The length after the cut is what counts against the budget. Six texts of 50,000
        // characters count 20,000 each and just fill the 120,000 of one request, if the batch size
        // allows six.
        lengths[i] = len;
    }
    cutStore.reserve(cutIndex.size());
    for (std::size_t i : cutIndex) cutStore.push_back(firstUserCharacters(texts[i], kMaxTextCharacters));
    // Views are taken in a pass of their own, once cutStore has stopped growing, so no later push
    // can move a string away from under its view. cutIndex is ascending, so k only has to step
    // forward along with i.
    for (std::size_t i = 0, k = 0; i < texts.size(); ++i) {
        if (k < cutIndex.size() && cutIndex[k] == i)
            cut[i] = cutStore[k++];
        else
            cut[i] = texts[i];
    }

    const std::vector<std::size_t> sizes =
        makeBatches(lengths, static_cast<std::size_t>(batchSize_), kRequestCharacterBudget);
    std::vector<std::size_t> offsets(sizes.size());
    // Each offset is the input index of the batch's first text: sizes 3, 3, 2 give offsets 0, 3,
    // 6.
    for (std::size_t k = 1; k < sizes.size(); ++k) offsets[k] = offsets[k - 1] + sizes[k - 1];

    std::vector<EmbeddingVector> slots(texts.size());
    // Each batch writes only its own range of slots, from offsets[k] for sizes[k] entries, so
    // parallel batches need no lock around slots.
    auto runBatch = [&](std::size_t k, std::stop_token st) {
        std::vector<std::string_view> batch(cut.begin() + offsets[k], cut.begin() + offsets[k] + sizes[k]);
        std::vector<EmbeddingVector> vectors = embedBatch(batch, st);
        for (std::size_t j = 0; j < vectors.size() && j < sizes[k]; ++j) slots[offsets[k] + j] = std::move(vectors[j]);
    };

    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(concurrentBatches_), sizes.size());
    if (workers <= 1) {
        for (std::size_t k = 0; k < sizes.size(); ++k) runBatch(k, stop);
        return slots;
    }

    // Up to `workers` requests in flight on the shared pool, this thread taking part (so a call made
    // from a task of the pool never waits on it); the first failure cancels the others and is
    // raised once they have ended.
    std::stop_source cancelAll;
    // Batches watch cancelAll alone, which joins two causes: the caller's stop, forwarded here,
    // and the first failure. If the caller has already stopped, the callback runs at once in this
    // constructor.
    std::stop_callback forward(stop, [&] { cancelAll.request_stop(); });
    std::mutex errMu;
    std::exception_ptr firstError;
    ThreadPool::shared().parallelFor(sizes.size(), static_cast<int>(workers), [&](std::size_t k) {
        const std::stop_token st = cancelAll.get_token();
        // A batch that hasn't begun is skipped without an error and leaves its slots empty, which
        // is why the caller's stop is tested again after the loop.
        if (st.stop_requested()) return;
        try {
            runBatch(k, st);
        } catch (...) {
            std::lock_guard lock(errMu);
            // Only the first exception is kept. Stopping the other batches makes them fail with
            // EmbeddingCancelled, which would otherwise hide the real cause.
            if (!firstError) firstError = std::current_exception();
            cancelAll.request_stop();
        }
    });
    // The order matters: a real failure is reported before a cancellation. When a stop merely
    // caused batches to be skipped there is no stored exception, and the next check prevents
    // half-filled slots from being returned.
    if (firstError) std::rethrow_exception(firstError);
    if (stop.stop_requested()) throw EmbeddingCancelled();
    return slots;
}

void LocalLlamaEmbedding::sleepFor(std::chrono::milliseconds d, std::stop_token stop) {
    if (!pauseUnlessStopped(d, stop)) throw EmbeddingCancelled();
}

// Sends one batch and returns exactly one vector per text, in order. Splitting and shortening are
// done by recursion, and each nested call starts its own count of attempts.
std::vector<EmbeddingVector> LocalLlamaEmbedding::embedBatch(const std::vector<std::string_view>& texts,
                                                             std::stop_token stop) {
    // The request is built once and sent unchanged on every attempt of the loop below.
    HttpRequest req;
    req.method = "POST";
    req.url = joinUrl(manager_.baseURL(), "v1/embeddings");
    req.headers = {{"Content-Type", "application/json"}};
    req.timeout = options_.requestTimeout;
    {
        nlohmann::json body = nlohmann::json::object();
        nlohmann::json input = nlohmann::json::array();
        for (auto t : texts) input.push_back(std::string(t));
        body["input"] = std::move(input);
        body["model"] = kModelName;
        // Invalid UTF-8 in a text is sent with replacement characters rather than failing the batch.
        req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    for (int attempt = 1;; ++attempt) {
        HttpResponse reply;
        try {
            reply = http_.send(req, stop);
        } catch (const HttpError& e) {
            if (e.kind() == HttpError::Kind::Cancelled) throw EmbeddingCancelled();
            throw;
        }
        if (reply.status == 200) {
            std::vector<EmbeddingVector> vectors = parseEmbeddingsResponse(reply.body);
            // Vectors are matched to texts by position alone, so a different count makes the whole
            // reply unusable.
            if (vectors.size() != texts.size())
                throw EmbeddingServiceError::invalidResponse("expected " + std::to_string(texts.size()) +
                                                             " embeddings, got " + std::to_string(vectors.size()));
            for (auto& v : vectors) cutAndNormalize(v, kDimensions);
            return vectors;
        }
        if (reply.status == 500 && texts.size() >= 2) {
            logWarning(kLlamaLog, "HTTP 500 on batch of " + std::to_string(texts.size()) +
                                      " texts, splitting in half and retrying");
            // Five texts become 2 and 3, and a half that fails again is split further until single
            // texts remain. The halves run one after the other and are joined in that order, so
            // positions still match the input.
            const std::size_t half = texts.size() / 2;
            std::vector<EmbeddingVector> first =
                embedBatch(std::vector<std::string_view>(texts.begin(), texts.begin() + half), stop);
            std::vector<EmbeddingVector> second =
                embedBatch(std::vector<std::string_view>(texts.begin() + half, texts.end()), stop);
            for (auto& v : second) first.push_back(std::move(v));
            return first;
        }
        if (reply.status == 500 && texts.size() == 1) {
            // One text over the server's token budget: a shorter text gets through, where waiting
            // and sending the same text again never would.
            const std::size_t length = lengthOf(texts.front());
            if (length > kMinCutCharacters) {
                // A text of 20,000 characters may shrink to 10,000, 5,000, 2,500, 1,250, 625, 312
                // and 156, where halving ends because 156 isn't above 256. The resulting vector
                // then describes only the beginning of the text. The shortened string lives in
                // this frame until the nested call returns, so the view of it stays valid.
                const std::size_t shorter = length / 2;
                logWarning(kLlamaLog, "HTTP 500 on a single text of " + std::to_string(length) +
                                          " chars, cutting it to " + std::to_string(shorter) + " and retrying");
                const std::string cut = firstUserCharacters(texts.front(), shorter);
                return embedBatch({std::string_view(cut)}, stop);
            }
        }
        // A 500 gets this far only for a single text of at most kMinCutCharacters. With five
        // attempts there are at most four pauses; the fifth bad reply falls through to the error
        // below, as does any other status straight away.
        const bool retryable = reply.status == 503 || reply.status == 500;
        if (retryable && attempt < kMaxAttempts) {
            logWarning(kLlamaLog, "Server returned " + std::to_string(reply.status) + ", retrying in 2s (attempt " +
                                      std::to_string(attempt) + "/" + std::to_string(kMaxAttempts) + ")");
            sleepFor(options_.retryDelay, stop);
            continue;
        }
        // The reply's body goes into the message only when it is valid UTF-8, so the exception's
        // text stays printable as UTF-8.
        const std::string body = vq::isValidUtf8(reply.body) ? reply.body : std::string("Unknown error");
        throw EmbeddingServiceError::invalidResponse("HTTP " + std::to_string(reply.status) + ": " + body);
    }
}

}  // namespace vq
