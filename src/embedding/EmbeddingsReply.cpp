/*
 * Turns the body of an embeddings reply into float vectors, using a small strict JSON parser, and
 * offers a separate step that shortens and normalises a vector. The reader builds a tree of values
 * in which purely numeric arrays are stored directly as floats, sparing one tree node per
 * component. The response function then accepts either an object with a "data" array, sorted by
 * index, or a bare array of objects taken in order. It moves the vectors out of the tree, so the
 * tree is used up by the extraction. Parse failures stay internal and reach the caller as an
 * invalid-response error.
 */
#include "embedding/EmbeddingsReply.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/Utf8.h"

namespace vq {
namespace {

// A parsed JSON value. Arrays whose elements are all numbers are kept as `numbers`.
struct Value {
    // An empty JSON array is `numbers`, not `array`, because nothing in it contradicts that form;
    // code that tests for arrays must consider both.
    enum class Type { null, boolean, number, string, array, numbers, object };
    Type type = Type::null;
    double number = 0;
    // True only for a number written without fraction or exponent: 3 is integral, 3.0 and 3e0 are
    // not.
    bool integral = false;
    std::string text;
    std::vector<Value> items;
    std::vector<float> numbers;  // embeddings are single precision
    // Kept in document order with duplicates; member() searches linearly and returns the first
    // match, so the earlier of two equal keys wins.
    std::vector<std::pair<std::string, Value>> members;

    const Value* member(std::string_view key) const {
        for (auto& [k, v] : members)
            if (k == key) return &v;
        return nullptr;
    }
    Value* member(std::string_view key) {
        for (auto& [k, v] : members)
            if (k == key) return &v;
        return nullptr;
    }
};

// Carries no detail, since every syntax error gets the same message in parseEmbeddingsResponse().
struct ParseFailure {};

// Recursive descent over a view of the body, with `pos_` as the only moving state. The viewed text
// must outlive the reader; the values it returns own their strings and do not refer back to it.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    // Anything but white space after the first value is an error, so two concatenated documents
    // are refused.
    Value document() {
        Value v = value(0);
        skipSpace();
        if (pos_ != s_.size()) throw ParseFailure{};
        return v;
    }

private:
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
            ++pos_;
    }
    // Skips white space but does not consume the character it returns, so callers advance `pos_`
    // themselves. The end of the text is a failure here, which spares the callers a bounds check.
    char peek() {
        skipSpace();
        if (pos_ >= s_.size()) throw ParseFailure{};
        return s_[pos_];
    }
    void expect(char c) {
        if (peek() != c) throw ParseFailure{};
        ++pos_;
    }
    void literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) throw ParseFailure{};
        pos_ += word.size();
    }

    Value value(int depth) {
        // Limits the recursion so that deeply nested input ends in a parse failure instead of
        // exhausting the stack. The outermost value has depth 0, and 64 is the last depth
        // accepted.
        if (depth > 64) throw ParseFailure{};
        Value v;
        switch (peek()) {
            case '{': {
                ++pos_;
                v.type = Value::Type::object;
                if (peek() == '}') {
                    ++pos_;
                    return v;
                }
                while (true) {
                    if (peek() != '"') throw ParseFailure{};
                    std::string key = string();
                    expect(':');
                    v.members.emplace_back(std::move(key), value(depth + 1));
                    char c = peek();
                    ++pos_;
                    if (c == '}') return v;
                    if (c != ',') throw ParseFailure{};
                }
            }
            case '[': {
                ++pos_;
                // Assumes a numeric array until an element proves otherwise.
                v.type = Value::Type::numbers;
                if (peek() == ']') {
                    ++pos_;
                    return v;
                }
                while (true) {
                    char c = peek();
                    if (v.type == Value::Type::numbers && (c == '-' || (c >= '0' && c <= '9'))) {
                        bool integral = false;
                        // Reserved at the first number, so that long vectors avoid repeated
                        // regrowth while empty and non-numeric arrays allocate nothing.
                        if (v.numbers.empty()) v.numbers.reserve(1024);
                        v.numbers.push_back(static_cast<float>(number(integral)));
                    } else {
                        // The first element that is not a number changes the representation: the
                        // floats read so far become ordinary values, in order. For [1, "a", 2],
                        // the 1 is moved to `items` here, and "a" and then 2 are read through
                        // value(). Without this step the elements before the change would be lost
                        // to readers of `items`.
                        if (v.type == Value::Type::numbers) {
                            v.type = Value::Type::array;
                            for (double d : v.numbers) {
                                Value n;
                                n.type = Value::Type::number;
                                n.number = d;
                                v.items.push_back(std::move(n));
                            }
                            v.numbers.clear();
                        }
                        // After a trailing comma, as in [1,], this meets the closing bracket,
                        // which is no value, and fails.
                        v.items.push_back(value(depth + 1));
                    }
                    c = peek();
                    ++pos_;
                    if (c == ']') return v;
                    if (c != ',') throw ParseFailure{};
                }
            }
            case '"':
                v.type = Value::Type::string;
                v.text = string();
                return v;
            case 't':
                literal("true");
                v.type = Value::Type::boolean;
                v.number = 1;
                return v;
            case 'f':
                literal("false");
                v.type = Value::Type::boolean;
                return v;
            case 'n':
                literal("null");
                return v;
            default:
                v.type = Value::Type::number;
                v.number = number(v.integral);
                return v;
        }
    }

    // Checks the JSON grammar by hand before converting, because from_chars accepts more than JSON
    // does, such as leading zeros. So -0.5 and 1e3 pass, while 01, 1. and .5 fail.
    double number(bool& integral) {
        skipSpace();
        const std::size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        auto digits = [&] {
            std::size_t from = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        const std::size_t intStart = pos_;
        std::size_t intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && s_[intStart] == '0')) throw ParseFailure{};
        integral = true;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) throw ParseFailure{};
            integral = false;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (digits() == 0) throw ParseFailure{};
            integral = false;
        }
        double d = 0;
        // Unlike strtod, from_chars ignores the locale, so the decimal point is a dot everywhere,
        // and it needs no terminating null after the number.
        auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, d);
        if (p != s_.data() + pos_) throw ParseFailure{};
        if (ec == std::errc::result_out_of_range) d = (s_[start] == '-') ? -HUGE_VAL : HUGE_VAL;
        return d;
    }

    unsigned hex4() {
        if (pos_ + 4 > s_.size()) throw ParseFailure{};
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                throw ParseFailure{};
        }
        return v;
    }

    // Expects `pos_` on the opening quote, which both callers have checked, and leaves it after
    // the closing one. Bytes from 0x20 up are copied as they are, without a UTF-8 check; raw
    // control characters are refused and must be escaped.
    std::string string() {
        ++pos_;  // opening quote
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) throw ParseFailure{};
            char c = s_[pos_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) throw ParseFailure{};
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) throw ParseFailure{};
            char e = s_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                        pos_ += 2;
                        unsigned lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) throw ParseFailure{};
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        // An unpaired surrogate has no UTF-8 form, so the replacement character
                        // stands in for it.
                        cp = 0xFFFD;
                    }
                    vq::appendUtf8(out, cp);
                    break;
                }
                default:
                    throw ParseFailure{};
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Moves the floats out instead of copying them, so it can be used only once for a value.
std::optional<EmbeddingVector> numberArray(Value& v) {
    if (v.type != Value::Type::numbers) return std::nullopt;
    return std::move(v.numbers);
}

std::optional<EmbeddingVector> nestedArray(Value& v) {
    // An array of arrays of numbers: the first inner array. ("[]" parses as an empty number array.)
    if (v.type != Value::Type::array || v.items.empty()) return std::nullopt;
    // Every inner array must be numeric, although only the first is returned; one odd element
    // rejects the whole value.
    for (auto& item : v.items)
        if (item.type != Value::Type::numbers) return std::nullopt;
    return numberArray(v.items.front());
}

bool isArrayOfObjects(const Value& v) {
    // An empty array counts as an array of no objects, so a reply without entries gives an empty
    // result, not an error.
    if (v.type == Value::Type::numbers) return v.numbers.empty();
    if (v.type != Value::Type::array) return false;
    return std::all_of(v.items.begin(), v.items.end(), [](const Value& i) { return i.type == Value::Type::object; });
}

std::string firstCharacters(std::string_view body, std::size_t n) {
    // Counted in code points here; a cut inside a grapheme cluster only shortens an error text.
    std::size_t i = 0, count = 0;
    while (i < body.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        // The lead byte tells the sequence length: 0xC3 >> 5 is 6, hence two bytes. This relies on
        // valid UTF-8, which the caller checks first; the min below keeps the position inside the
        // body.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        i = std::min(body.size(), i + len);
        ++count;
    }
    return std::string(body.substr(0, i));
}

}  // namespace

std::vector<EmbeddingVector> parseEmbeddingsResponse(std::string_view body) {
    Value doc;
    try {
        doc = Reader(body).document();
    } catch (const ParseFailure&) {
        throw EmbeddingServiceError::invalidResponse("Invalid JSON");
    }
    std::vector<EmbeddingVector> out;
    if (doc.type == Value::Type::object) {
        Value* data = doc.member("data");
        if (!data || !isArrayOfObjects(*data)) {
            std::string shown = vq::isValidUtf8(body) ? firstCharacters(body, 200) : std::string("nil");
            throw EmbeddingServiceError::invalidResponse("Unrecognized response format: " + shown);
        }
        // Sorting pairs of index and pointer leaves the parsed objects in place. The pointers stay
        // valid because `data->items` is not changed in size afterwards.
        std::vector<std::pair<long long, Value*>> items;
        for (auto& item : data->items) {
            long long index = 0;
            const Value* idx = item.member("index");
            // Below 9e15 a double holds every whole number exactly, so the conversion neither
            // overflows nor rounds. A missing, fractional or larger index counts as 0.
            if (idx && idx->type == Value::Type::number && idx->integral && std::fabs(idx->number) < 9e15)
                index = static_cast<long long>(idx->number);
            items.emplace_back(index, &item);
        }
        // Entries may arrive out of order: indexes 2, 0, 1 are put back to 0, 1, 2. Stability
        // matters when indexes are missing, since all are then 0 and the reply's own order must
        // survive.
        std::stable_sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.first < b.first; });
        out.reserve(items.size());
        for (auto& [index, item] : items) {
            Value* e = item->member("embedding");
            std::optional<EmbeddingVector> v;
            if (e) v = numberArray(*e);
            // Some entries wrap the vector in an outer array, as in [[0.1, 0.2]]; the first inner
            // array is then taken.
            if (e && !v) v = nestedArray(*e);
            if (!v) throw EmbeddingServiceError::invalidResponse("Invalid embedding format in data array");
            out.push_back(std::move(*v));
        }
        return out;
    }
    if (isArrayOfObjects(doc)) {
        // These entries are taken in array order; an "index" member is not looked at.
        for (auto& item : doc.items) {
            Value* e = item.member("embedding");
            std::optional<EmbeddingVector> v;
            if (e) v = nestedArray(*e);
            if (e && !v) v = numberArray(*e);
            if (!v) throw EmbeddingServiceError::invalidResponse("Invalid embedding format in legacy array");
            out.push_back(std::move(*v));
        }
        return out;
    }
    // Reached by well-formed JSON of another shape too, such as a lone string or an array of
    // numbers, with the same message as a syntax error.
    throw EmbeddingServiceError::invalidResponse("Invalid JSON");
}

// Cuts before measuring, so that the shortened vector itself has length 1: [3, 4, 12] cut to two
// dimensions has the sum 25 and becomes [0.6, 0.8]. A vector shorter than `dimensions` is not
// extended.
void cutAndNormalize(EmbeddingVector& v, std::size_t dimensions) {
    if (v.size() > dimensions) v.resize(dimensions);
    float sum = 0;
    for (float x : v) sum += x * x;
    // An empty or all-zero vector has no direction and stays unchanged; dividing by its length
    // would fill it with not-a-number.
    if (sum > 0) {
        const float n = std::sqrt(sum);
        for (float& x : v) x /= n;
    }
}

}  // namespace vq
