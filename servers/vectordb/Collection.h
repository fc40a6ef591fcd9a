#pragma once
// One collection held in memory: vectors (exact floats plus 8-bit codes for the first pass over
// large collections), payload texts, full-text indexes, and the id → slot table. The on-disk
// copy lives in Storage; the server writes there first and applies here second.

#include "Filter.h"
#include "JsonText.h"
#include "PointId.h"
#include "TextIndex.h"
#include "ThreadPool.h"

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
    std::string payload;        // compact JSON object text
    Json payloadJson;
    // Tokens for the text indexes, worked out before the write lock is taken; used only while
    // the indexes are still those of tokensEpoch.
    uint64_t tokensEpoch = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> tokens;
};

struct TextIndexSnapshot {
    uint64_t epoch = 0;
    std::vector<std::pair<std::string, TextIndexParams>> fields;
};

struct ScoredSlot {
    uint32_t slot;
    float score;
};

struct IndexSchema {
    Json schema;      // as the client sent it
    std::string dataType;
    std::unique_ptr<TextIndex> text;  // only for "text"
};

class Collection {
public:
    Collection(int64_t dbId, std::string name, size_t dim, Distance distance);

    const int64_t dbId;
    const std::string name;
    const size_t dim;
    const Distance distance;

    // Writers hold writeMu from the disk write through the in-memory apply, so both see the
    // same order. `dropped` and `lastVersion` are guarded by it.
    std::mutex writeMu;
    bool dropped = false;
    uint64_t lastVersion = 0;

    // Readers hold this for the whole of a query; applyX take it exclusively themselves.
    std::shared_lock<std::shared_mutex> readLock() const { return std::shared_lock(rw_); }

    // --- writes: caller holds writeMu ---
    void applyUpsert(std::vector<PointInput>& points, uint64_t version);
    void applyDelete(const std::vector<std::string>& keys);
    void setIndex(const std::string& field, Json schema, std::string dataType, std::optional<TextIndexParams> text);
    void removeIndex(const std::string& field);
    // Loading from disk at start-up, before the collection is visible.
    void loadPoint(const std::string& key, const float* vector, std::string payload, uint64_t version);

    // --- reads: caller holds readLock() (or writeMu) ---
    size_t pointCount() const { return live_; }
    std::vector<uint32_t> allSlots() const;
    std::vector<uint32_t> select(const Filter& filter) const;
    std::optional<uint32_t> slotOf(const std::string& key) const;
    // Nearest points to q (already prepared with prepareQuery), best first, at most k, none under
    // the threshold. candidates: sorted slots to choose from; nullptr means every point.
    std::vector<ScoredSlot> nearest(const float* q, const std::vector<uint32_t>* candidates, size_t k,
                                    std::optional<float> threshold, ThreadPool& pool) const;
    float score(const float* q, uint32_t slot) const;
    const std::string& keyOf(uint32_t slot) const { return slots_[slot].key; }
    const std::string& payloadOf(uint32_t slot) const { return slots_[slot].payload; }
    uint64_t versionOf(uint32_t slot) const { return slots_[slot].version; }
    const float* vectorOf(uint32_t slot) const { return row(slot); }
    const std::map<std::string, IndexSchema>& indexes() const { return indexes_; }
    TextIndexSnapshot textIndexes() const;
    static void prepareTokens(PointInput& p, const TextIndexSnapshot& snapshot);

    // Null when the vector can be stored or searched (normalised here for cosine), else why not.
    const char* prepareVector(std::vector<float>& v) const;

private:
    struct Slot {
        std::string key;
        std::string payload;
        uint64_t version = 0;
        float scale = 0;
        bool alive = false;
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
        Block(size_t n);
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
    };
    std::vector<std::unique_ptr<Block>> vecBlocks_;
    std::vector<std::unique_ptr<Block>> codeBlocks_;
    size_t codeStride_;
    size_t live_ = 0;
    std::map<std::string, IndexSchema> indexes_;
    uint64_t indexEpoch_ = 1;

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
    std::vector<uint32_t> evalFilter(const Filter& f, std::vector<uint32_t> candidates) const;
    std::vector<uint32_t> evalCondition(const Condition& c, const std::vector<uint32_t>& candidates) const;
};

}  // namespace vqdb
