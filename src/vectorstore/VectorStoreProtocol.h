#pragma once
// The one interface through which indexing, document indexing and search write and query chunk
// vectors, whichever store (local Qdrant or the cloud index) sits behind it.
//
// Every operation blocks until its requests are answered, so call them from worker threads,
// never from the main loop. A store is safe to use from several threads at once: it holds no
// state that changes after construction, or guards what it has.

#include "vectorstore/VectorTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace vq {

class VectorStoreProtocol {
public:
    virtual ~VectorStoreProtocol() = default;

    // Afterwards the collection exists; a missing one is created for vectors of this length.
    virtual void ensureCollection(int size) = 0;
    // The collection and all its points are gone.
    virtual void deleteCollection() = 0;
    // Afterwards the collection exists and is empty. Shared behaviour: deleteCollection(), then
    // (only if that succeeded) ensureCollection(768).
    virtual void resetCollection();
    // A batch lets a store hold points back until flushBatch(). Shared behaviour: nothing is
    // held back, so the three do nothing. A store that sends what it held in several requests
    // ends the upload when `stop` is requested, with the cancellation error (HttpError, kind
    // Cancelled); the requests already answered stay stored.
    virtual void beginBatch() {}
    virtual void flushBatch(std::stop_token stop) { (void)stop; }
    void flushBatch() { flushBatch(std::stop_token{}); }
    virtual void discardBatch() {}
    // Stores each point under its id, replacing an earlier one; an empty list does nothing.
    virtual void upsertPoints(const std::vector<VectorPoint>& points) = 0;
    // Removes every point whose payload "file" equals the path.
    virtual void deletePointsForFile(const std::string& filePath) = 0;
    // Similarity to the vector merged with keyword matches of the text; best first, at most limit.
    virtual std::vector<VectorSearchResult> hybridSearch(const std::vector<float>& vector, const std::string& text,
                                                         int limit, float threshold) = 0;
    // Nearest points among those meeting every condition, none scoring below the threshold.
    // Shared behaviour: the filter is ignored and searchWithoutText runs (no text is sent at all,
    // which differs from a hybrid search with an empty text).
    virtual std::vector<VectorSearchResult> searchWithFilter(const std::vector<float>& vector,
                                                             const FilterConditions& filter, int limit,
                                                             float threshold);
    // True when the store can be used now; never throws.
    virtual bool checkHealth() = 0;
    // Points in the collection, 0 when that cannot be learned; never throws.
    virtual int pointCount() = 0;

    // Grows whenever the collection is (or may have been) emptied: before and after each delete
    // or reset, whether or not it succeeded. Whoever remembers what it stored (the document
    // digests) forgets it when this changed. Any thread.
    std::uint64_t collectionClears() const { return collectionClears_.load(); }

    using BatchProgress = std::function<void(int done, int total)>;
    // Writes the points in consecutive slices of batchSize, one upsertPoints call at a time,
    // reporting (min((i + 1) * batchSize, total), total) after slice i. Stops at the first
    // failing slice and rethrows its error; earlier slices stay written. batchSize must be at
    // least 1 (std::invalid_argument otherwise).
    void upsertInBatches(const std::vector<VectorPoint>& points, int batchSize, const BatchProgress& progress = {});

protected:
    // Held by every implementation of deleteCollection and resetCollection for its whole length:
    // counts a clear on entry and on leaving, so a point stored while the clear runs is forgotten too.
    class ClearingCollection {
    public:
        explicit ClearingCollection(VectorStoreProtocol& store) : store_(store) {
            store_.collectionClears_.fetch_add(1);
        }
        ~ClearingCollection() { store_.collectionClears_.fetch_add(1); }
        ClearingCollection(const ClearingCollection&) = delete;
        ClearingCollection& operator=(const ClearingCollection&) = delete;

    private:
        VectorStoreProtocol& store_;
    };

    // The store's search by the vector alone, with no text.
    virtual std::vector<VectorSearchResult> searchWithoutText(const std::vector<float>& vector, int limit,
                                                              float threshold) = 0;

private:
    std::atomic<std::uint64_t> collectionClears_{0};
};

}  // namespace vq
