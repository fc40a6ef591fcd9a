#include "JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vqdb {
namespace {

constexpr int kMaxDepth = 128;

// The value of a number from_chars found out of range (and left unset): infinite when it is too
// large for a double, zero or a subnormal when too small.
double outOfRangeValue(const char* b, const char* e) {
    return std::strtod(std::string(b, e).c_str(), nullptr);
}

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
                if (!std::isfinite(d) || std::abs(d) > std::numeric_limits<float>::max()) break;  // the general reader decides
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
            case '{': return parseObject(out, depth);
            case '[': return parseArray(out, depth);
            case '"': {
                std::string str;
                if (!parseString(str)) return false;
                out = std::move(str);
                return true;
            }
            case 't': return parseLiteral("true", Json(true), out);
            case 'f': return parseLiteral("false", Json(false), out);
            case 'n': return parseLiteral("null", Json(nullptr), out);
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

    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Length of the valid UTF-8 sequence at pos_, or 0.
    size_t utf8Length() const {
        const auto* p = reinterpret_cast<const unsigned char*>(s_.data() + pos_);
        const size_t left = s_.size() - pos_;
        unsigned char c = p[0];
        size_t n;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            cp = c & 0x07;
        } else {
            return 0;
        }
        if (left < n) return 0;
        for (size_t i = 1; i < n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return 0;
        }
        return n;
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
                size_t n = utf8Length();
                if (n == 0) return fail("invalid unicode code point");
                out.append(s_.data() + pos_, n);
                pos_ += n;
                continue;
            }
            // Backslash escape.
            ++pos_;
            if (pos_ >= s_.size()) return fail("EOF while parsing a string");
            char e = s_[pos_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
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
                    appendUtf8(out, cp);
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

}  // namespace

std::optional<Json> parseJson(std::string_view text, std::string& error) {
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
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace vqdb
