#pragma once
// One collection held in memory: vectors (exact floats plus 8-bit codes for the first pass over
// large collections), payload texts, full-text indexes, and the id → slot table. The on-disk
// copy lives in Storage; the server writes there first and applies here second.

#include "Filter.h"
#include "JsonText.h"
#include "PointId.h"
#include "TextIndex.h"
#include "VectorGraph.h"
#include "base/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vqdb {

enum class Distance { Cosine, Dot };

struct PointInput {
    std::string key;
    std::vector<float> vector;  // already normalised for Cosine
    // Its 8-bit codes and their scale (see quantize), when worked out before the write lock is
    // taken (prepareCodes); empty otherwise.
    std::vector<int8_t> codes;
    float scale = 0;
    std::string payload;  // compact JSON object text
    Json payloadJson;
    // Tokens for the text indexes, worked out before the write lock is taken; used only while
    // the indexes are still those of tokensEpoch.
    uint64_t tokensEpoch = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> tokens;
};

struct TextIndexSnapshot {
    uint64_t epoch = 0;
    std::vector<std::pair<std::string, TextIndexParams>> fields;
    // Filters have asked for exact-value lookups, which each write then updates from the payload's
    // Json: worth building before the write lock is taken.
    bool valueIndexed = false;
};

// How the collection's nearest-neighbour graph is built, by the names of the REST API. m = 0 keeps
// no graph. Below fullScanThreshold kilobytes of vectors (1 KB = one 256-dimension vector) in the
// collection, or selected by a filter, every search is an exact scan.
struct HnswParams {
    size_t m = 16;
    size_t efConstruct = 100;
    size_t fullScanThreshold = 10000;  // KB
    size_t maxIndexingThreads = 0;     // 0: as many as the server's pool has
    bool onDisk = false;
    std::optional<size_t> payloadM;
};

// A search's own choices ("params" of a query).
struct SearchParams {
    std::optional<size_t> hnswEf;
    bool exact = false;
};

struct ScoredSlot {
    uint32_t slot;
    float score;
};

struct IndexSchema {
    Json schema;  // as the client sent it
    std::string dataType;
    std::unique_ptr<TextIndex> text;  // only for "text"
};

class Collection {
public:
    Collection(int64_t dbId, std::string name, size_t dim, Distance distance, HnswParams hnsw = {});

    const int64_t dbId;
    const std::string name;
    const size_t dim;
    const Distance distance;
    // Changed only by setHnsw; read under readLock() (or by the writer holding its turn).
    HnswParams hnsw;

    // Writers take their operation number and write to disk under writeMu, then apply in memory
    // in the order of those numbers (ApplyTurn), so disk and memory see the same order while the
    // next writer's disk write overlaps this one's apply. `dropped` and `lastVersion` are guarded
    // by writeMu.
    std::mutex writeMu;
    bool dropped = false;
    uint64_t lastVersion = 0;

    // A writer's place in the apply order. wait() returns once every earlier operation is
    // applied; the destructor (after waiting, if wait() was not called) lets the next one go, so a
    // writer that fails still passes its turn on. Waiters hold nothing earlier writers need.
    class ApplyTurn {
    public:
        ApplyTurn(Collection& c, uint64_t op) : c_(c), op_(op) {}
        ~ApplyTurn();
        ApplyTurn(const ApplyTurn&) = delete;
        ApplyTurn& operator=(const ApplyTurn&) = delete;
        void wait();

    private:
        Collection& c_;
        uint64_t op_;
        bool waited_ = false;
    };
    // After loading: every stored operation counts as applied. Caller: start-up only.
    void setApplied(uint64_t op) { applied_ = op; }

    // Readers hold this for the whole of a query; applyX take it exclusively themselves.
    std::shared_lock<std::shared_mutex> readLock() const { return std::shared_lock(rw_); }

    // --- writes: caller holds its ApplyTurn (waited) ---
    void applyUpsert(std::vector<PointInput>& points, uint64_t version);
    void applyDelete(const std::vector<std::string>& keys);
    void setIndex(const std::string& field, Json schema, std::string dataType, std::optional<TextIndexParams> text);
    void removeIndex(const std::string& field);
    // New graph settings. A new m or ef_construct starts the graph over: every point waits to be
    // linked again, and is scanned meanwhile.
    void setHnsw(const HnswParams& params);
    // Adds up to maxBatch points that wait for the graph (threads from pool), taking the
    // collection exclusively meanwhile; answers whether more wait. Caller: the indexing thread
    // only (not writeMu).
    bool indexStep(vq::ThreadPool& pool, size_t maxBatch);
    // Whether indexStep has work. Any thread.
    bool needsIndexing() const;
    // Whether a write waits for the collection: the indexing thread lets it go first. Any thread.
    bool writerWaiting() const { return writersWaiting_.load(std::memory_order_relaxed) > 0; }
    // Whether a write took the collection in the last `window`. Any thread.
    bool writtenWithin(std::chrono::steady_clock::duration window) const {
        return std::chrono::steady_clock::now().time_since_epoch().count() -
                   lastWrite_.load(std::memory_order_relaxed) <
               window.count();
    }
    // Gets storage for new points ready (page faults taken here) when a write of n points may
    // soon need it, so applyUpsert does not take them under the exclusive lock. Any thread, before
    // its apply turn.
    void prepareRows(size_t n);
    // Loading from disk at start-up, before the collection is visible.
    void loadPoint(const std::string& key, const float* vector, std::string payload, uint64_t version);

    // The points stored, from any thread with no lock: a count asked after a write that was
    // answered counts it (the write is applied before its answer), and a count asked right after
    // every upload waits for no other write.
    size_t pointCount() const { return live_.load(std::memory_order_acquire); }

    // --- reads: caller holds readLock() (or writeMu) ---
    std::vector<uint32_t> allSlots() const;
    std::vector<uint32_t> select(const Filter& filter) const;
    std::optional<uint32_t> slotOf(const std::string& key) const;
    // Nearest points to q (already prepared with prepareQuery), best first, at most k, none under
    // the threshold. candidates: sorted slots to choose from; nullptr means every point.
    // Uses the graph for large collections (and large candidate sets) unless params ask for an
    // exact search; points still waiting for the graph are scanned.
    std::vector<ScoredSlot> nearest(const float* q, const std::vector<uint32_t>* candidates, size_t k,
                                    std::optional<float> threshold, vq::ThreadPool& pool,
                                    const SearchParams& params = {}) const;
    size_t indexedCount() const { return graphLive_; }
    // fullScanThreshold in points of this collection's size.
    size_t exactBelow() const { return exactBelow_; }
    float score(const float* q, uint32_t slot) const;
    const std::string& keyOf(uint32_t slot) const { return slots_[slot].key; }
    const std::string& payloadOf(uint32_t slot) const { return slots_[slot].payload; }
    uint64_t versionOf(uint32_t slot) const { return slots_[slot].version; }
    const float* vectorOf(uint32_t slot) const { return row(slot); }
    const std::map<std::string, IndexSchema>& indexes() const { return indexes_; }
    TextIndexSnapshot textIndexes() const;
    static void prepareTokens(PointInput& p, const TextIndexSnapshot& snapshot);
    // Codes of the point's vector, so the write lock is held for a copy only. Any thread.
    void prepareCodes(PointInput& p) const;

    // Null when the vector can be stored or searched (normalised here for cosine), else why not.
    const char* prepareVector(std::vector<float>& v) const;

private:
    struct Slot {
        std::string key;
        std::string payload;
        uint64_t version = 0;
        float scale = 0;
        bool alive = false;
        bool inGraph = false;  // linked in the graph and current (not marked deleted there)
        bool pending = false;  // listed in pending_
        uint32_t label = 0;    // in the graph, while inGraph
    };
    static constexpr size_t kBlockRows = 1024;

    mutable std::shared_mutex rw_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    std::unordered_map<std::string, uint32_t> byKey_;
    // Fixed-size blocks: growing never moves or copies what is stored.
    struct Block {
        void* data = nullptr;
        size_t bytes = 0;
        Block(size_t n, bool populate = false);
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
    };
    std::vector<std::unique_ptr<Block>> vecBlocks_;
    std::vector<std::unique_ptr<Block>> codeBlocks_;
    size_t codeStride_;
    std::atomic<size_t> live_{0};  // written under rw_
    // Rows and blocks so far, for prepareRows (written under rw_, read anywhere).
    std::atomic<size_t> rowCount_{0};
    std::atomic<size_t> blockCount_{0};
    // A pair of blocks made ready by prepareRows for the next allocateSlot that needs one.
    std::mutex spareMu_;
    std::unique_ptr<Block> spareVec_, spareCodes_;
    bool spareComing_ = false;
    std::map<std::string, IndexSchema> indexes_;
    uint64_t indexEpoch_ = 1;

    // Slots written since the graph last saw them; the indexing thread links them in. Until
    // then searches scan them. Guarded by rw_, like the graph.
    std::unique_ptr<VectorGraph> graph_;
    size_t exactBelow_;
    std::vector<uint32_t> pending_;
    std::vector<uint32_t> labelSlot_;  // graph label → slot
    size_t graphLive_ = 0;
    std::atomic<bool> hasPending_{false};
    std::atomic<int> writersWaiting_{0};
    std::atomic<std::chrono::steady_clock::rep> lastWrite_{0};  // steady_clock ticks
    std::mutex applyMu_;
    std::condition_variable applyCv_;
    uint64_t applied_ = 0;
    void unlink(uint32_t slot);
    std::vector<ScoredSlot> scan(const float* q, const std::vector<uint32_t>* candidates, size_t k,
                                 vq::ThreadPool& pool) const;

    // Exact-value lookups by payload field, built the first time a filter asks for a field and
    // kept up to date by every write after that.
    using ValueIndex = std::unordered_map<std::string, std::vector<uint32_t>>;
    mutable std::mutex lazyMu_;
    mutable std::map<std::string, ValueIndex> valueIndexes_;
    const ValueIndex& valueIndex(const std::string& field) const;
    void updateValueIndexes(uint32_t slot, const Json& payload, bool add);

    float* row(uint32_t slot) const {
        return static_cast<float*>(vecBlocks_[slot / kBlockRows]->data) + (slot % kBlockRows) * dim;
    }
    int8_t* codes(uint32_t slot) const {
        return static_cast<int8_t*>(codeBlocks_[slot / kBlockRows]->data) + (slot % kBlockRows) * codeStride_;
    }
    uint32_t allocateSlot();
    void store(uint32_t slot, PointInput& p, uint64_t version);
    void indexPayload(uint32_t slot, const Json& payload, bool add);
    // candidates: sorted slots still in question, or nullptr for every live point. Conditions an
    // index answers never need the list of every point, which at a million points means reading
    // the whole slot table (some 90 MB) for each query.
    std::vector<uint32_t> evalFilter(const Filter& f, const std::vector<uint32_t>* candidates) const;
    std::vector<uint32_t> evalCondition(const Condition& c, const std::vector<uint32_t>* candidates) const;
};

}  // namespace vqdb
