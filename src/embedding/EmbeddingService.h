#pragma once
// The one interface through which the application turns text into embedding vectors.
// Implementations are actors: every operation is safe to call from any thread at any time, blocks
// the calling thread (never call them on the main thread: ours stop the program when called in a
// main loop's work, ThreadChecks.h), and may be cancelled through the stop token where it takes one.

#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace vq {

using EmbeddingVector = std::vector<float>;

class EmbeddingServiceError : public std::runtime_error {
public:
    enum class Kind { invalidResponse, noEmbeddings, serviceUnavailable };

    static EmbeddingServiceError invalidResponse(const std::string& message) {
        return {Kind::invalidResponse, "Invalid response: " + message};
    }
    static EmbeddingServiceError noEmbeddings() { return {Kind::noEmbeddings, "No embeddings returned from service"}; }
    static EmbeddingServiceError serviceUnavailable() {
        return {Kind::serviceUnavailable, "Embedding service is not available"};
    }
    Kind kind() const { return kind_; }

private:
    EmbeddingServiceError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

// Thrown when the calling thread's stop token asked an operation to end.
class EmbeddingCancelled : public std::runtime_error {
public:
    EmbeddingCancelled() : std::runtime_error("Cancelled") {}
};

class EmbeddingServiceProtocol {
public:
    virtual ~EmbeddingServiceProtocol() = default;
    // One vector per text, in input order.
    virtual std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts, std::stop_token stop = {}) = 0;
    // The query prefix of the implementation, then the text; the first vector.
    virtual EmbeddingVector embedQuery(const std::string& text, std::stop_token stop = {}) = 0;
    // The document prefix before every text; no texts means no request at all.
    virtual std::vector<EmbeddingVector> embedDocuments(const std::vector<std::string>& texts,
                                                        std::stop_token stop = {}) = 0;
    // Never throws; false means "do not try now".
    virtual bool isAvailable() = 0;
};

}  // namespace vq
