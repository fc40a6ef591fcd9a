/*
 * Holds the behaviour that stores share through the virtual methods they implement: emptying a
 * collection, searching without a filter, and writing points in slices.
 */
#include "vectorstore/VectorStoreProtocol.h"

#include <algorithm>
#include <stdexcept>

namespace vq {

void VectorStoreProtocol::resetCollection() {
    // deleteCollection holds a guard of its own, so a reset may raise the counter by four; only
    // the fact that it changed carries meaning.
    const ClearingCollection clearing(*this);
    deleteCollection();
    // The new collection takes vectors of 768 values, whatever length the old one had.
    ensureCollection(768);
}

std::vector<VectorSearchResult> VectorStoreProtocol::searchWithFilter(const std::vector<float>& vector,
                                                                      const FilterConditions&, int limit,
                                                                      float threshold) {
    return searchWithoutText(vector, limit, threshold);
}

void VectorStoreProtocol::upsertInBatches(const std::vector<VectorPoint>& points, int batchSize,
                                          const BatchProgress& progress) {
    if (points.empty()) return;
    // A step of 0 would never advance the loop. An empty list has already returned, whatever the
    // batch size.
    if (batchSize < 1) throw std::invalid_argument("upsertInBatches needs a batch size of at least 1");
    const size_t total = points.size();
    const size_t step = static_cast<size_t>(batchSize);
    // With 250 points and a batch size of 100, the slices are 0 to 100, 100 to 200 and 200 to 250,
    // and progress reports 100, 200 and 250.
    for (size_t start = 0, i = 0; start < total; start += step, ++i) {
        const size_t end = std::min(total, start + step);
        upsertPoints(std::vector<VectorPoint>(points.begin() + static_cast<std::ptrdiff_t>(start),
                                              points.begin() + static_cast<std::ptrdiff_t>(end)));
        if (progress) progress(static_cast<int>(std::min((i + 1) * step, total)), static_cast<int>(total));
    }
}

}  // namespace vq
