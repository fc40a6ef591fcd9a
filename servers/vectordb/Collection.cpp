/*
 * Stores fixed-dimension points in numbered slots and answers filtered nearest-neighbour queries
 * over them. Work that needs no lock (checking, quantising, tokenising) can be done ahead;
 * applyUpsert and applyDelete then change slots, key map and payload indexes while holding rw_
 * exclusively. Written vectors queue in pending_ until indexStep links them into the graph, and
 * until then nearest scans them beside what the graph finds. Filters produce ascending slot lists,
 * which nearest takes as candidates. The query methods do not lock rw_ themselves, so a caller
 * must keep writers out for as long as it uses slots or references from them.
 */
#include "Collection.h"

#include "VectorMath.h"
#include "base/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <queue>

#include <sys/mman.h>

namespace vqdb {
namespace {

// Up to this many candidates every one is scored exactly; above it, 8-bit codes pick the best
// few and only those are scored exactly.
constexpr size_t kExactLimit = 4096;
// Positions scored by one pool task in scan(): 10000 positions make 3 chunks, the last one holding
// 1808.
constexpr size_t kScanChunk = 4096;

// std::priority_queue puts the element that orders last on top, so this reversed comparison leaves
// the lowest score there, and among equal scores the highest slot. That is the entry TopK gives up
// first.
struct MinFirst {
    bool operator()(const ScoredSlot& a, const ScoredSlot& b) const {
        return a.score > b.score || (a.score == b.score && a.slot < b.slot);
    }
};

// Keeps the best k by score.
class TopK {
public:
    // k must be above zero: with k = 0 the first offer would read the top of an empty heap. scan
    // and nearest return early for that case.
    explicit TopK(size_t k) : k_(k) {}
    void offer(uint32_t slot, float score) {
        if (heap_.size() < k_) {
            heap_.push({slot, score});
        } else if (score > heap_.top().score) {
            // The top is the worst score kept, so one comparison decides. A score equal to it is
            // turned away, which means that among ties at the cut-off the order of offers matters.
            heap_.pop();
            heap_.push({slot, score});
        }
    }
    // Empties the heap from the worst score to the best; callers that need best first run
    // sortBestFirst on the result.
    std::vector<ScoredSlot> take() {
        std::vector<ScoredSlot> out;
        out.reserve(heap_.size());
        while (!heap_.empty()) {
            out.push_back(heap_.top());
            heap_.pop();
        }
        return out;
    }

private:
    size_t k_;
    std::priority_queue<ScoredSlot, std::vector<ScoredSlot>, MinFirst> heap_;
};

// Ties go to the lower slot, so equal scores come out in a repeatable order.
void sortBestFirst(std::vector<ScoredSlot>& v) {
    std::sort(v.begin(), v.end(), [](const ScoredSlot& a, const ScoredSlot& b) {
        return a.score > b.score || (a.score == b.score && a.slot < b.slot);
    });
}

// Builds the text that must occur in a payload holding this field: the last part of a dotted path
// as a JSON string, then a colon. For "a.b" that is "b" in quotes followed by a colon. It relies
// on payload text having no space between a key and its colon. A hit proves nothing about nesting,
// so callers still parse.
std::string keyNeedle(const std::string& key) {
    const size_t dot = key.rfind('.');
    std::string out;
    appendJsonString(out, dot == std::string::npos ? key : key.substr(dot + 1));
    out.push_back(':');
    return out;
}

// Tells whether a search term appears in JSON text exactly as typed. A term with a quote,
// backslash or control character is stored escaped, and a raw byte search for it would miss points
// that do match.
bool needsNoEscape(const std::string& s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

// Owns one anonymous mapping, which the destructor unmaps. The kernel hands it over zeroed and
// backs pages on first touch; populate pays for those page faults here instead, so that a later
// writer does not meet them under the lock.
Collection::Block::Block(size_t n, bool populate) : bytes(n) {
    // Whole huge pages where the kernel offers them: far fewer page faults while loading.
    data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    ::madvise(data, bytes, MADV_HUGEPAGE);
    if (populate && ::madvise(data, bytes, MADV_POPULATE_WRITE) != 0) {
        // Kernels before 5.14: touch every page instead (nobody else sees the block yet).
        for (size_t i = 0; i < bytes; i += 4096) static_cast<volatile char*>(data)[i] = 0;
    }
}

Collection::Block::~Block() { ::munmap(data, bytes); }

Collection::Collection(int64_t dbId_, std::string name_, size_t dim_, Distance distance_, HnswParams hnsw_)
    : dbId(dbId_), name(std::move(name_)), dim(dim_), distance(distance_), hnsw(hnsw_), codeStride_(codeStride(dim_)) {
    // The size limit shrinks as vectors grow, since scanning costs points times dimension. With
    // fullScanThreshold 10000, 256 dimensions give 10000 points and 768 give 3333. A dimension of
    // 0 counts as 1 to avoid dividing by zero.
    exactBelow_ = hnsw.fullScanThreshold * 256 / std::max<size_t>(dim, 1);
    // With m = 0 graph_ stays null: store then queues nothing and nearest scans.
    if (hnsw.m > 0)
        graph_ = std::make_unique<VectorGraph>(codeStride_, std::max<size_t>(hnsw.m, 2),
                                               std::max<size_t>(hnsw.efConstruct, 4));
}

// Blocks until the operations before this one are applied: op 5 goes ahead once applied_ reaches
// 4. waited_ lets the destructor call this again without taking the mutex.
void Collection::ApplyTurn::wait() {
    if (waited_) return;
    std::unique_lock lock(c_.applyMu_);
    c_.applyCv_.wait(lock, [&] { return c_.applied_ + 1 >= op_; });
    waited_ = true;
}

Collection::ApplyTurn::~ApplyTurn() {
    // A turn dropped without an explicit wait still queues here. Otherwise it would raise applied_
    // past operations that have not run yet and let later ones overtake them.
    wait();
    {
        std::lock_guard lock(c_.applyMu_);
        c_.applied_ = std::max(c_.applied_, op_);
    }
    // All waiters are woken because they share one condition variable, and a single wake-up could
    // go to a turn that is not next.
    c_.applyCv_.notify_all();
}

// Takes a slot's current label out of the graph. It must run before the slot is rewritten or
// freed, while label still names the node of the old vector. Slots not in the graph are left
// alone, so a repeated call does nothing.
void Collection::unlink(uint32_t slot) {
    Slot& s = slots_[slot];
    if (!s.inGraph) return;
    graph_->remove(s.label);
    s.inGraph = false;
    --graphLive_;
}

// Returns null when the vector is usable, otherwise the message for the caller. In a cosine
// collection it also normalises v in place, so it has to run before prepareCodes, which quantises
// the values as they stand.
const char* Collection::prepareVector(std::vector<float>& v) const {
    for (float x : v) {
        if (!std::isfinite(x)) return "vector holds a value that is not finite";
    }
    // A vector too short to normalise would become inf/NaN and poison every score and reply.
    if (distance == Distance::Cosine && !normalize(v.data(), v.size()))
        return "vector has zero length (or too small a length to normalise) in a cosine collection";
    return nullptr;
}

// Reuses the most recently freed slot first, otherwise appends one. The caller must hold rw_
// exclusively, as slots_ and the block lists may grow. A reused slot keeps its old pending flag,
// which matches an entry possibly still in pending_.
uint32_t Collection::allocateSlot() {
    if (!free_.empty()) {
        uint32_t s = free_.back();
        free_.pop_back();
        return s;
    }
    const auto s = static_cast<uint32_t>(slots_.size());
    // A slot number that is a multiple of kBlockRows is the first row of a new block. Both blocks
    // are obtained before either list grows, so a failed allocation leaves the lists and slots_ in
    // step.
    if (s % kBlockRows == 0) {
        std::unique_ptr<Block> vec, code;
        {
            std::lock_guard lock(spareMu_);
            vec = std::move(spareVec_);
            code = std::move(spareCodes_);
        }
        if (!vec) vec = std::make_unique<Block>(kBlockRows * dim * sizeof(float));
        if (!code) code = std::make_unique<Block>(kBlockRows * codeStride_);
        vecBlocks_.push_back(std::move(vec));
        codeBlocks_.push_back(std::move(code));
        blockCount_.store(vecBlocks_.size(), std::memory_order_relaxed);
    }
    slots_.emplace_back();
    rowCount_.store(slots_.size(), std::memory_order_relaxed);
    return s;
}

// Runs without rw_: it looks at the atomic counters alone, and spareMu_ guards the hand-over to
// allocateSlot. With 1000 rows of capacity and n = 10, the spare is made from row 960 on.
void Collection::prepareRows(size_t n) {
    // A guess is enough: a block made too early waits for the next one needed; one not made in
    // time is made under the lock as before. Ready once the rows left are a few writes' worth.
    // Not the first block: a small collection keeps to the pages its points touch.
    const size_t capacity = blockCount_.load(std::memory_order_relaxed) * kBlockRows;
    if (capacity == 0 || rowCount_.load(std::memory_order_relaxed) + 4 * n < capacity) return;
    {
        std::lock_guard lock(spareMu_);
        // The two spares are set together and taken together, so testing one covers both.
        // spareComing_ keeps a second thread from building another pair while the first is still
        // being filled outside the lock.
        if (spareVec_ || spareComing_) return;
        spareComing_ = true;
    }
    std::unique_ptr<Block> vec, code;
    try {
        vec = std::make_unique<Block>(kBlockRows * dim * sizeof(float), true);
        code = std::make_unique<Block>(kBlockRows * codeStride_, true);
    } catch (...) {
        std::lock_guard lock(spareMu_);
        // Without clearing the flag here, one failed allocation would stop spares from being made
        // for good.
        spareComing_ = false;
        throw;
    }
    std::lock_guard lock(spareMu_);
    spareComing_ = false;
    // The block it was made for may have been made under the lock meanwhile: then it waits
    // for the next.
    spareVec_ = std::move(vec);
    spareCodes_ = std::move(code);
}

// Adds or removes a payload's values in the text indexes. Removal finds entries through the values
// themselves, so it must be given the payload that was added, before store overwrites it.
void Collection::indexPayload(uint32_t slot, const Json& payload, bool add) {
    for (auto& [field, idx] : indexes_) {
        if (!idx.text) continue;
        const Json* v = payloadValue(payload, field);
        if (!v) continue;
        if (add) {
            idx.text->add(slot, *v);
        } else {
            idx.text->remove(slot, *v);
        }
    }
}

// Overwrites a slot under the exclusive lock and moves the payload out of p. Anything the caller
// still needs from p.payload or from the slot's old payload has to be read first; index entries
// are the caller's job.
void Collection::store(uint32_t slot, PointInput& p, uint64_t version) {
    // The graph placed the old vector: it leaves the graph until the indexer links the new one.
    unlink(slot);
    Slot& s = slots_[slot];
    std::memcpy(row(slot), p.vector.data(), dim * sizeof(float));
    // Codes of the expected length were made ahead by prepareCodes and are copied; with any other
    // length the vector is quantised here, under the lock.
    if (p.codes.size() == codeStride_) {
        std::memcpy(codes(slot), p.codes.data(), codeStride_);
        s.scale = p.scale;
    } else {
        s.scale = quantize(p.vector.data(), dim, codes(slot));
    }
    s.key = p.key;
    s.payload = std::move(p.payload);
    s.payload.shrink_to_fit();
    s.version = version;
    s.alive = true;
    // The flag keeps a slot in pending_ at most once, however often it is rewritten before the
    // indexer gets to it.
    if (graph_ && !s.pending) {
        s.pending = true;
        pending_.push_back(slot);
        hasPending_.store(true, std::memory_order_relaxed);
    }
}

// Copies what tokenising needs, so that prepareTokens can run later without the collection. The
// epoch lets applyUpsert notice that the indexes changed in between.
TextIndexSnapshot Collection::textIndexes() const {
    TextIndexSnapshot snap;
    snap.epoch = indexEpoch_;
    for (const auto& [field, idx] : indexes_) {
        if (idx.text) snap.fields.emplace_back(field, idx.text->params());
    }
    std::lock_guard lock(lazyMu_);
    snap.valueIndexed = !valueIndexes_.empty();
    return snap;
}

void Collection::prepareCodes(PointInput& p) const {
    p.codes.resize(codeStride_);
    p.scale = quantize(p.vector.data(), dim, p.codes.data());
}

// Tokenises the indexed fields ahead of the write. Fields the payload lacks get no entry, yet the
// epoch is still recorded, so a point without any indexed text also counts as tokenised.
void Collection::prepareTokens(PointInput& p, const TextIndexSnapshot& snapshot) {
    p.tokens.clear();
    for (const auto& [field, params] : snapshot.fields) {
        const Json* v = payloadValue(p.payloadJson, field);
        if (v) p.tokens.emplace_back(field, valueTokens(*v, params));
    }
    p.tokensEpoch = snapshot.epoch;
}

namespace {

// Lists the index keys of a value: strings, integers and booleans as JSON text, with arrays opened
// one level. ["a", 1, 2.5, "a"] gives "a", 1, "a". Quotes stay on strings, so the text "1" and the
// number 1 are different keys. Repeats are kept, and callers must cope with them.
void valueKeys(const Json* v, std::vector<std::string>& out) {
    if (!v) return;
    auto one = [&](const Json& x) {
        if (x.is_string() || x.is_number_integer() || x.is_boolean()) out.push_back(dumpJson(x));
    };
    if (v->is_array()) {
        for (const auto& x : *v) one(x);
    } else {
        one(*v);
    }
}

// Keeps a posting list ascending and free of repeats, which the set operations in evalCondition
// depend on. Appending covers the common case of a newly created, highest slot without a search.
void sortedInsert(std::vector<uint32_t>& list, uint32_t slot) {
    if (list.empty() || list.back() < slot) {
        list.push_back(slot);
        return;
    }
    auto it = std::lower_bound(list.begin(), list.end(), slot);
    if (it == list.end() || *it != slot) list.insert(it, slot);
}

}  // namespace

// Keeps the value indexes built so far in step with a write; fields not yet queried have none and
// cost nothing. It does not take lazyMu_ and relies on the caller holding rw_ exclusively.
void Collection::updateValueIndexes(uint32_t slot, const Json& payload, bool add) {
    for (auto& [field, index] : valueIndexes_) {
        std::vector<std::string> keys;
        valueKeys(payloadValue(payload, field), keys);
        for (const auto& k : keys) {
            if (add) {
                sortedInsert(index[k], slot);
                continue;
            }
            auto p = index.find(k);
            // Also reached when an array repeats a value: the first pass may have dropped the list
            // already.
            if (p == index.end()) continue;
            auto it = std::lower_bound(p->second.begin(), p->second.end(), slot);
            if (it != p->second.end() && *it == slot) p->second.erase(it);
            if (p->second.empty()) index.erase(p);
        }
    }
}

// Returns the index of a field, building it from the live payloads on first use. lazyMu_ makes
// concurrent readers build it once. The reference is used after that mutex is released, so the
// caller must keep writers out until it has finished reading.
const Collection::ValueIndex& Collection::valueIndex(const std::string& field) const {
    std::lock_guard lock(lazyMu_);
    auto it = valueIndexes_.find(field);
    if (it != valueIndexes_.end()) return it->second;
    ValueIndex index;
    std::vector<std::string> keys;
    const std::string needle = keyNeedle(field);
    for (uint32_t slot = 0; slot < slots_.size(); ++slot) {
        const Slot& s = slots_[slot];
        if (!s.alive || !memmem(s.payload.data(), s.payload.size(), needle.data(), needle.size())) continue;
        std::string err;
        auto payload = parseJson(s.payload, err);
        if (!payload) continue;
        keys.clear();
        valueKeys(payloadValue(*payload, field), keys);
        for (const auto& k : keys) index[k].push_back(slot);  // slots arrive in order
    }
    // An array that repeats a value pushed its slot twice: ["a", "a"] in slot 7 leaves 7, 7 under
    // one key.
    for (auto& [k, list] : index) list.erase(std::unique(list.begin(), list.end()), list.end());
    return valueIndexes_.emplace(field, std::move(index)).first->second;
}

// Writes a batch in three steps: find posting lists, take the lock, then replace or add the points
// in order. A key that occurs twice in the batch finds the slot its first occurrence got, so the
// later one wins.
void Collection::applyUpsert(std::vector<PointInput>& points, uint64_t version) {
    // Finding the posting lists is most of a text-indexed write. It is done before the collection
    // is taken exclusively, while the indexing thread may still hold it for a link: only the
    // writer holding the apply turn (this one) changes the indexes, so these lookups race with
    // nothing, and readers meanwhile see the indexes as they were.
    struct FieldPostings {
        TextIndex* index = nullptr;
        std::vector<TextIndex::Postings*> lists;
    };
    std::vector<std::vector<FieldPostings>> postings(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const PointInput& p = points[i];
        // Tokens from an older set of indexes may lack a field or have been cut with other
        // parameters. They are ignored, and the payload is tokenised again below.
        if (p.tokensEpoch != indexEpoch_) continue;
        postings[i].resize(p.tokens.size());
        for (size_t f = 0; f < p.tokens.size(); ++f) {
            auto idx = indexes_.find(p.tokens[f].first);
            if (idx == indexes_.end() || !idx->second.text) continue;
            postings[i][f].index = idx->second.text.get();
            postings[i][f].index->findPostings(p.tokens[f].second, postings[i][f].lists);
        }
    }
    // The indexing thread steps aside while a writer waits (see indexStep).
    writersWaiting_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock lock(rw_);
    writersWaiting_.fetch_sub(1, std::memory_order_relaxed);
    lastWrite_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    // A replaced point's old tokens must not erase a list looked up above.
    struct HoldLists {
        std::map<std::string, IndexSchema>& indexes;
        explicit HoldLists(std::map<std::string, IndexSchema>& i) : indexes(i) {
            for (auto& [field, idx] : indexes) {
                if (idx.text) idx.text->holdEmptyLists();
            }
        }
        // hold is declared after lock and so destroyed before it: the empty lists are released
        // while the collection is still held exclusively.
        ~HoldLists() {
            for (auto& [field, idx] : indexes) {
                if (idx.text) idx.text->releaseEmptyLists();
            }
        }
    } hold(indexes_);
    for (size_t i = 0; i < points.size(); ++i) {
        PointInput& p = points[i];
        auto it = byKey_.find(p.key);
        uint32_t slot;
        if (it != byKey_.end()) {
            slot = it->second;
            // The old payload is needed just to take its entries out of the indexes, so without
            // any index the parse is skipped. It must happen before store replaces the text.
            if (!indexes_.empty() || !valueIndexes_.empty()) {
                std::string err;
                if (auto old = parseJson(slots_[slot].payload, err)) {
                    indexPayload(slot, *old, false);
                    updateValueIndexes(slot, *old, false);
                }
            }
        } else {
            slot = allocateSlot();
            byKey_.emplace(p.key, slot);
            live_.fetch_add(1, std::memory_order_release);
        }
        Json payload = std::move(p.payloadJson);
        const bool pretokenised = p.tokensEpoch == indexEpoch_;
        // Points read straight from the body come without a Json; build one only when it is needed.
        if (payload.is_null() && ((!pretokenised && !indexes_.empty()) || !valueIndexes_.empty())) {
            // store moves p.payload away, so the text has to be parsed before that call.
            std::string err;
            if (auto parsed = parseJson(p.payload, err)) payload = std::move(*parsed);
        }
        auto tokens = std::move(p.tokens);
        store(slot, p, version);
        if (pretokenised) {
            for (size_t f = 0; f < tokens.size(); ++f) {
                const FieldPostings& fp = postings[i][f];
                if (fp.index) {
                    fp.index->addTokens(slot, tokens[f].second, fp.lists);
                } else {
                    indexes_[tokens[f].first].text->addTokens(slot, tokens[f].second);
                }
            }
        } else if (!indexes_.empty()) {
            indexPayload(slot, payload, true);
        }
        if (!valueIndexes_.empty()) updateValueIndexes(slot, payload, true);
    }
}

// Writes one point as a batch of its own. It reads dim floats and does not call prepareVector, so
// the vector must already be in the form to be stored. No codes are set, and store computes them.
void Collection::loadPoint(const std::string& key, const float* vector, std::string payload, uint64_t version) {
    PointInput p;
    p.key = key;
    p.vector.assign(vector, vector + dim);
    p.payload = std::move(payload);
    std::vector<PointInput> one;
    one.push_back(std::move(p));
    applyUpsert(one, version);
}

void Collection::applyDelete(const std::vector<std::string>& keys) {
    // The indexing thread steps aside while a writer waits (see indexStep).
    writersWaiting_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock lock(rw_);
    writersWaiting_.fetch_sub(1, std::memory_order_relaxed);
    for (const auto& key : keys) {
        auto it = byKey_.find(key);
        // Unknown keys are skipped, and so is a key listed twice, since its first occurrence has
        // already left byKey_.
        if (it == byKey_.end()) continue;
        const uint32_t slot = it->second;
        unlink(slot);
        if (!indexes_.empty() || !valueIndexes_.empty()) {
            std::string err;
            if (auto old = parseJson(slots_[slot].payload, err)) {
                indexPayload(slot, *old, false);
                updateValueIndexes(slot, *old, false);
            }
        }
        Slot& s = slots_[slot];
        s.alive = false;
        // Swapping with a temporary gives the memory back, where clear() would keep the capacity
        // in a slot that may stay free for long.
        std::string().swap(s.payload);
        std::string().swap(s.key);
        byKey_.erase(it);
        // An entry of this slot in pending_ is left in place. indexStep drops it if the slot is
        // still dead, or it serves the next point stored here.
        free_.push_back(slot);
        live_.fetch_sub(1, std::memory_order_release);
    }
}

void Collection::setIndex(const std::string& field, Json schema, std::string dataType,
                          std::optional<TextIndexParams> text) {
    // Held for the whole build, so no write can slip between reading the payloads and publishing
    // the index. For a text index that means parsing each live payload, and readers wait
    // meanwhile.
    std::unique_lock lock(rw_);
    IndexSchema idx;
    idx.schema = std::move(schema);
    idx.dataType = std::move(dataType);
    if (text) {
        idx.text = std::make_unique<TextIndex>(*text);
        for (uint32_t slot = 0; slot < slots_.size(); ++slot) {
            if (!slots_[slot].alive) continue;
            std::string err;
            auto payload = parseJson(slots_[slot].payload, err);
            if (!payload) continue;
            if (const Json* v = payloadValue(*payload, field)) idx.text->add(slot, *v);
        }
    }
    indexes_[field] = std::move(idx);
    // Makes tokens prepared against the former set of indexes stale, so applyUpsert tokenises
    // those points afresh.
    ++indexEpoch_;
}

// Search settings take effect at once; a change of m or efConstruct alters how the graph is linked
// and starts it over. Until indexStep has linked points again graphLive_ is 0, so nearest scans.
void Collection::setHnsw(const HnswParams& params) {
    std::unique_lock lock(rw_);
    const bool rebuild = params.m != hnsw.m || params.efConstruct != hnsw.efConstruct;
    hnsw = params;
    exactBelow_ = hnsw.fullScanThreshold * 256 / std::max<size_t>(dim, 1);
    if (!rebuild) return;
    graph_.reset();
    if (hnsw.m > 0)
        graph_ = std::make_unique<VectorGraph>(codeStride_, std::max<size_t>(hnsw.m, 2),
                                               std::max<size_t>(hnsw.efConstruct, 4));
    labelSlot_.clear();
    graphLive_ = 0;
    pending_.clear();
    for (uint32_t slot = 0; slot < slots_.size(); ++slot) {
        Slot& s = slots_[slot];
        // The old labels mean nothing in the new graph; a flag left set would make unlink remove a
        // label that belongs to another point or to none.
        s.inGraph = false;
        s.pending = graph_ && s.alive;
        if (s.pending) pending_.push_back(slot);
    }
    hasPending_.store(!pending_.empty(), std::memory_order_relaxed);
}

void Collection::removeIndex(const std::string& field) {
    std::unique_lock lock(rw_);
    indexes_.erase(field);
    ++indexEpoch_;
}

// Ascending by construction, which the set operations on filter results need.
std::vector<uint32_t> Collection::allSlots() const {
    std::vector<uint32_t> out;
    out.reserve(pointCount());
    for (uint32_t s = 0; s < slots_.size(); ++s) {
        if (slots_[s].alive) out.push_back(s);
    }
    return out;
}

std::optional<uint32_t> Collection::slotOf(const std::string& key) const {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return std::nullopt;
    return it->second;
}

std::vector<uint32_t> Collection::select(const Filter& filter) const { return evalFilter(filter, nullptr); }

// Narrows the candidates clause by clause: must intersects, should unites, mustNot subtracts. If
// must leaves 1, 4, 9, two should conditions hit 4 and 9, and a mustNot hits 9, the result is 4.
// Candidates have to be ascending and live, and the result is too. A filter without conditions
// returns all live points.
std::vector<uint32_t> Collection::evalFilter(const Filter& f, const std::vector<uint32_t>* candidates) const {
    // While `every` is set, cur stands for every live point without listing them.
    bool every = candidates == nullptr;
    std::vector<uint32_t> cur;
    if (candidates) cur = *candidates;
    auto listEvery = [&] {
        if (every) cur = allSlots();
        every = false;
    };
    for (const auto& c : f.must) {
        if (!every && cur.empty()) return cur;
        cur = evalCondition(c, every ? nullptr : &cur);
        every = false;
    }
    if (!f.should.empty() && (every || !cur.empty())) {
        const size_t whole = every ? pointCount() : cur.size();
        std::vector<uint32_t> acc;
        for (const auto& c : f.should) {
            auto part = evalCondition(c, every ? nullptr : &cur);
            std::vector<uint32_t> merged;
            std::set_union(acc.begin(), acc.end(), part.begin(), part.end(), std::back_inserter(merged));
            acc.swap(merged);
            // Each part lies within the candidates, so once the union is as large as they are,
            // further conditions cannot add to it.
            if (acc.size() == whole) break;
        }
        cur.swap(acc);
        every = false;
    }
    for (const auto& c : f.mustNot) {
        // A difference needs a real list to subtract from, so the implicit whole is written out
        // here.
        listEvery();
        if (cur.empty()) return cur;
        auto hit = evalCondition(c, &cur);
        std::vector<uint32_t> rest;
        std::set_difference(cur.begin(), cur.end(), hit.begin(), hit.end(), std::back_inserter(rest));
        cur.swap(rest);
    }
    listEvery();
    return cur;
}

// Tries the cheapest source first: key lookup, text index, value index, and last the payloads
// themselves. Whichever path answers, the slots come back ascending and inside the given
// candidates, as evalFilter's merges require.
std::vector<uint32_t> Collection::evalCondition(const Condition& c, const std::vector<uint32_t>* within) const {
    // What an index answers holds only live points, sorted: with no candidates it is the answer.
    auto keepCandidates = [&](std::vector<uint32_t> hits) {
        if (!within) return hits;
        std::vector<uint32_t> kept;
        std::set_intersection(within->begin(), within->end(), hits.begin(), hits.end(), std::back_inserter(kept));
        return kept;
    };
    std::vector<uint32_t> out;
    switch (c.kind) {
        case Condition::Kind::Nested:
            return evalFilter(*c.nested, within);
        case Condition::Kind::HasId: {
            std::vector<uint32_t> ids;
            for (const auto& key : c.ids) {
                if (auto s = slotOf(key)) ids.push_back(*s);
            }
            // Ids arrive in the order of the request and may repeat; the intersection needs them
            // sorted and unique.
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            return keepCandidates(std::move(ids));
        }
        default:
            break;
    }
    if (c.kind == Condition::Kind::Field && c.match == Condition::Match::Text && !c.range) {
        auto idx = indexes_.find(c.key);
        if (idx != indexes_.end() && idx->second.text) {
            return keepCandidates(idx->second.text->match(c.text));
        }
    }
    if (c.kind == Condition::Kind::Field && !c.range &&
        (c.match == Condition::Match::Value || c.match == Condition::Match::Any)) {
        const ValueIndex& index = valueIndex(c.key);
        std::vector<uint32_t> hits;
        auto collect = [&](const Json& v) {
            auto p = index.find(dumpJson(v));
            if (p == index.end()) return;
            std::vector<uint32_t> merged;
            std::set_union(hits.begin(), hits.end(), p->second.begin(), p->second.end(), std::back_inserter(merged));
            hits.swap(merged);
        };
        if (c.match == Condition::Match::Value) {
            collect(c.value);
        } else {
            for (const auto& v : c.values) {
                // The same three types valueKeys puts into the index; other values have no key to
                // look up.
                if (v.is_string() || v.is_number_integer() || v.is_boolean()) collect(v);
            }
        }
        return keepCandidates(std::move(hits));
    }
    // A point can only match when its payload text holds certain pieces: checking for them with
    // memmem first spares parsing the payloads of almost every other point.
    std::vector<std::string> needles;
    if (c.kind == Condition::Kind::Field && (c.match == Condition::Match::Value || c.match == Condition::Match::Text ||
                                             c.match == Condition::Match::Any || c.range)) {
        needles.push_back(keyNeedle(c.key));
        // The value's own JSON text, quotes included, has to occur as well as the field name.
        if (c.match == Condition::Match::Value && c.value.is_string()) needles.push_back(dumpJson(c.value));
        if (c.match == Condition::Match::Text) {
            size_t i = 0;
            const std::string& q = c.text;
            while (i < q.size()) {
                while (i < q.size() && std::isspace(static_cast<unsigned char>(q[i]))) ++i;
                size_t start = i;
                while (i < q.size() && !std::isspace(static_cast<unsigned char>(q[i]))) ++i;
                std::string term = q.substr(start, i - start);
                // Each word of the query becomes a needle of its own. Words that JSON would escape
                // are left out, which merely makes the pre-check weaker: conditionHolds still
                // decides.
                if (!term.empty() && needsNoEscape(term)) needles.push_back(std::move(term));
            }
        }
    }
    // Conditions no index answers read every candidate's payload.
    std::vector<uint32_t> every;
    if (!within) every = allSlots();
    for (uint32_t slot : within ? *within : every) {
        const std::string& text = slots_[slot].payload;
        bool possible = true;
        for (const auto& n : needles) {
            if (!memmem(text.data(), text.size(), n.data(), n.size())) {
                possible = false;
                break;
            }
        }
        if (!possible) continue;
        std::string err;
        auto payload = parseJson(text, err);
        if (payload && conditionHolds(c, *payload)) out.push_back(slot);
    }
    return out;
}

// A plain dot product. In a cosine collection prepareVector has brought vectors to unit length, so
// with a unit-length query this is the cosine.
float Collection::score(const float* q, uint32_t slot) const { return dotF32(q, row(slot), dim); }

// Returns the best k in no useful order for callers; nearest sorts them. Given candidates are
// taken as live without a check, and they need not be sorted.
std::vector<ScoredSlot> Collection::scan(const float* q, const std::vector<uint32_t>* cands, size_t k,
                                         vq::ThreadPool& pool) const {
    std::vector<ScoredSlot> result;
    if (k == 0) return result;
    // Without candidates the loop walks all slots, dead ones included, while count holds live
    // points alone and decides between the exact and the coarse way.
    const size_t total = cands ? cands->size() : slots_.size();
    const size_t count = cands ? cands->size() : pointCount();
    auto slotAt = [&](size_t i) -> uint32_t { return cands ? (*cands)[i] : static_cast<uint32_t>(i); };
    auto usable = [&](uint32_t s) { return cands != nullptr || slots_[s].alive; };

    if (count <= kExactLimit) {
        TopK top(k);
        for (size_t i = 0; i < total; ++i) {
            const uint32_t s = slotAt(i);
            if (!usable(s)) continue;
            top.offer(s, dotF32(q, row(s), dim));
        }
        result = top.take();
    } else {
        std::vector<int8_t> qc(codeStride_);
        const float qs = quantize(q, dim, qc.data());
        // Spare candidates make up for the rounding of 8-bit scores: k = 10 keeps 74, k = 100
        // keeps 400.
        const size_t keep = std::max(k * 4, k + 64);
        const size_t chunks = (total + kScanChunk - 1) / kScanChunk;
        std::vector<std::vector<ScoredSlot>> partial(chunks);
        pool.parallelFor(chunks, [&](size_t ci) {
            TopK top(keep);
            const size_t end = std::min(total, (ci + 1) * kScanChunk);
            for (size_t i = ci * kScanChunk; i < end; ++i) {
                const uint32_t s = slotAt(i);
                if (!usable(s)) continue;
                const float approx = float(dotI8(qc.data(), codes(s), codeStride_)) * qs * slots_[s].scale;
                top.offer(s, approx);
            }
            // Each task writes its own element of partial, so no lock is needed. Keeping the full
            // number per chunk matters, because the best candidates may all lie in one chunk.
            partial[ci] = top.take();
        });
        TopK merged(keep);
        for (auto& part : partial) {
            for (auto& c : part) merged.offer(c.slot, c.score);
        }
        TopK top(k);
        // The coarse scores end here: survivors are scored again on the full vectors, so both ways
        // return exact scores.
        for (auto& c : merged.take()) top.offer(c.slot, dotF32(q, row(c.slot), dim));
        result = top.take();
    }
    return result;
}

bool Collection::needsIndexing() const { return hasPending_.load(std::memory_order_relaxed); }

// Links up to maxBatch waiting points into the graph, with rw_ held exclusively throughout.
// Returns true when points still wait and this batch linked at least one, so a caller looping on
// the result stops if nothing but failures came back.
bool Collection::indexStep(vq::ThreadPool& pool, size_t maxBatch) {
    std::unique_lock lock(rw_);
    if (!graph_ || pending_.empty()) {
        hasPending_.store(false, std::memory_order_relaxed);
        return false;
    }
    // Small collections are always scanned: they need no graph.
    if (pointCount() < exactBelow_) return false;
    const size_t n = std::min(maxBatch, pending_.size());
    std::vector<uint32_t> todo;
    todo.reserve(n);
    // Taking the batch from the end lets the resize below drop it without moving the rest. Points
    // deleted since they were queued fall out here.
    for (size_t i = pending_.size() - n; i < pending_.size(); ++i) {
        const uint32_t slot = pending_[i];
        slots_[slot].pending = false;
        if (slots_[slot].alive) todo.push_back(slot);
    }
    pending_.resize(pending_.size() - n);
    // Fresh labels every time: a graph node re-linked in place can end up unreachable.
    for (uint32_t slot : todo) {
        // labelSlot_ keeps old entries, so several labels may name one slot. If slot 5 moves from
        // label 2 to 9, label 2 still leads to 5, but nearest drops it because the slot's label is
        // now 9.
        slots_[slot].label = static_cast<uint32_t>(labelSlot_.size());
        labelSlot_.push_back(slot);
    }
    graph_->reserve(labelSlot_.size());
    size_t threads = pool.size() + 1;
    if (hnsw.maxIndexingThreads > 0) threads = std::min(threads, hnsw.maxIndexingThreads);
    threads = std::max<size_t>(1, std::min(threads, todo.size()));
    std::mutex failedMu;
    std::vector<uint32_t> failed;
    pool.parallelFor(threads, [&](size_t t) {
        // Tasks take interleaved points: with 3 tasks and 8 points, the first links 0, 3 and 6. No
        // two tasks touch the same slot.
        for (size_t i = t; i < todo.size(); i += threads) {
            const uint32_t slot = todo[i];
            try {
                graph_->add(slots_[slot].label, codes(slot), slots_[slot].scale);
            } catch (const std::exception& e) {
                std::lock_guard g(failedMu);
                if (failed.empty())
                    vq::logWarning("vectordb", std::string("cannot link a point into the graph: ") + e.what());
                failed.push_back(slot);
            }
        }
    });
    // Workers report failures in any order, and binary_search below needs them sorted.
    std::sort(failed.begin(), failed.end());
    for (uint32_t slot : todo) {
        Slot& s = slots_[slot];
        if (std::binary_search(failed.begin(), failed.end(), slot)) {
            // Still searched by the scan; tried again with the next batch.
            s.pending = true;
            pending_.push_back(slot);
            continue;
        }
        // Set after all workers are done, so graphLive_ is changed by one thread alone.
        s.inGraph = true;
        ++graphLive_;
    }
    if (pending_.empty()) hasPending_.store(false, std::memory_order_relaxed);
    return !pending_.empty() && failed.size() < todo.size();
}

// Chooses between graph and full scan, then returns up to k slots, best first. Candidates must be
// ascending, since they are probed by binary search. A threshold can leave fewer than k.
std::vector<ScoredSlot> Collection::nearest(const float* q, const std::vector<uint32_t>* cands, size_t k,
                                            std::optional<float> threshold, vq::ThreadPool& pool,
                                            const SearchParams& params) const {
    std::vector<ScoredSlot> result;
    if (k == 0) return result;
    const size_t count = cands ? cands->size() : pointCount();
    bool useGraph = graph_ && !params.exact && graphLive_ > 0 && pointCount() >= exactBelow_ && count >= exactBelow_;
    std::vector<uint32_t> found;
    if (useGraph) {
        // Four times ef_construct by default: the graph steps by 8-bit scores, and at a million
        // points of code-like vectors it finds 0.90 of the true ten nearest with 128 candidates,
        // 0.96 with 256 and 0.98 with 512.
        const size_t ef = std::max(params.hnswEf.value_or(std::max<size_t>(hnsw.efConstruct * 4, 64)), k);
        // A filter keeps only part of what the graph finds: ask for proportionally more, and scan
        // when that would be a large share of the collection anyway.
        size_t want = ef;
        if (cands)
            want = static_cast<size_t>(double(ef) * double(pointCount()) / double(std::max<size_t>(count, 1))) + 1;
        // With ef 400 and a million points in the graph, the limit is 62500. A filter keeping
        // 100000 points asks for 4001 and uses the graph; one keeping 5000 would need 80001 and is
        // scanned.
        if (cands && want > std::max(ef * 4, graphLive_ / 16)) {
            useGraph = false;
        } else {
            std::vector<int8_t> qc(codeStride_);
            const float qs = quantize(q, dim, qc.data());
            found = graph_->search(qc.data(), qs, want);
            // Labels to slots, keeping only those still current in the graph.
            size_t kept = 0;
            // Slots overwrite labels in the same array. That works because kept never runs ahead
            // of the label being read.
            for (uint32_t label : found) {
                const uint32_t s = labelSlot_[label];
                if (slots_[s].alive && slots_[s].inGraph && slots_[s].label == label) found[kept++] = s;
            }
            found.resize(kept);
            if (cands) {
                found.erase(
                    std::remove_if(found.begin(), found.end(),
                                   [&](uint32_t s) { return !std::binary_search(cands->begin(), cands->end(), s); }),
                    found.end());
                if (found.size() < std::min(k, count)) useGraph = false;  // the filter starved the graph: scan
            }
        }
    }
    if (!useGraph) {
        result = scan(q, cands, k, pool);
    } else {
        // The graph ranked by 8-bit codes, so its finds are scored again on the full vectors
        // before the best k are chosen.
        TopK top(k);
        for (uint32_t s : found) {
            top.offer(s, dotF32(q, row(s), dim));
        }
        // Points written since the graph last caught up.
        std::vector<uint32_t> waiting;
        // A slot waiting here is not in the graph, so none is offered twice. Leaving these out
        // would hide fresh writes from searches until the indexer reached them.
        for (uint32_t s : pending_) {
            if (slots_[s].alive && (!cands || std::binary_search(cands->begin(), cands->end(), s)))
                waiting.push_back(s);
        }
        if (!waiting.empty()) {
            for (const auto& c : scan(q, &waiting, k, pool)) top.offer(c.slot, c.score);
        }
        result = top.take();
    }
    // Sorting has to come after both branches, because TopK hands its entries out worst first.
    sortBestFirst(result);
    if (threshold) {
        result.erase(
            std::remove_if(result.begin(), result.end(), [&](const ScoredSlot& s) { return s.score < *threshold; }),
            result.end());
    }
    return result;
}

}  // namespace vqdb
