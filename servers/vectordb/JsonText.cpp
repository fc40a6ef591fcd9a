#include "JsonText.h"

#include "SimdJson.h"

#include "base/JsonEscape.h"
#include "base/Utf8.h"

#include <mutex>

#include <immintrin.h>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vqdb {
namespace {

constexpr int kMaxDepth = 128;

// The value of a number from_chars found out of range (and left unset): infinite when it is too
// large for a double, zero or a subnormal when too small.
double outOfRangeValue(const char* b, const char* e) { return std::strtod(std::string(b, e).c_str(), nullptr); }

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::optional<Json> run(std::string& error) {
        Json value;
        skipWs();
        if (!parseValue(value, 0)) {
            error = describe();
            return std::nullopt;
        }
        skipWs();
        if (pos_ != s_.size()) {
            fail("trailing characters");
            error = describe();
            return std::nullopt;
        }
        return value;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
    std::string msg_;
    int payloadDepth_ = 0;  // > 0 while inside a "payload" value: client data, never packed

    static bool packs(const std::string& key) { return key == "vector" || key == "query" || key == "nearest"; }

    // Reads an array made only of numbers into packed 32-bit floats. Answers false, with the
    // position unchanged, when the array holds anything else.
    bool tryFloatArray(Json& out) {
        const size_t start = pos_;
        std::vector<float> values;
        ++pos_;
        skipWs();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            pos_ = start;
            return false;
        }
        for (;;) {
            skipWs();
            if (pos_ >= s_.size()) break;
            const char c = s_[pos_];
            if (c != '-' && (c < '0' || c > '9')) break;
            const size_t numStart = pos_;
            if (!scanNumber()) break;
            float f = 0;
            auto r = std::from_chars(s_.data() + numStart, s_.data() + pos_, f);
            if (r.ptr != s_.data() + pos_) break;
            if (r.ec == std::errc::result_out_of_range) {
                // from_chars leaves the value alone here: tell a number too large for a float
                // (refused) from one too small (kept as the nearest float, perhaps zero).
                const double d = outOfRangeValue(s_.data() + numStart, s_.data() + pos_);
                if (!std::isfinite(d) || std::abs(d) > std::numeric_limits<float>::max())
                    break;  // the general reader decides
                f = static_cast<float>(d);
            }
            values.push_back(f);
            skipWs();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                Json::binary_t bytes(std::vector<std::uint8_t>(values.size() * sizeof(float)), kPackedFloats);
                std::memcpy(bytes.data(), values.data(), bytes.size());
                out = Json::binary(std::move(bytes));
                return true;
            }
            break;
        }
        pos_ = start;
        return false;
    }

    bool fail(const char* what) {
        if (msg_.empty()) msg_ = what;
        return false;
    }

    std::string describe() const {
        size_t line = 1, col = 0;
        const size_t end = pos_ < s_.size() ? pos_ + 1 : s_.size();
        for (size_t i = 0; i < end; ++i) {
            if (s_[i] == '\n') {
                ++line;
                col = 0;
            } else {
                ++col;
            }
        }
        return msg_ + " at line " + std::to_string(line) + " column " + std::to_string(col);
    }

    void skipWs() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
                ++pos_;
            } else {
                break;
            }
        }
    }

    bool parseValue(Json& out, int depth) {
        if (pos_ >= s_.size()) return fail("EOF while parsing a value");
        char c = s_[pos_];
        switch (c) {
            case '{':
                return parseObject(out, depth);
            case '[':
                return parseArray(out, depth);
            case '"': {
                std::string str;
                if (!parseString(str)) return false;
                out = std::move(str);
                return true;
            }
            case 't':
                return parseLiteral("true", Json(true), out);
            case 'f':
                return parseLiteral("false", Json(false), out);
            case 'n':
                return parseLiteral("null", Json(nullptr), out);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(out);
                return fail("expected value");
        }
    }

    bool parseLiteral(std::string_view word, Json value, Json& out) {
        for (char w : word) {
            if (pos_ >= s_.size()) return fail("EOF while parsing a value");
            if (s_[pos_] != w) return fail("expected ident");
            ++pos_;
        }
        out = std::move(value);
        return true;
    }

    // Moves over one number of JSON's grammar; answers false (position unspecified) otherwise.
    bool scanNumber() {
        if (s_[pos_] == '-') ++pos_;
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == '0') {
            ++pos_;
        } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        } else {
            return false;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return false;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return false;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        return true;
    }

    bool parseNumber(Json& out) {
        const size_t start = pos_;
        bool isFloat = false;
        if (s_[pos_] == '-') ++pos_;
        if (pos_ >= s_.size()) return fail("EOF while parsing a value");
        if (s_[pos_] == '0') {
            ++pos_;
        } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        } else {
            return fail("invalid number");
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            isFloat = true;
            ++pos_;
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return fail("invalid number");
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            isFloat = true;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return fail("invalid number");
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        const char* b = s_.data() + start;
        const char* e = s_.data() + pos_;
        if (!isFloat) {
            if (*b == '-') {
                int64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) {
                    out = v;
                    return true;
                }
            } else {
                uint64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) {
                    out = v;
                    return true;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(b, e, d);
        if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
            return fail("invalid number");
        }
        if (r.ec == std::errc::result_out_of_range) {
            d = outOfRangeValue(b, e);
            if (!std::isfinite(d)) return fail("number out of range");
        }
        out = d;
        return true;
    }

    static int hexVal(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool readHex4(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= s_.size()) return fail("EOF while parsing a string");
            int h = hexVal(s_[pos_]);
            if (h < 0) return fail("invalid escape");
            v = (v << 4) | static_cast<uint32_t>(h);
            ++pos_;
        }
        return true;
    }

    bool parseString(std::string& out) {
        ++pos_;  // opening quote
        for (;;) {
            // Copy the run of plain characters in one go.
            size_t runStart = pos_;
            while (pos_ < s_.size()) {
                auto c = static_cast<unsigned char>(s_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++pos_;
            }
            out.append(s_.data() + runStart, pos_ - runStart);
            if (pos_ >= s_.size()) return fail("EOF while parsing a string");
            auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                const vq::Utf8Step step = vq::decodeUtf8(s_.substr(pos_));
                if (!step.valid) return fail("invalid unicode code point");
                const size_t n = step.length;
                out.append(s_.data() + pos_, n);
                pos_ += n;
                continue;
            }
            // Backslash escape.
            ++pos_;
            if (pos_ >= s_.size()) return fail("EOF while parsing a string");
            char e = s_[pos_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    uint32_t cp;
                    if (!readHex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
                            return fail("unexpected end of hex escape");
                        }
                        pos_ += 2;
                        uint32_t lo;
                        if (!readHex4(lo)) return false;
                        if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail("lone leading surrogate in hex escape");
                    }
                    vq::appendUtf8(out, cp);
                    break;
                }
                default:
                    --pos_;
                    return fail("invalid escape");
            }
        }
    }

    bool parseArray(Json& out, int depth) {
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        ++pos_;
        out = Json::array();
        skipWs();
        if (pos_ >= s_.size()) return fail("EOF while parsing a list");
        if (s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            Json item;
            if (!parseValue(item, depth + 1)) return false;
            out.push_back(std::move(item));
            skipWs();
            if (pos_ >= s_.size()) return fail("EOF while parsing a list");
            if (s_[pos_] == ',') {
                ++pos_;
                skipWs();
                if (pos_ < s_.size() && s_[pos_] == ']') return fail("trailing comma");
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return fail("expected `,` or `]`");
        }
    }

    bool parseObject(Json& out, int depth) {
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        ++pos_;
        out = Json::object();
        skipWs();
        if (pos_ >= s_.size()) return fail("EOF while parsing an object");
        if (s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (pos_ >= s_.size()) return fail("EOF while parsing an object");
            if (s_[pos_] != '"') return fail("key must be a string");
            std::string key;
            if (!parseString(key)) return false;
            skipWs();
            if (pos_ >= s_.size()) return fail("EOF while parsing an object");
            if (s_[pos_] != ':') return fail("expected `:`");
            ++pos_;
            skipWs();
            Json value;
            const bool payload = key == "payload" || key == "payloads";
            if (payloadDepth_ == 0 && packs(key) && pos_ < s_.size() && s_[pos_] == '[' && tryFloatArray(value)) {
                out[std::move(key)] = std::move(value);
            } else {
                payloadDepth_ += payload;
                const bool ok = parseValue(value, depth + 1);
                payloadDepth_ -= payload;
                if (!ok) return false;
                out[std::move(key)] = std::move(value);
            }
            skipWs();
            if (pos_ >= s_.size()) return fail("EOF while parsing an object");
            if (s_[pos_] == ',') {
                ++pos_;
                skipWs();
                if (pos_ < s_.size() && s_[pos_] == '}') return fail("trailing comma");
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return fail("expected `,` or `}`");
        }
    }
};

// Valid request bodies are read with simdjson (its whole-document validation picks the CPU's
// fastest kernels at run time); anything it refuses, or that it would read differently from the
// reader above (a number out of range, a float that is subnormal as 32 bits, a string with
// escaped code points), makes it give up, and the reader above reads the text again and says
// what is wrong. Both build the same values.
class FastReader {
public:
    static std::optional<Json> read(std::string_view text) {
        try {
            SimdDocument doc(text);
            if (!doc.ok()) return std::nullopt;
            Json out;
            bool zero = false;
            value(doc.root(), out, 0, false, zero);
            if (zero && mayHoldNegativeZero(text)) return std::nullopt;
            return out;
        } catch (const SimdGiveUp&) {
            return std::nullopt;
        }
    }

private:
    static bool packs(std::string_view key) { return key == "vector" || key == "query" || key == "nearest"; }

    static void string(std::string_view s, Json& out) {
        simdCheckUtf8(s);
        out = std::string(s);
    }

    // An array of numbers under a packing key, as 32-bit floats; false when it holds anything else.
    static bool floats(simdjson::dom::array arr, Json& out, bool& zero) {
        std::vector<float> values;
        if (!simdFloats(arr, values, zero)) return false;
        Json::binary_t bytes(std::vector<std::uint8_t>(values.size() * sizeof(float)), kPackedFloats);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        out = Json::binary(std::move(bytes));
        return true;
    }

    static void value(simdjson::dom::element v, Json& out, int depth, bool inPayload, bool& zero) {
        switch (v.type()) {
            case simdjson::dom::element_type::OBJECT: {
                if (depth >= kMaxDepth) throw SimdGiveUp{};
                out = Json::object();
                for (auto [key, child] : simdjson::dom::object(v)) {
                    Json item;
                    const bool packed =
                        !inPayload && packs(key) && child.is_array() && floats(simdjson::dom::array(child), item, zero);
                    if (!packed)
                        value(child, item, depth + 1, inPayload || key == "payload" || key == "payloads", zero);
                    Json k;
                    string(key, k);
                    out[k.get_ref<const std::string&>()] = std::move(item);
                }
                return;
            }
            case simdjson::dom::element_type::ARRAY: {
                if (depth >= kMaxDepth) throw SimdGiveUp{};
                out = Json::array();
                simdjson::dom::array arr(v);
                out.get_ref<Json::array_t&>().reserve(arr.size());
                for (simdjson::dom::element x : arr) {
                    Json j;
                    value(x, j, depth + 1, inPayload, zero);
                    out.push_back(std::move(j));
                }
                return;
            }
            case simdjson::dom::element_type::INT64: {
                // Non-negative integers are unsigned, as the reader above has them; only "-0"
                // reads differently there, so a zero is checked for that afterwards.
                const int64_t n = int64_t(v);
                zero |= n == 0;
                if (n >= 0) {
                    out = static_cast<uint64_t>(n);
                } else {
                    out = n;
                }
                return;
            }
            case simdjson::dom::element_type::UINT64:
                out = uint64_t(v);
                return;
            case simdjson::dom::element_type::DOUBLE:
                out = double(v);
                return;
            case simdjson::dom::element_type::STRING:
                string(std::string_view(v), out);
                return;
            case simdjson::dom::element_type::BOOL:
                out = bool(v);
                return;
            case simdjson::dom::element_type::NULL_VALUE:
                out = nullptr;
                return;
        }
        throw SimdGiveUp{};
    }
};

}  // namespace

namespace {

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// simdjson rounds the text to a double, and the double is rounded to a float here; that lands
// on the float the text itself rounds to unless the double lies within a step of the midpoint
// between two floats. Then the reader above, which rounds the text straight to a float, decides.
bool nearFloatMidpoint(double d, float f) {
    const double fd = f;
    if (fd == d) return false;
    if (f == 0) return true;
    // The float next to f on d's side, by its bits: one step up or down in magnitude.
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits = std::fabs(d) > std::fabs(fd) ? bits + 1 : bits - 1;
    float other;
    std::memcpy(&other, &bits, sizeof other);
    const double mid = (fd + double(other)) / 2;  // exact: floats carry 24 bits, doubles 53
    int64_t x, y;
    std::memcpy(&x, &d, sizeof x);
    std::memcpy(&y, &mid, sizeof y);
    return (x > y ? x - y : y - x) <= 1;  // same sign: d and f share it
}

constexpr size_t kFound = ~size_t{0};

// Scans 32 bytes at a time for "-0" before a delimiter; answers where the scalar tail starts,
// or kFound when a candidate proved to be one.
template <typename At>
__attribute__((target("avx2"))) size_t negativeZeroCandidatesAvx2(std::string_view t, const At& at) {
    const char* p = t.data();
    size_t i = 0;
    for (; i + 34 <= t.size(); i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
        __m256i delim = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(','));
        for (char d : {']', '}', ' ', '\n', '\r', '\t'})
            delim = _mm256_or_si256(delim, _mm256_cmpeq_epi8(c, _mm256_set1_epi8(d)));
        const __m256i hit = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('-')), _mm256_cmpeq_epi8(b, _mm256_set1_epi8('0'))),
            delim);
        uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(hit));
        while (mask) {
            if (at(i + static_cast<size_t>(__builtin_ctz(mask)))) return kFound;
            mask &= mask - 1;
        }
    }
    return i;
}

// Whether the text may hold the integer -0 (a "-0" inside a string counts too: then the
// reader above decides, which is only slower).
bool hasNegativeZero(std::string_view t) {
    auto delimiter = [](char c) {
        return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
    };
    auto at = [&](size_t i) {
        return t[i] == '-' && t[i + 1] == '0' && delimiter(i + 2 < t.size() ? t[i + 2] : ' ') &&
               (i == 0 || (t[i - 1] != 'e' && t[i - 1] != 'E'));
    };
    size_t i = 0;
    if (t.size() >= 34 && kHaveAvx2) {
        i = negativeZeroCandidatesAvx2(t, at);
        if (i == kFound) return true;
    }
    for (; i + 1 < t.size(); ++i) {
        if (at(i)) return true;
    }
    return false;
}

}  // namespace

struct SimdDocument::Slot {
    simdjson::dom::parser parser;
};

namespace {

// Parsers kept between requests, with the buffers they grew (some 15 bytes for each byte of the
// largest text read), one pool for each depth limit: as many whole-body parsers as writers usually
// run at once, and more of the small ones that read a body's parts on the pool's threads.
std::mutex gParsersMu;
std::map<int, std::vector<std::unique_ptr<SimdDocument::Slot>>> gParsers;
size_t keptParsers(int maxDepth) { return maxDepth == kSimdMaxDepth - 1 ? 4 : 32; }

}  // namespace

SimdDocument::SimdDocument(std::string_view text, int maxDepth) : maxDepth_(maxDepth) {
    {
        std::lock_guard lock(gParsersMu);
        auto& kept = gParsers[maxDepth];
        if (!kept.empty()) {
            slot_ = std::move(kept.back());
            kept.pop_back();
        }
    }
    if (!slot_) {
        slot_ = std::make_unique<Slot>();
        // Deeper documents go to the strict reader, whose limit this stays under: whatever simdjson
        // takes, both readers here take too.
        if (slot_->parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, maxDepth) != simdjson::SUCCESS) {
            return;
        }
    }
    if (!surrogateFree(text)) return;
    ok_ = slot_->parser.parse(text.data(), text.size(), true).get(root_) == simdjson::SUCCESS;
}

bool SimdDocument::surrogateFree(std::string_view text) {
    // memchr, not memmem: bodies are mostly float text without a backslash, and memchr skips them
    // several times faster.
    const char* const end = text.data() + text.size();
    for (const char* p = text.data(); (p = static_cast<const char*>(memchr(p, '\\', end - p))); p += 2) {
        if (p + 1 >= end) break;
        if (p[1] == 'u' && p + 2 < end && (p[2] == 'd' || p[2] == 'D')) return false;
    }
    return true;
}

SimdDocument::~SimdDocument() {
    if (!slot_) return;
    // A parser that grew for a huge body gives its memory back rather than keeping it.
    if (slot_->parser.capacity() > 16u * 1024 * 1024) return;
    std::lock_guard lock(gParsersMu);
    auto& kept = gParsers[maxDepth_];
    if (kept.size() < keptParsers(maxDepth_)) kept.push_back(std::move(slot_));
}

bool simdFloats(simdjson::dom::array arr, std::vector<float>& values, bool& zero) {
    if (arr.size() == 0) return false;
    values.clear();
    values.reserve(arr.size());
    for (simdjson::dom::element x : arr) {
        double d;
        if (x.get_double().get(d) != simdjson::SUCCESS) return false;
        zero |= d == 0;  // "-0" would be -0.0 to the strict reader
        const float f = static_cast<float>(d);
        if (!std::isfinite(f) || (f != 0 && !std::isnormal(f)) || nearFloatMidpoint(d, f)) throw SimdGiveUp{};
        values.push_back(f);
    }
    return true;
}

void simdCheckUtf8(std::string_view s) {
    // The text was valid UTF-8 already; only a \u escape of a lone surrogate could have made
    // it otherwise, and the strict reader refuses those. (The check is vectorised, ASCII included.)
    if (!simdjson::validate_utf8(s.data(), s.size())) throw SimdGiveUp{};
}

bool mayHoldNegativeZero(std::string_view text) { return hasNegativeZero(text); }

std::optional<Json> parseJson(std::string_view text, std::string& error) {
    if (auto fast = FastReader::read(text)) return fast;
    Parser p(text);
    return p.run(error);
}

std::optional<std::vector<float>> floatsOf(const Json& value) {
    std::vector<float> out;
    if (value.is_binary()) {
        const auto& b = value.get_binary();
        out.resize(b.size() / sizeof(float));
        std::memcpy(out.data(), b.data(), out.size() * sizeof(float));
        return out;
    }
    if (!value.is_array()) return std::nullopt;
    out.reserve(value.size());
    for (const auto& x : value) {
        if (!x.is_number()) return std::nullopt;
        out.push_back(x.get<float>());
    }
    return out;
}

void appendFloat(std::string& out, float value) {
    // JSON has no inf or NaN; a score that overflowed (a dot product of huge values) is written
    // at float's limit rather than as text no client can read.
    if (std::isnan(value)) value = 0;
    if (std::isinf(value)) value = value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void appendJsonString(std::string& out, std::string_view text) {
    if (!simdjson::validate_utf8(text.data(), text.size())) {
        // The library's replacement of invalid sequences, so stored text stays what it always was.
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    vq::appendJsonEscaped(out, text);
}

std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace vqdb
