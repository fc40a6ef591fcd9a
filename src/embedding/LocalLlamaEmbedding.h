#pragma once
// The embedding client of the local embedding server (llama-server or ours). Makes sure the server
// runs, cuts over-long texts, groups texts into requests by count and size, keeps up to
// `concurrentBatches` requests of one call in flight (on the shared ThreadPool, the calling thread
// taking part, so any thread may call it, a task of that pool too), halves a batch the server
// answers with 500, cuts a single text the server answers with 500 (over its token budget) until it
// gets through, retries while it answers 503, and hands out vectors cut to 768 values and
// L2-normalised, in the order of the input texts.

#include "core/http/HttpClient.h"
#include "embedding/EmbeddingService.h"
#include "embedding/LlamaServerManager.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

namespace vq {

class LocalLlamaEmbedding : public EmbeddingServiceProtocol {
public:
    static constexpr std::size_t kMaxTextCharacters = 20000;
    static constexpr std::size_t kRequestCharacterBudget = 120000;
    // A single text the server rejects with 500 is halved and sent again while it is longer than
    // this; shorter ones get the plain retries.
    static constexpr std::size_t kMinCutCharacters = 256;
    static constexpr std::size_t kDimensions = 768;
    static constexpr int kMaxAttempts = 5;
    static constexpr const char* kModelName = "qwen3-embedding-0.6b";

    struct Options {
        std::chrono::milliseconds retryDelay{2000};
        std::chrono::milliseconds requestTimeout{60000};
        // The model file the server is restarted with; default ~/.velquarion/models/<gguf>.
        std::function<std::filesystem::path()> modelPath;
    };

    LocalLlamaEmbedding(LlamaServerManager& manager, int batchSize, int concurrentBatches);
    LocalLlamaEmbedding(LlamaServerManager& manager, int batchSize, int concurrentBatches, Options options);

    std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts, std::stop_token stop = {}) override;
    EmbeddingVector embedQuery(const std::string& text, std::stop_token stop = {}) override;
    std::vector<EmbeddingVector> embedDocuments(const std::vector<std::string>& texts,
                                                std::stop_token stop = {}) override;
    bool isAvailable() override;

    int batchSize() const { return batchSize_; }                  // texts per request at most
    int concurrentBatches() const { return concurrentBatches_; }  // requests of one call in flight at most

    // Greedy split of texts (given by their lengths in characters) into batches of at most
    // batchSize texts and at most budget characters (a longer single text travels alone).
    // Answers the number of texts of each batch.
    static std::vector<std::size_t> makeBatches(const std::vector<std::size_t>& lengths, std::size_t batchSize,
                                                std::size_t budget);

private:
    void ensureServer();
    std::vector<EmbeddingVector> embedBatch(const std::vector<std::string_view>& texts, std::stop_token stop);
    void sleepFor(std::chrono::milliseconds d, std::stop_token stop);

    LlamaServerManager& manager_;
    HttpClient http_;
    const int batchSize_;
    const int concurrentBatches_;
    const Options options_;
};

// The query and document prefixes of the built-in embedding model.
std::string_view embeddingQueryPrefix();
std::string_view embeddingDocumentPrefix();

}  // namespace vq
