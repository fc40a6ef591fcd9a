#include "VectorGraph.h"

#include "VectorMath.h"

// hnswlib's SSE prefetches read the entry one past the end of a neighbour list, which for a full
// list on an upper layer lies outside its allocation. Our distance is our own, so its vectorised
// distances are not needed, and without them the library does no such read.
#define NO_MANUAL_VECTORIZATION
#include <hnswlib/hnswlib.h>

#include <cstring>

namespace vqdb {

namespace {

// What the graph stores for each point, and what a search passes as its query.
struct CodeRef {
    const int8_t* codes;
    float scale;
    uint32_t unused;
};

}  // namespace

class CodeSpace : public hnswlib::SpaceInterface<float> {
public:
    explicit CodeSpace(size_t stride) : stride_(stride) {}
    size_t get_data_size() override { return sizeof(CodeRef); }
    hnswlib::DISTFUNC<float> get_dist_func() override { return &distance; }
    void* get_dist_func_param() override { return &stride_; }

private:
    size_t stride_;

    static float distance(const void* a, const void* b, const void* param) {
        // The graph packs its records without regard to alignment: copy rather than cast.
        CodeRef x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        const size_t stride = *static_cast<const size_t*>(param);
        return 1.0f - float(dotI8(x.codes, y.codes, stride)) * x.scale * y.scale;
    }
};

VectorGraph::VectorGraph(size_t codeStride, size_t m, size_t efConstruct)
    : space_(std::make_unique<CodeSpace>(codeStride)), m_(m), efConstruct_(efConstruct) {}

VectorGraph::~VectorGraph() = default;

size_t VectorGraph::capacity() const { return index_ ? index_->max_elements_ : 0; }

void VectorGraph::reserve(size_t n) {
    if (!index_) {
        index_ = std::make_unique<hnswlib::HierarchicalNSW<float>>(space_.get(), std::max<size_t>(n, 1024), m_,
                                                                   efConstruct_, 100);
        return;
    }
    if (n > index_->max_elements_) index_->resizeIndex(std::max(n, index_->max_elements_ * 2));
}

void VectorGraph::add(uint32_t label, const int8_t* codes, float scale) {
    const CodeRef ref{codes, scale, 0};
    index_->addPoint(&ref, label);
}

void VectorGraph::remove(uint32_t label) {
    if (index_) index_->markDelete(label);
}

std::vector<uint32_t> VectorGraph::search(const int8_t* codes, float scale, size_t n) const {
    std::vector<uint32_t> out;
    if (!index_ || n == 0) return out;
    const CodeRef ref{codes, scale, 0};
    auto found = index_->searchKnn(&ref, n);
    out.reserve(found.size());
    while (!found.empty()) {
        out.push_back(static_cast<uint32_t>(found.top().second));
        found.pop();
    }
    return out;
}

}  // namespace vqdb
