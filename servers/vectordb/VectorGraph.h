#pragma once
// The approximate nearest-neighbour graph of a large collection: HNSW (hnswlib) over the 8-bit
// codes the collection already keeps, so the graph holds no copy of the vectors, only a pointer
// and a scale per point. Labels are numbers the caller gives each point it links, never reused
// (re-linking a label in place can leave it unreachable). Candidates it finds are rescored
// exactly by the caller.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hnswlib {
template <typename T>
class HierarchicalNSW;
}

namespace vqdb {

class CodeSpace;

class VectorGraph {
public:
    VectorGraph(size_t codeStride, size_t m, size_t efConstruct);
    ~VectorGraph();
    VectorGraph(const VectorGraph&) = delete;
    VectorGraph& operator=(const VectorGraph&) = delete;

    // Room for at least n labels. Caller excludes every other call.
    void reserve(size_t n);
    size_t capacity() const;
    // Links a new label. Safe to call from several threads at once, with nothing else running on
    // the graph; the codes must stay where they are while the label is searchable.
    void add(uint32_t label, const int8_t* codes, float scale);
    // Searches no longer return the label. Caller excludes every other call.
    void remove(uint32_t label);
    // About n labels nearest to the query codes, in no order. Safe alongside other searches.
    std::vector<uint32_t> search(const int8_t* codes, float scale, size_t n) const;

private:
    std::unique_ptr<CodeSpace> space_;
    std::unique_ptr<hnswlib::HierarchicalNSW<float>> index_;
    size_t m_;
    size_t efConstruct_;
};

}  // namespace vqdb
