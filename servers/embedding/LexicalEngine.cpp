/*
 * Turns a text into a unit-length vector by feature hashing: each word and trigram is hashed to a
 * place in the vector and adds a signed weight there. A model file is parsed once into idf tables
 * and, for queries, a list of code tokens that each word points to. embed() counts a text's
 * features, weighs them by frequency and idf, fills a word vector and a trigram vector apart, and
 * blends the two. The model is only read while embedding; the working buffers belong to the
 * calling thread. Model and texts must go through the same hash functions, or lookups miss.
 */
#include "LexicalEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vqembed {
namespace {

// Each step can be undone (xor with a shifted copy, multiplication by an odd number), so different
// inputs never give the same output. It spreads every input bit over the low bits, which pick
// table slots and vector places.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// The seed changes the starting state, so equal bytes hashed under two different seeds always end
// in different values.
std::uint64_t fnv1a(std::string_view s, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

// Word features land in two places each: when the client keeps only the first 768 of the 1024
// values, a word then survives unless both of its places are cut.
constexpr int kWordCopies = 2;
// Words and trigrams are normalised apart and then blended. Trigrams weigh more: they match
// "parse"/"parser"/"parsing" and abbreviations, which on held-out code (docstring summaries as
// queries against function bodies) ranked the right body first far more often than whole words.
constexpr float kWordBlend = 0.4f;
// The squares of the two blends add up to about one (0.16 + 0.8464), but embed() scales the sum to
// unit length anyway, so only their ratio matters.
constexpr float kTrigramBlend = 0.92f;
// Weight of the code tokens a query word points to, relative to the word itself (times the
// word's translation probability into the token), as a word and through its trigrams. Measured on
// held-out Go code (bench/quality): half these weights ranked a little worse, and so did trigrams
// alone.
constexpr float kExpandWord = 1.2f;
constexpr float kExpandTrigram = 0.6f;

// Counts of distinct feature hashes for one text; cleared in O(used) between texts.
class FeatureCounts {
public:
    FeatureCounts() { resize(4096); }

    // Open addressing with linear probing. Key 0 marks a free slot, so a hash of 0 is counted as
    // 1.
    void add(std::uint64_t h) {
        if (h == 0) h = 1;
        // Keeps the table at most half full: with 4096 slots it grows once 2048 are used. The
        // probe below ends only because a free slot always remains.
        if ((used_.size() + 1) * 2 > keys_.size()) grow();
        std::size_t i = h & mask_;
        while (true) {
            if (keys_[i] == h) {
                ++counts_[i];
                return;
            }
            if (keys_[i] == 0) {
                keys_[i] = h;
                counts_[i] = 1;
                used_.push_back(i);
                return;
            }
            i = (i + 1) & mask_;
        }
    }

    template <class Fn>
    void forEach(Fn&& fn) const {
        for (std::size_t i : used_) fn(keys_[i], counts_[i]);
    }

    // Only the keys are reset. Old counts may stay, since add() writes 1 when it takes a free
    // slot. The grown capacity is kept for the next text.
    void clear() {
        for (std::size_t i : used_) keys_[i] = 0;
        used_.clear();
    }

private:
    // The capacity must be a power of two, because the mask replaces a modulo. Everything stored
    // is wiped, so grow() copies the entries out first.
    void resize(std::size_t cap) {
        keys_.assign(cap, 0);
        counts_.assign(cap, 0);
        mask_ = cap - 1;
    }
    void grow() {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> old;
        old.reserve(used_.size());
        for (std::size_t i : used_) old.emplace_back(keys_[i], counts_[i]);
        resize(keys_.size() * 2);
        used_.clear();
        // The keys are already distinct, so a free slot is all that is looked for. Slots change
        // with the mask, hence used_ is built anew.
        for (auto& [k, c] : old) {
            std::size_t i = k & mask_;
            while (keys_[i] != 0) i = (i + 1) & mask_;
            keys_[i] = k;
            counts_[i] = c;
            used_.push_back(i);
        }
    }

    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> counts_;
    std::vector<std::size_t> used_;
    std::size_t mask_ = 0;
};

struct Scratch {
    FeatureCounts words;
    FeatureCounts trigrams;
    float wordVec[kDimensions];
    float triVec[kDimensions];
};

// The low bits choose the place, which needs kDimensions to be a power of two; bit 32 chooses the
// sign. Features that collide then cancel about as often as they add up, rather than always
// inflating the place.
void addHashed(float* vec, std::uint64_t h, float w) {
    const std::size_t dim = h & (kDimensions - 1);
    vec[dim] += ((h >> 32) & 1) ? -w : w;
}

double normOf(const float* v) {
    double s = 0;
    for (std::size_t i = 0; i < kDimensions; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s);
}

}  // namespace

// Empties the table and sizes it for n keys at no more than half full: n = 100 gives 256 slots,
// the first power of two not below 200.
void IdfTable::reserve(std::size_t n) {
    std::size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    keys_.assign(cap, 0);
    values_.assign(cap, 0.0f);
    mask_ = cap - 1;
    count_ = 0;
}

// A key already present has its value replaced and is not counted twice. Growing asks for twice
// the keys needed, so the nested inserts never grow again: a 16-slot table holding 8 keys goes to
// 64 slots.
void IdfTable::insert(std::uint64_t key, float idf) {
    if (key == 0) key = 1;
    if (keys_.empty() || (count_ + 1) * 2 > keys_.size()) {
        std::vector<std::pair<std::uint64_t, float>> old;
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] != 0) old.emplace_back(keys_[i], values_[i]);
        reserve(std::max<std::size_t>(16, (count_ + 1) * 2));
        for (auto& [k, v] : old) insert(k, v);
    }
    std::size_t i = key & mask_;
    while (keys_[i] != 0 && keys_[i] != key) i = (i + 1) & mask_;
    if (keys_[i] == 0) ++count_;
    keys_[i] = key;
    values_[i] = idf;
}

// A miss ends at the first free slot, which exists because insert() never fills more than half.
// The zero key is mapped to 1 exactly as on insertion.
float IdfTable::find(std::uint64_t key, float fallback) const {
    if (keys_.empty()) return fallback;
    if (key == 0) key = 1;
    std::size_t i = key & mask_;
    while (true) {
        if (keys_[i] == key) return values_[i];
        if (keys_[i] == 0) return fallback;
        i = (i + 1) & mask_;
    }
}

// The two seeds keep the kinds apart: "the" as a word and "the" as a trigram have different
// hashes.
std::uint64_t hashWord(std::string_view w) { return fnv1a(w, 0x77); }
std::uint64_t hashTrigram(std::string_view t) { return fnv1a(t, 0x7433); }

LexicalModel LexicalModel::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open model file " + path + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    try {
        return parse(text);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read model file " + path + ": " + e.what());
    }
}

// Works in two passes: the lines are collected first, because every idf needs the document count,
// which may stand on any line. The collected views point into `text`; the model keeps hashes and
// numbers only.
LexicalModel LexicalModel::parse(std::string_view text) {
    if (text.size() >= 4 && text.substr(0, 4) == "GGUF")
        throw std::runtime_error(
            "it is a GGUF file; this server is a lexical engine and reads only its own idf tables "
            "(made by scripts/make-embedding-model.py)");
    std::size_t nl = text.find('\n');
    std::string_view header = text.substr(0, nl == std::string_view::npos ? text.size() : nl);
    if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
    const bool v1 = header == kModelHeaderV1;
    if (header != kModelHeader && !v1)
        throw std::runtime_error("not a velquarion lexical model (first line must be \"" + std::string(kModelHeader) +
                                 "\")");

    struct Entry {
        bool word;
        std::string_view key;
        double df;
    };
    std::vector<Entry> entries;
    std::vector<std::pair<std::string_view, std::string_view>> pointers;  // word, "token:share ..."
    double documents = -1;
    std::size_t pos = nl == std::string_view::npos ? text.size() : nl + 1;
    std::size_t lineNo = 1;
    while (pos < text.size()) {
        ++lineNo;
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::size_t t1 = line.find('\t');
        std::size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        auto bad = [&] { return std::runtime_error("malformed line " + std::to_string(lineNo)); };
        if (t1 == std::string_view::npos) throw bad();
        std::string_view kind = line.substr(0, t1);
        // Pointer lines belong to the newer header. Under the V1 header they fall through and are
        // refused as malformed.
        if (kind == "x" && !v1) {
            if (t2 == std::string_view::npos) throw bad();
            pointers.emplace_back(line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1));
            continue;
        }
        // The number is the last field: after the second tab for "w" and "t" lines, after the
        // first for "documents".
        std::string_view numText = t2 == std::string_view::npos ? line.substr(t1 + 1) : line.substr(t2 + 1);
        char* endp = nullptr;
        std::string num(numText);
        double value = std::strtod(num.c_str(), &endp);
        if (num.empty() || *endp != '\0' || value < 0) throw bad();
        if (kind == "documents") {
            documents = value;
        } else if ((kind == "w" || kind == "t") && t2 != std::string_view::npos) {
            entries.push_back({kind == "w", line.substr(t1 + 1, t2 - t1 - 1), value});
        } else {
            throw bad();
        }
    }
    // The count is still -1 when no line gave one, so a missing count and a count of zero are both
    // refused.
    if (documents < 1) throw std::runtime_error("no \"documents\" count");

    LexicalModel m;
    m.documents_ = static_cast<std::size_t>(documents);
    // The idf of a feature found in no document (df = 0), the highest the formula gives.
    m.unknownIdf_ = static_cast<float>(std::log((documents + 1.0) / 1.0) + 1.0);
    std::size_t nw = 0;
    for (auto& e : entries) nw += e.word;
    m.words_.reserve(nw);
    m.trigrams_.reserve(entries.size() - nw);
    for (auto& e : entries) {
        // With 1000 documents, a df of 9 gives ln(1001 / 10) + 1, about 5.61, and a df of 1000
        // gives 1. The 0.05 floor matters only when df is well above the document count, and keeps
        // the weight positive there.
        const float idf = static_cast<float>(std::log((documents + 1.0) / (e.df + 1.0)) + 1.0);
        if (e.word)
            m.words_.insert(hashWord(e.key), std::max(idf, 0.05f));
        else
            m.trigrams_.insert(hashTrigram(e.key), std::max(idf, 0.05f));
    }
    m.expansionIndex_.reserve(pointers.size());
    for (auto [word, list] : pointers) {
        // All words share one flat list; the index stores where a word's run starts and how long
        // it is.
        const auto first = static_cast<std::uint32_t>(m.expansionList_.size());
        while (!list.empty()) {
            std::size_t sp = list.find(' ');
            std::string_view item = list.substr(0, sp);
            list = sp == std::string_view::npos ? std::string_view() : list.substr(sp + 1);
            // The last colon separates the share, so a token may hold colons itself: "a::b:0.5" is
            // token "a::b" with share 0.5.
            const std::size_t colon = item.rfind(':');
            if (colon == std::string_view::npos || colon == 0)
                throw std::runtime_error("malformed pointer of " + std::string(word));
            std::string shareText(item.substr(colon + 1));
            char* endp = nullptr;
            const float share = std::strtof(shareText.c_str(), &endp);
            // Written as a negation so that NaN is refused too.
            if (shareText.empty() || *endp != '\0' || !(share >= 0))
                throw std::runtime_error("malformed pointer of " + std::string(word));
            Expansion e;
            e.share = share;
            // The token is split by the same function as the texts, so its hashes match those of
            // embedded code. Only its first word is kept, but all its trigrams; a token without a
            // word is dropped.
            forEachFeature(
                item.substr(0, colon),
                [&](std::string_view w) {
                    if (e.word == 0) e.word = hashWord(w);
                },
                [&](std::string_view t) { e.trigrams.push_back(hashTrigram(t)); });
            if (e.word != 0) m.expansionList_.push_back(std::move(e));
        }
        const auto last = static_cast<std::uint32_t>(m.expansionList_.size());
        // If a word has several pointer lines, the last one that yields a token wins.
        if (last > first) m.expansionIndex_[hashWord(word)] = {first, last - first};
    }
    return m;
}

// The span looks into the model's own list, so it must not outlive the model. A word without
// pointers gets an empty span.
std::span<const Expansion> LexicalModel::expansions(std::uint64_t wordHash) const {
    auto it = expansionIndex_.find(wordHash);
    if (it == expansionIndex_.end()) return {};
    return std::span<const Expansion>(expansionList_).subspan(it->second.first, it->second.second);
}

// "Instruct: ...\nQuery: foo" becomes "foo"; without both markers the text comes back whole. The
// result is a view into the same buffer, and embed() tells a query by its changed start.
std::string_view stripInstruction(std::string_view text) {
    if (text.substr(0, 9) != "Instruct:") return text;
    std::size_t q = text.find("\nQuery:");
    if (q == std::string_view::npos) return text;
    std::string_view rest = text.substr(q + 7);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest;
}

std::size_t estimateTokens(std::string_view text) {
    // Roughly what a byte-pair tokenizer makes of code: a word piece per five word bytes, one token
    // per punctuation byte, one per line break run; plus the end-of-text token that last-token
    // pooling reads.
    std::size_t tokens = 1;
    std::size_t i = 0;
    const auto* d = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = d[i];
        if (detail::isWordByte(c)) {
            std::size_t j = i;
            while (j < n && detail::isWordByte(d[j])) ++j;
            // Rounds up: five word bytes make one token, six make two.
            tokens += (j - i + 4) / 5;
            i = j;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            bool newline = false;
            while (i < n && (d[i] == ' ' || d[i] == '\t' || d[i] == '\n' || d[i] == '\r')) {
                newline |= d[i] == '\n';
                ++i;
            }
            // A run of blanks costs one token if it holds a line break, however many, and none
            // otherwise.
            tokens += newline;
        } else {
            ++tokens;
            ++i;
        }
    }
    return tokens;
}

// `out` must have room for kDimensions floats. The scratch space is per thread, so concurrent
// calls do not share it, and its tables keep their capacity between texts.
void embed(const LexicalModel& model, std::string_view rawText, float* out) {
    thread_local Scratch s;
    std::string_view text = stripInstruction(rawText);
    s.words.clear();
    s.trigrams.clear();
    forEachFeature(
        text, [&](std::string_view w) { s.words.add(hashWord(w)); },
        [&](std::string_view t) { s.trigrams.add(hashTrigram(t)); });

    std::fill(std::begin(s.wordVec), std::end(s.wordVec), 0.0f);
    std::fill(std::begin(s.triVec), std::end(s.triVec), 0.0f);
    // Two copies scaled by 1/sqrt(2) together carry the squared length of one unscaled feature, so
    // copying does not change a word's weight.
    const float copyScale = 1.0f / std::sqrt(float(kWordCopies));
    s.words.forEach([&](std::uint64_t h, std::uint32_t tf) {
        // Repeats count logarithmically: one occurrence weighs 1, ten about 3.3, before the idf.
        const float w = (1.0f + std::log(float(tf))) * model.wordIdf(h) * copyScale;
        for (int c = 0; c < kWordCopies; ++c) addHashed(s.wordVec, mix(h + 0x9e3779b97f4a7c15ULL * (c + 1)), w);
    });
    s.trigrams.forEach([&](std::uint64_t h, std::uint32_t tf) {
        const float w = (1.0f + std::log(float(tf))) * model.trigramIdf(h);
        // The expansion below must derive a trigram's place in the same way, or a query's added
        // trigrams would not meet those of the code.
        addHashed(s.triVec, mix(h ^ 0x5851f42d4c957f2dULL), w);
    });
    // Stripping an instruction always moves the start of the view, even when the query after it is
    // empty, so comparing pointers is enough.
    if (text.data() != rawText.data()) {
        // A query: what its words mean in code joins it, weighted by how much the word matters.
        s.words.forEach([&](std::uint64_t h, std::uint32_t) {
            const float idf = model.wordIdf(h);
            for (const Expansion& e : model.expansions(h)) {
                // A token with share 0.5 gets 0.6 of what the query word itself gets for one
                // occurrence. Repeats of the word are ignored here.
                const float w = kExpandWord * e.share * idf * copyScale;
                for (int c = 0; c < kWordCopies; ++c)
                    addHashed(s.wordVec, mix(e.word + 0x9e3779b97f4a7c15ULL * (c + 1)), w);
                if (e.trigrams.empty()) continue;
                const float tw = kExpandTrigram * e.share;
                for (std::uint64_t t : e.trigrams)
                    addHashed(s.triVec, mix(t ^ 0x5851f42d4c957f2dULL), tw * model.trigramIdf(t));
            }
        });
    }

    // Measured after the expansion, so added tokens share their part's fixed weight instead of
    // enlarging it.
    const double wn = normOf(s.wordVec);
    const double tn = normOf(s.triVec);
    if (wn == 0 && tn == 0) {
        // A text without any word still gets a unit vector, the same one for every such text.
        std::fill(out, out + kDimensions, 0.0f);
        addHashed(out, mix(hashWord("")), 1.0f);
        return;
    }
    // An empty part is left out rather than divided by zero; the other then makes up the whole
    // vector.
    const float a = wn > 0 ? float(kWordBlend / wn) : 0.0f;
    const float b = tn > 0 ? float(kTrigramBlend / tn) : 0.0f;
    for (std::size_t i = 0; i < kDimensions; ++i) out[i] = a * s.wordVec[i] + b * s.triVec[i];
    // The parts overlap in the same places, so their sum is not of unit length until it is scaled
    // again.
    const double n = normOf(out);
    const float inv = n > 0 ? float(1.0 / n) : 0.0f;
    for (std::size_t i = 0; i < kDimensions; ++i) out[i] *= inv;
}

}  // namespace vqembed
