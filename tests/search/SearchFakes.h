/*
 * Lets tests run searches with a chosen outcome: they set hits, fail or delay, run the code, then
 * read queries and calls. The locks cover the work inside a call, not a test's own use of the
 * public fields, so a test should set and read those while no search is running.
 */
#pragma once
// In-process stand-ins for the embedding client and the vector store: the store answers every
// query with a set list of hits and remembers what it was asked.

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "embedding/EmbeddingService.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vqtest {

class FakeEmbedding : public vq::EmbeddingServiceProtocol {
public:
    std::vector<std::string> queries;
    bool fail = false;
    // Logs nothing and ignores fail. The texts all get the same four values, so the vectors do not
    // tell them apart.
    std::vector<vq::EmbeddingVector> embed(const std::vector<std::string>& texts, std::stop_token) override {
        return std::vector<vq::EmbeddingVector>(texts.size(), vq::EmbeddingVector(4, 0.5f));
    }
    vq::EmbeddingVector embedQuery(const std::string& text, std::stop_token) override {
        std::lock_guard lock(mutex_);
        if (fail) throw vq::EmbeddingServiceError::serviceUnavailable();
        queries.push_back(text);
        return vq::EmbeddingVector(4, 0.5f);
    }
    std::vector<vq::EmbeddingVector> embedDocuments(const std::vector<std::string>& texts, std::stop_token s) override {
        return embed(texts, s);
    }
    bool isAvailable() override { return !fail; }

private:
    std::mutex mutex_;
};

class FakeStore : public vq::VectorStoreProtocol {
public:
    struct Call {
        std::string text;
        int limit;
        float threshold;
    };
    std::vector<vq::VectorSearchResult> hits;
    std::vector<Call> calls;
    bool fail = false;
    std::chrono::milliseconds delay{0};

    void ensureCollection(int) override {}
    void deleteCollection() override {}
    void upsertPoints(const std::vector<vq::VectorPoint>&) override {}
    void deletePointsForFile(const std::string&) override {}
    std::vector<vq::VectorSearchResult> hybridSearch(const std::vector<float>&, const std::string& text, int limit,
                                                     float threshold) override {
        // Sleeps before taking the lock, so parallel searches wait side by side and not one after
        // another.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        std::lock_guard lock(mutex_);
        // Logged before the failure, so a failed call still counts, unlike a failed query in
        // embedQuery. The threshold is noted but not applied: hits below it are returned too.
        calls.push_back({text, limit, threshold});
        if (fail) throw std::runtime_error("Connection refused");
        std::vector<vq::VectorSearchResult> out = hits;
        // A negative limit counts as 0 and would otherwise turn into a huge size.
        if (static_cast<int>(out.size()) > limit) out.resize(std::size_t(std::max(limit, 0)));
        return out;
    }
    bool checkHealth() override { return !fail; }
    int pointCount() override { return static_cast<int>(hits.size()); }

protected:
    // Recorded like a hybrid search with an empty text.
    std::vector<vq::VectorSearchResult> searchWithoutText(const std::vector<float>& v, int limit,
                                                          float threshold) override {
        // Takes no lock here: hybridSearch locks the same mutex, which one thread must not lock
        // twice.
        return hybridSearch(v, "", limit, threshold);
    }

private:
    std::mutex mutex_;
};

}  // namespace vqtest
