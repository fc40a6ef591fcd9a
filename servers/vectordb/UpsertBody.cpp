#include "UpsertBody.h"

#include "JsonText.h"
#include "PointId.h"
#include "SimdJson.h"
#include "TextIndex.h"

#include "base/JsonEscape.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <mutex>

namespace vqdb {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The last value under key: the general reader keeps the last of a repeated key.
std::optional<element> lastField(simdjson::dom::object obj, std::string_view key) {
    std::optional<element> found;
    for (auto [k, v] : obj) {
        if (k == key) found = v;
    }
    return found;
}

// Text the general reader would refuse or read differently goes back to it.
void appendEscaped(std::string& out, std::string_view s) {
    simdCheckUtf8(s);
    vq::appendJsonEscaped(out, s);
}

template <typename N>
void appendInteger(std::string& out, N n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// As nlohmann's dump of the value the general reader makes (inside a payload nothing is packed).
void appendCompact(std::string& out, element v, int depth) {
    switch (v.type()) {
        case element_type::OBJECT: {
            if (depth >= kSimdMaxDepth) throw SimdGiveUp{};
            std::vector<std::pair<std::string_view, element>> fields;
            for (auto [k, child] : simdjson::dom::object(v)) fields.emplace_back(k, child);
            std::stable_sort(fields.begin(), fields.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            out.push_back('{');
            bool first = true;
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i + 1 < fields.size() && fields[i + 1].first == fields[i].first) continue;  // a later one wins
                if (!first) out.push_back(',');
                first = false;
                appendEscaped(out, fields[i].first);
                out.push_back(':');
                appendCompact(out, fields[i].second, depth + 1);
            }
            out.push_back('}');
            return;
        }
        case element_type::ARRAY: {
            if (depth >= kSimdMaxDepth) throw SimdGiveUp{};
            out.push_back('[');
            bool first = true;
            for (element x : simdjson::dom::array(v)) {
                if (!first) out.push_back(',');
                first = false;
                appendCompact(out, x, depth + 1);
            }
            out.push_back(']');
            return;
        }
        case element_type::INT64:
            // "-0" is 0 here and to the strict reader alike (an integer): no need to look for it.
            appendInteger(out, int64_t(v));
            return;
        case element_type::UINT64:
            appendInteger(out, uint64_t(v));
            return;
        case element_type::DOUBLE:
            // Rare in payloads: nlohmann's own float format, exactly.
            out += Json(double(v)).dump();
            return;
        case element_type::STRING:
            appendEscaped(out, std::string_view(v));
            return;
        case element_type::BOOL:
            out += bool(v) ? "true" : "false";
            return;
        case element_type::NULL_VALUE:
            out += "null";
            return;
    }
    throw SimdGiveUp{};
}

// The value at a dotted path, as payloadValue finds it in the general reader's tree.
std::optional<element> pathValue(element payload, const std::string& key) {
    element cur = payload;
    size_t start = 0;
    for (;;) {
        const size_t dot = key.find('.', start);
        const std::string_view part =
            std::string_view(key).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (cur.type() != element_type::OBJECT) return std::nullopt;
        auto next = lastField(simdjson::dom::object(cur), part);
        if (!next) return std::nullopt;
        cur = *next;
        if (dot == std::string::npos) return cur;
        start = dot + 1;
    }
}

// As valueTokens over the general reader's value.
std::vector<std::string> tokensOf(element v, const TextIndexParams& params) {
    if (v.type() == element_type::STRING) return tokenize(std::string_view(v), params);
    if (v.type() != element_type::ARRAY) return {};
    std::vector<std::string_view> texts;
    for (element x : simdjson::dom::array(v)) {
        if (x.type() == element_type::STRING) texts.push_back(std::string_view(x));
    }
    return textTokens(texts, params);
}

std::optional<std::string> keyOf(element id) {
    Json j;
    switch (id.type()) {
        case element_type::INT64:
            if (int64_t(id) <= 0) return std::nullopt;  // 0 may be "-0"; negatives are refused there
            j = static_cast<uint64_t>(int64_t(id));
            break;
        case element_type::UINT64:
            j = uint64_t(id);
            break;
        case element_type::STRING:
            simdCheckUtf8(std::string_view(id));
            j = std::string(std::string_view(id));
            break;
        default:
            return std::nullopt;
    }
    auto parsed = parsePointId(j);
    if (!parsed) return std::nullopt;
    return parsed->key();
}

}  // namespace

namespace {

// One point of the list; false when the general path must read the body.
bool readPoint(element pt, const Collection& c, const TextIndexSnapshot& snapshot, PointInput& p, bool& zero) {
    if (pt.type() != element_type::OBJECT) return false;
    std::optional<element> id, vec, payload;
    for (auto [k, v] : simdjson::dom::object(pt)) {
        if (k == "id") {
            id = v;
        } else if (k == "vector") {
            vec = v;
        } else if (k == "payload") {
            payload = v;
        }
    }
    if (!id || !vec || vec->type() != element_type::ARRAY) return false;
    auto key = keyOf(*id);
    if (!key) return false;
    p.key = std::move(*key);
    if (!simdFloats(simdjson::dom::array(*vec), p.vector, zero) || p.vector.size() != c.dim) return false;
    if (c.prepareVector(p.vector)) return false;
    if (!payload || payload->type() == element_type::NULL_VALUE) {
        p.payload = "{}";
    } else {
        if (payload->type() != element_type::OBJECT) return false;
        appendCompact(p.payload, *payload, 3);
        for (const auto& [field, params] : snapshot.fields) {
            if (auto v = pathValue(*payload, field)) p.tokens.emplace_back(field, tokensOf(*v, params));
        }
    }
    p.payload.shrink_to_fit();  // here rather than under the write lock
    c.prepareCodes(p);
    p.tokensEpoch = snapshot.epoch;
    if (snapshot.valueIndexed) {
        // Value indexes read the payload as a tree: made here, on the pool, rather than one point
        // after another on the request's thread.
        std::string err;
        if (auto parsed = parseJson(p.payload, err)) p.payloadJson = std::move(*parsed);
    }
    return true;
}

}  // namespace

namespace {

// The text of each point of a body {"points": [{...}, ...]}, whitespace allowed between tokens;
// nullopt for any other shape (another key, "points" twice, an escaped key), which the general
// reader takes. Only the text around the points is checked here: each point's text must then be a
// valid JSON object, read in full by the DOM reader, and the two together make the body valid.
// Relies on the NUL after a std::string's text: strcspn stops there at the latest.
std::optional<std::vector<std::string_view>> splitPoints(const std::string& body) {
    const char* p = body.c_str();
    const char* const end = p + body.size();
    auto space = [&] {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    };
    auto take = [&](std::string_view token) {
        space();
        if (size_t(end - p) < token.size() || std::memcmp(p, token.data(), token.size()) != 0) return false;
        p += token.size();
        return true;
    };
    if (!take("{") || !take("\"points\"") || !take(":") || !take("[")) return std::nullopt;
    std::vector<std::string_view> points;
    if (!take("]")) {
        for (;;) {
            space();
            if (p == end || *p != '{') return std::nullopt;
            const char* const start = p;
            // Brackets of either kind are counted alike: a point whose brackets do not pair is no
            // JSON object, and the DOM reader refuses it.
            int depth = 0;
            do {
                p += std::strcspn(p, "{}[]\"");
                if (p >= end || *p == '\0') return std::nullopt;  // no JSON holds a NUL byte
                if (*p == '"') {
                    for (++p;; p += 2) {
                        p += std::strcspn(p, "\"\\");
                        if (p >= end || *p == '\0') return std::nullopt;
                        if (*p == '"') break;
                        if (end - p < 2) return std::nullopt;  // a backslash escapes what follows
                    }
                } else {
                    depth += *p == '{' || *p == '[' ? 1 : -1;
                }
                ++p;
            } while (depth > 0);
            points.emplace_back(start, size_t(p - start));
            if (take("]")) break;
            if (!take(",")) return std::nullopt;
        }
    }
    if (!take("}")) return std::nullopt;
    space();
    if (p != end) return std::nullopt;
    return points;
}

}  // namespace

std::optional<std::vector<PointInput>> readUpsertBody(const std::string& body, const Collection& c,
                                                      const TextIndexSnapshot& snapshot, vq::ThreadPool& pool) {
    try {
        // A \u escape of a lone surrogate reads differently in simdjson: the strict reader decides.
        if (!SimdDocument::surrogateFree(body)) return std::nullopt;
        // One pass finds where each point lies; the points themselves, the costly part (three
        // quarters of a megabyte of float text in a hundred points), are read on the pool.
        const auto texts = splitPoints(body);
        if (!texts) return std::nullopt;
        std::vector<PointInput> points(texts->size());
        constexpr size_t kChunk = 8;
        const size_t chunks = (texts->size() + kChunk - 1) / kChunk;
        std::atomic<bool> refused{false}, zero{false};
        std::mutex errorMu;
        std::exception_ptr error;
        pool.parallelFor(chunks, [&](size_t chunk) {
            try {
                bool z = false;
                for (size_t i = chunk * kChunk; i < std::min(texts->size(), (chunk + 1) * kChunk); ++i) {
                    if (refused.load(std::memory_order_relaxed)) return;
                    // A point sits two levels down in the body (its object and the list): the same
                    // depth limit as for the whole body.
                    SimdDocument doc((*texts)[i], kSimdMaxDepth - 3);
                    if (!doc.ok() || !readPoint(doc.root(), c, snapshot, points[i], z)) {
                        refused = true;
                        return;
                    }
                }
                if (z) zero = true;
            } catch (const SimdGiveUp&) {
                refused = true;
            } catch (...) {
                std::lock_guard lock(errorMu);
                if (!error) error = std::current_exception();
                refused = true;
            }
        });
        if (error) std::rethrow_exception(error);
        if (refused || (zero && mayHoldNegativeZero(body))) return std::nullopt;
        return points;
    } catch (const SimdGiveUp&) {
        return std::nullopt;
    }
}

}  // namespace vqdb
