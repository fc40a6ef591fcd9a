#pragma once
// `EmbeddingService`: the embedding client of an Ollama server (POST api/embed, GET api/tags).
// It sends all texts of a call in one request after cleaning and capping them, retries server and
// transport failures with a doubling pause, and answers availability from the model list.
// No component of the application creates one; it can stand in for the local client.

#include "core/http/HttpClient.h"
#include "embedding/EmbeddingService.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace vq {

class OllamaEmbeddingError : public std::runtime_error {
public:
    enum class Kind { requestFailed, networkError, ollamaNotRunning, invalidResponse };
    static OllamaEmbeddingError requestFailed(long status) {
        return {Kind::requestFailed, "Embedding request failed with status code " + std::to_string(status), status};
    }
    static OllamaEmbeddingError networkError(const std::string& description) {
        return {Kind::networkError, "Network error: " + description, 0};
    }
    static OllamaEmbeddingError ollamaNotRunning() {
        return {Kind::ollamaNotRunning, "Ollama is not running. Start it with 'ollama serve'", 0};
    }
    static OllamaEmbeddingError invalidResponse() { return {Kind::invalidResponse, "Invalid response from Ollama", 0}; }
    Kind kind() const { return kind_; }
    long statusCode() const { return status_; }

private:
    OllamaEmbeddingError(Kind kind, const std::string& text, long status)
        : std::runtime_error(text), kind_(kind), status_(status) {}
    Kind kind_;
    long status_;
};

class OllamaEmbeddingService : public EmbeddingServiceProtocol {
public:
    static constexpr std::size_t kMaxTextCharacters = 8000;
    static constexpr std::size_t kZeroVectorDimensions = 768;
    static constexpr int kMaxAttempts = 3;
    static constexpr const char* kQueryPrefix = "search_query: ";
    static constexpr const char* kDocumentPrefix = "search_document: ";

    struct Options {
        // Pause after the first failed attempt; it doubles for every further one.
        std::chrono::milliseconds retryBase{1000};
        std::chrono::milliseconds requestTimeout{60000};
        std::chrono::milliseconds availabilityTimeout{3000};
    };

    // baseURL: for example the settings' Ollama host, "http://127.0.0.1:11434".
    OllamaEmbeddingService(std::string baseURL, std::string model);
    OllamaEmbeddingService(std::string baseURL, std::string model, Options options);

    std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts, std::stop_token stop = {}) override;
    EmbeddingVector embedQuery(const std::string& text, std::stop_token stop = {}) override;
    std::vector<EmbeddingVector> embedDocuments(const std::vector<std::string>& texts,
                                                std::stop_token stop = {}) override;
    bool isAvailable() override;

    // The cleaning applied to every text before it is sent (exposed for tests): control
    // characters other than tab and line feed dropped, white space trimmed, capped at 8000
    // characters and, when cut, cut before the last line feed of the kept part.
    static std::string sanitize(std::string_view text);

private:
    EmbeddingVector embedSingle(const std::string& text, std::stop_token stop);

    const std::string baseURL_;
    const std::string model_;
    const Options options_;
    HttpClient http_;
};

// The Ollama client under the name the rest of the design uses for it.
using EmbeddingService = OllamaEmbeddingService;

}  // namespace vq
