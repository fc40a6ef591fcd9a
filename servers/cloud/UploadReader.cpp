#include "UploadReader.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "Accounts.h"
#include "base/JsonDepth.h"
#include "base/ThreadPool.h"
#include "base/Utf8.h"

namespace vqcloud {

namespace {

namespace od = simdjson::ondemand;

// The text is not JSON, or not an object; or it nests deeper than the reader goes.
struct Malformed {};
struct TooDeep {};

// A vector holds 1 to this many numbers.
constexpr std::size_t kMaxVectorLength = 8192;

const char* const kShape = "Each point needs id, vector and payload";
const char* const kNoDirection =
    "A vector must not be all zeros (nor so small that it has no direction): it cannot be compared by cosine";
const char* const kPayloadFields = "Each payload needs content and filePath";

void must(simdjson::error_code e) {
    if (e != simdjson::SUCCESS) throw Malformed{};
}

// JSON's blanks between tokens.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A token as simdjson hands it, with the blanks up to the next token cut off.
std::string_view tokenOf(od::value& v) {
    std::string_view t = v.raw_json_token();
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
}

// Whether `t` is a number as JSON writes it: simdjson refuses some that are (1e400, out of range),
// which a strict reader takes.
bool jsonNumber(std::string_view t) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

od::json_type typeOf(od::value& v) {
    od::json_type t{};
    must(v.type().get(t));
    return t;
}

// A string value, unescaped; `raw` gets its JSON text. The body's bytes are valid UTF-8 (simdjson
// checks them first), so only an escape can make the text invalid: a lone surrogate.
std::string_view stringOf(od::value& v, std::string_view& raw) {
    raw = tokenOf(v);
    std::string_view s;
    must(v.get_string().get(s));
    if (s.size() + 2 != raw.size() && !vq::isValidUtf8(s)) throw Malformed{};
    return s;
}

std::string_view keyOf(od::field& f) {
    std::string_view key;
    must(f.unescaped_key().get(key));
    if (!vq::isValidUtf8(key)) throw Malformed{};
    return key;
}

// Checks a value the store does not keep, all the way down.
void skip(od::value v, int depth) {
    switch (typeOf(v)) {
        case od::json_type::object: {
            if (depth > kUploadMaxDepth) throw TooDeep{};
            od::object o;
            must(v.get_object().get(o));
            for (auto member : o) {
                od::field f;
                must(std::move(member).get(f));
                keyOf(f);
                skip(f.value(), depth + 1);
            }
            return;
        }
        case od::json_type::array: {
            if (depth > kUploadMaxDepth) throw TooDeep{};
            od::array a;
            must(v.get_array().get(a));
            for (auto element : a) {
                od::value e;
                must(element.get(e));
                skip(e, depth + 1);
            }
            return;
        }
        case od::json_type::string: {
            std::string_view raw;
            stringOf(v, raw);
            return;
        }
        case od::json_type::number:
            if (!jsonNumber(tokenOf(v))) throw Malformed{};
            return;
        case od::json_type::boolean: {
            bool b = false;
            must(v.get_bool().get(b));
            return;
        }
        case od::json_type::null: {
            bool null = false;
            must(v.is_null().get(null));
            if (!null) throw Malformed{};
            return;
        }
    }
    throw Malformed{};
}

// One point's members as read (the last of each name counts, as in a JSON object).
struct PointRead {
    enum class Has { missing, wrong, ok };
    Has id = Has::missing, vector = Has::missing, payload = Has::missing;
    std::string cloudId;
    std::string_view vectorText;  // but for its closing bracket
    std::size_t length = 0;
    const char* vectorFault = nullptr;  // the first element that is not a finite float
    double squares = 0;                 // the sum of the squares of the numbers as 32-bit floats
    PayloadTexts texts;
    bool content = false, filePath = false;
};

// The float the database reads from a number's text: the nearest one, as from_chars gives it, and
// for a number below the smallest float that from_chars leaves alone, its double made a float.
float databaseFloat(std::string_view token) {
    float f = 0;
    const auto r = std::from_chars(token.data(), token.data() + token.size(), f);
    if (r.ec == std::errc::result_out_of_range)
        f = static_cast<float>(std::strtod(std::string(token).c_str(), nullptr));
    return f;
}

// Whether the vector read has a direction (IndexPoints.h). The sum read alongside the numbers made
// each float from the number's double, which can be one unit in the last place off the float the
// database reads straight from the text; so a length close to the bound is worked out again from
// the text, as the database reads it.
bool directionAsRead(const PointRead& p) {
    if (std::sqrt(p.squares) >= kLeastVectorLength * 1.001) return true;
    std::vector<float> floats;
    floats.reserve(p.length);
    std::string_view rest = p.vectorText.substr(1);  // past the opening bracket; no closing one
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view token = rest.substr(0, comma);
        while (!token.empty() && blank(token.front())) token.remove_prefix(1);
        while (!token.empty() && blank(token.back())) token.remove_suffix(1);
        floats.push_back(databaseFloat(token));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return hasDirection(floats);
}

// Depths: the body 1, "points" 2, a point 3, its members 4, a payload's members 5.
class Reader {
public:
    void points(od::value v) {
        seen_ = true;
        rows_.clear();
        refusal_ = nullptr;
        if (typeOf(v) != od::json_type::array) {
            skip(v, 2);
            refusal_ = "points must be an array";
            return;
        }
        od::array a;
        must(v.get_array().get(a));
        elements(a);
    }

    // The points of an array of them.
    void elements(od::array& a) {
        for (auto element : a) {
            od::value p;
            must(element.get(p));
            point(p);
        }
    }

    // The points read, when none was refused (a part of a body: nothing else is judged here).
    std::optional<std::vector<StoredPoint>> taken() {
        if (refusal_) return std::nullopt;
        return std::move(rows_);
    }

    std::vector<StoredPoint> finish() {
        if (!seen_) throw ApiFailure{400, "points must be an array", {}};
        if (refusal_) throw ApiFailure{400, refusal_, {}};
        return std::move(rows_);
    }

private:
    void point(od::value v) {
        if (typeOf(v) != od::json_type::object) {
            skip(v, 3);
            refuse(kShape);
            return;
        }
        PointRead& p = read_;
        p.id = p.vector = p.payload = PointRead::Has::missing;
        od::object o;
        must(v.get_object().get(o));
        for (auto member : o) {
            od::field f;
            must(std::move(member).get(f));
            const std::string_view key = keyOf(f);
            od::value x = f.value();
            if (key == "id") {
                p.id = typeOf(x) == od::json_type::string ? PointRead::Has::ok : PointRead::Has::wrong;
                if (p.id == PointRead::Has::ok) {
                    std::string_view raw;
                    p.cloudId.assign(stringOf(x, raw));
                } else {
                    skip(x, 4);
                }
            } else if (key == "vector") {
                vector(x, p);
            } else if (key == "payload") {
                payload(x, p);
            } else {
                skip(x, 4);
            }
        }
        if (refusal_) return;  // only checked: the first point that is wrong is the answer
        using Has = PointRead::Has;
        if (p.id != Has::ok || p.vector != Has::ok || p.payload != Has::ok) return refuse(kShape);
        if (!p.content || !p.filePath) return refuse(kPayloadFields);
        if (p.vectorFault) return refuse(p.vectorFault);
        if (p.length == 0 || p.length > kMaxVectorLength) return refuse("A vector must hold 1 to 8192 numbers");
        if (!rows_.empty() && p.length != rows_.front().length)
            return refuse("All vectors of an index must have the same length");
        if (!directionAsRead(p)) return refuse(kNoDirection);
        StoredPoint row = storedPoint(p.cloudId, {}, p.texts);
        row.vectorText = p.vectorText;
        row.length = p.length;
        rows_.push_back(std::move(row));
    }

    // Checks every number and keeps the array's text, which goes to the database as it is.
    void vector(od::value x, PointRead& p) {
        p.vectorText = {};
        p.length = 0;
        p.vectorFault = nullptr;
        p.squares = 0;
        if (typeOf(x) != od::json_type::array) {
            p.vector = PointRead::Has::wrong;
            skip(x, 4);
            return;
        }
        p.vector = PointRead::Has::ok;
        const char* const open = x.raw_json_token().data();
        const char* last = open + 1;
        od::array a;
        must(x.get_array().get(a));
        for (auto element : a) {
            od::value e;
            must(element.get(e));
            ++p.length;
            // The usual element first, at the least cost: a number simdjson reads (it takes only
            // what JSON writes, and moves on only when it has read one).
            const std::string_view raw = e.raw_json_token();
            double d = 0;
            if (e.get_double().get(d) == simdjson::SUCCESS) {
                last = raw.data() + raw.size();  // the blanks after it are cut off below
            } else if (typeOf(e) != od::json_type::number) {
                skip(e, 5);
                if (!p.vectorFault) p.vectorFault = "Vectors hold numbers only";
                continue;
            } else {
                const std::string_view token = tokenOf(e);
                if (!jsonNumber(token)) throw Malformed{};
                last = token.data() + token.size();
                d = std::numeric_limits<double>::infinity();  // out of a double's range
            }
            // Judged as the double it was written as: a float conversion of 1e39 is not defined.
            if (!std::isfinite(d) || std::abs(d) > double(std::numeric_limits<float>::max())) {
                if (!p.vectorFault) p.vectorFault = "A vector holds a value that is not finite as a 32-bit float";
                continue;
            }
            const double f = static_cast<float>(d);
            p.squares += f * f;
        }
        while (last > open + 1 && blank(last[-1])) --last;
        p.vectorText = std::string_view(open, std::size_t(last - open));
    }

    void payload(od::value x, PointRead& p) {
        p.texts = {};
        p.content = p.filePath = false;
        if (typeOf(x) != od::json_type::object) {
            p.payload = PointRead::Has::wrong;
            skip(x, 4);
            return;
        }
        p.payload = PointRead::Has::ok;
        od::object o;
        must(x.get_object().get(o));
        for (auto member : o) {
            od::field f;
            must(std::move(member).get(f));
            const std::string_view key = keyOf(f);
            od::value y = f.value();
            if (key == "content") {
                p.content = typeOf(y) == od::json_type::string;
                p.texts.content = {};
                if (p.content) {
                    stringOf(y, p.texts.content);
                } else {
                    skip(y, 5);
                }
            } else if (const auto slot = payloadSlot(key)) {
                slotValue(y, *slot, p);
            } else {
                skip(y, 5);
            }
        }
    }

    // A member the store keeps when it is of the slot's kind.
    void slotValue(od::value y, std::size_t slot, PointRead& p) {
        std::string_view& text = p.texts.slots[slot];
        text = {};
        const od::json_type type = typeOf(y);
        const PayloadKind kind = payloadSlotKind(slot);
        if (kind == PayloadKind::text && type == od::json_type::string) {
            const std::string_view s = stringOf(y, text);
            if (slot == contentTypeSlot()) p.texts.document = s == "document";
        } else if (kind == PayloadKind::integer && type == od::json_type::number) {
            text = integerText(y);
        } else if (kind == PayloadKind::boolean && type == od::json_type::boolean) {
            bool b = false;
            must(y.get_bool().get(b));
            text = b ? "true" : "false";
        } else {
            skip(y, 5);
        }
        if (slot == filePathSlot()) p.filePath = !text.empty();
        if (slot == contentTypeSlot() && type != od::json_type::string) p.texts.document = false;
    }

    // The text of an integer that fits 64 bits, as a strict reader writes it again; empty for any
    // other number (a fraction, an exponent, one too large), which is checked only.
    static std::string_view integerText(od::value& y) {
        const std::string_view token = tokenOf(y);
        od::number_type type{};
        bool fits = false;
        if (y.get_number_type().get(type) == simdjson::SUCCESS) {
            if (type == od::number_type::signed_integer) {
                std::int64_t i = 0;
                fits = y.get_int64().get(i) == simdjson::SUCCESS;
            } else if (type == od::number_type::unsigned_integer) {
                std::uint64_t u = 0;
                fits = y.get_uint64().get(u) == simdjson::SUCCESS;
            }
        }
        if (!jsonNumber(token)) throw Malformed{};
        if (!fits) return {};
        return token == "-0" ? std::string_view("0") : token;
    }

    void refuse(const char* text) {
        refusal_ = text;
        rows_.clear();
    }

    bool seen_ = false;
    const char* refusal_ = nullptr;
    std::vector<StoredPoint> rows_;
    PointRead read_;  // one point's members, reused
};

// Parsers kept from one upload to the next. A parser's buffers come to some six times the body it
// reads; made anew for each upload they came fresh from the kernel (the server maps buffers over
// 8 MB, see main.cpp), and faulting their pages in made reading an upload of 500 points of 768
// numbers take three times as long. At most kKeptParsers are kept, each only when it was sized for a body
// of at most kKeptParserBytes, so what they hold stays bounded; a parser for a larger body goes
// with its upload.
// The parsers of the slices a large body is read in (below) are kept apart: more of them, each for
// a slice of at most 1 MB.
enum class ParserSize { whole, slice };
constexpr std::size_t kKeptParsers[] = {4, 16};
constexpr std::size_t kKeptParserBytes[] = {16u * 1024 * 1024, 1024 * 1024};

class KeptParser {
public:
    explicit KeptParser(ParserSize size = ParserSize::whole) : size_(static_cast<std::size_t>(size)) {
        std::lock_guard lock(mutex());
        auto& kept = parsers()[size_];
        if (!kept.empty()) {
            parser_ = std::move(kept.back());
            kept.pop_back();
        } else {
            parser_ = std::make_unique<od::parser>();
        }
    }
    ~KeptParser() {
        if (parser_->capacity() > kKeptParserBytes[size_]) return;
        std::lock_guard lock(mutex());
        if (parsers()[size_].size() < kKeptParsers[size_]) parsers()[size_].push_back(std::move(parser_));
    }
    KeptParser(const KeptParser&) = delete;
    KeptParser& operator=(const KeptParser&) = delete;
    od::parser& operator*() { return *parser_; }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::array<std::vector<std::unique_ptr<od::parser>>, 2>& parsers() {
        static std::array<std::vector<std::unique_ptr<od::parser>>, 2> kept;
        return kept;
    }
    std::size_t size_;
    std::unique_ptr<od::parser> parser_;
};

// Points read from a copy of body[at, ...) that starts at `copy`: their vectors' texts are made to
// lie at the same places of the body, which the caller keeps (the copy goes with its reading).
void pointIntoBody(std::vector<StoredPoint>& rows, const char* copy, std::string_view body, std::size_t at) {
    for (auto& row : rows)
        row.vectorText = body.substr(at + std::size_t(row.vectorText.data() - copy), row.vectorText.size());
}

// No point the reader takes is shorter: it has an id, a vector of a number at least and a payload
// with content and a file path ({"id":0,"vector":[0],"payload":{ is 33 bytes already).
constexpr std::size_t kLeastPointBytes = 32;

// A large body is read in slices of about this many bytes, a whole number of points each, several
// at once: small enough that threads that start late still find slices left to read.
constexpr std::size_t kSliceBytes = kSlicedBodyBytes / 4;

// Whether body[from, to) is blanks around one comma (or, with `comma` false, blanks only).
bool separator(std::string_view body, std::size_t from, std::size_t to, bool comma) {
    for (std::size_t i = from; i < to; ++i) {
        if (blank(body[i])) continue;
        if (body[i] != ',' || !comma) return false;
        comma = false;
    }
    return !comma;
}

}  // namespace

// Found from the points' brackets alone (skipping strings, sixteen bytes at a time): what lies
// between two points is checked here, what lies in one is left to its reader.
std::vector<std::pair<std::size_t, std::size_t>> uploadPointSpans(std::string_view body) {
    return PointSpanScanner().end(body);
}

const PointSpanScanner::Spans& PointSpanScanner::end(std::string_view body) {
    static const Spans none;
    step(body, true);
    return stage_ == Stage::closed ? spans_ : none;
}

void PointSpanScanner::step(std::string_view body, bool whole) {
    if (stage_ == Stage::opening && !opening(body, whole)) return;
    if (stage_ == Stage::points && !points(body, whole)) return;
    if (stage_ != Stage::closed || !whole) return;
    // After the array: the object's end and blanks only.
    std::size_t i = i_;
    while (i < body.size() && blank(body[i])) ++i;
    if (i == body.size() || body[i] != '}') {
        stage_ = Stage::wrong;
        return;
    }
    for (++i; i < body.size(); ++i)
        if (!blank(body[i])) {
            stage_ = Stage::wrong;
            return;
        }
}

// {"points": [ as far as the bytes go; false until it is all in (or when it is not there).
bool PointSpanScanner::opening(std::string_view body, bool whole) {
    static constexpr std::string_view kTokens[] = {"{", "\"points\"", ":", "["};
    for (; token_ < 4; ++token_) {
        while (i_ < body.size() && blank(body[i_])) ++i_;
        const std::string_view token = kTokens[token_], have = body.substr(i_, token.size());
        if (have != token.substr(0, have.size()) || (whole && have.size() < token.size())) {
            stage_ = Stage::wrong;
            return false;
        }
        if (have.size() < token.size()) return false;  // the rest of it is still to come
        i_ += token.size();
    }
    after_ = i_;
    stage_ = Stage::points;
    return true;
}

// The points as far as the bytes go; true once the array is closed.
bool PointSpanScanner::points(std::string_view body, bool whole) {
    const auto wrong = [&] {
        stage_ = Stage::wrong;
        return false;
    };
    for (;;) {
        if (inString_) {
            // Where it ends can be told only from bytes whose escapes are all in: short of a last
            // quote or backslash, whose meaning the next bytes decide.
            std::size_t known = body.size();
            while (!whole && known > i_ && (body[known - 1] == '"' || body[known - 1] == '\\')) {
                // A long run: no further for now, rather than look back far on every call.
                if (body.size() - known == 64) return false;
                --known;
            }
            const std::size_t past = vq::pastJsonString(body.substr(0, known), i_);
            i_ = past;
            if (past == known && !whole) return false;  // its end is still to come
            inString_ = false;
            continue;
        }
        const std::size_t i = vq::nextJsonStructural(body, i_);
        if (i >= body.size()) {
            if (whole) return wrong();
            i_ = body.size();
            return false;
        }
        const char c = body[i];
        if (depth_ == 0) {
            // Between points: only a point may start here, or the array end.
            if (!separator(body, after_, i, !spans_.empty() && c == '{')) return wrong();
            if (c == ']') {
                if (spans_.empty()) return wrong();
                i_ = i + 1;
                stage_ = Stage::closed;
                return true;
            }
            if (c != '{') return wrong();
            start_ = i;
        }
        if (c == '"') {
            inString_ = true;
            i_ = i + 1;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth_;
        } else if (--depth_ == 0) {
            if (c != '}') return wrong();
            // Shorter than any point the reader takes: the whole reading refuses it at once,
            // where finding every point of a body of them first would cost a span (16 bytes) for
            // each 3 bytes of it.
            if (i + 1 - start_ < kLeastPointBytes) return wrong();
            spans_.emplace_back(start_, i + 1);
            after_ = i + 1;
        }
        i_ = i + 1;
    }
}

namespace {

// Points body[from, to) as an array of their own, with the room after it the reader reads past.
std::string sliceText(std::string_view body, std::size_t from, std::size_t to) {
    std::string text;
    text.reserve(to - from + 2 + simdjson::SIMDJSON_PADDING);
    text.push_back('[');
    text.append(body.substr(from, to - from));
    text.push_back(']');
    return text;
}

// The points of a slice's text (sliceText), their vectors' texts in it. None when any of them is
// refused or is not JSON: the body is then read whole, so a refusal is the same whichever way it
// was read.
std::optional<std::vector<StoredPoint>> readSliceText(const std::string& text) {
    KeptParser parser(ParserSize::slice);
    Reader reader;
    try {
        od::document doc;
        must((*parser).iterate(simdjson::padded_string_view(text.data(), text.size(), text.capacity())).get(doc));
        od::array a;
        must(doc.get_array().get(a));
        reader.elements(a);
        if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
        return reader.taken();
    } catch (const Malformed&) {
        return std::nullopt;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

// The points of spans [from, to) read as one array of their own, their vectors' texts in `body`.
std::optional<std::vector<StoredPoint>> readSlice(std::string_view body, std::size_t from, std::size_t to) {
    const std::string text = sliceText(body, from, to);
    auto rows = readSliceText(text);
    if (rows) pointIntoBody(*rows, text.data() + 1, body, from);  // past the added bracket
    return rows;
}

// Slices read one after another join into the body's points when every point has the first
// point's length (each slice judged its own lengths); false otherwise.
bool joinSlice(std::vector<StoredPoint>& rows, std::vector<StoredPoint>& slice) {
    for (auto& row : slice) {
        if (!rows.empty() && row.length != rows.front().length) return false;
        rows.push_back(std::move(row));
    }
    return true;
}

// A large body of the usual shape read in slices at once, on `pool` and the calling thread. None
// when it is small, of another shape, or anything in it is refused or wrong: read whole then.
std::optional<std::vector<StoredPoint>> readInSlices(const std::string& body, vq::ThreadPool& pool) {
    if (body.size() < kSlicedBodyBytes) return std::nullopt;
    const auto spans = uploadPointSpans(body);
    const std::size_t slices = std::min(body.size() / kSliceBytes, spans.size());
    if (slices < 2) return std::nullopt;
    std::vector<std::optional<std::vector<StoredPoint>>> read(slices);
    pool.parallelFor(slices, [&](std::size_t s) {
        const std::size_t first = spans.size() * s / slices, last = spans.size() * (s + 1) / slices - 1;
        read[s] = readSlice(body, spans[first].first, spans[last].second);
    });
    std::vector<StoredPoint> rows;
    rows.reserve(spans.size());
    for (auto& slice : read)
        if (!slice || !joinSlice(rows, *slice)) return std::nullopt;
    return rows;
}

}  // namespace

std::vector<StoredPoint> readUploadPoints(const std::string& body, vq::ThreadPool* slices) {
    if (slices)
        if (auto rows = readInSlices(body, *slices)) return std::move(*rows);
    // simdjson reads a few bytes past the text: the body's own spare room serves when it has
    // enough (the listener's buffer held the request's head there), else a padded copy.
    simdjson::padded_string copy;
    simdjson::padded_string_view text(body.data(), body.size(), body.capacity());
    if (body.capacity() < body.size() + simdjson::SIMDJSON_PADDING) {
        copy = simdjson::padded_string(body);
        text = copy;
    }
    KeptParser parser;
    Reader reader;
    try {
        od::document doc;
        must((*parser).iterate(text).get(doc));
        od::object root;
        must(doc.get_object().get(root));
        for (auto member : root) {
            od::field f;
            must(std::move(member).get(f));
            const std::string_view key = keyOf(f);
            if (key == "points") {
                reader.points(f.value());
            } else {
                skip(f.value(), 2);
            }
        }
        // Nothing may follow the object (its last token is its closing brace, which simdjson checks).
        if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) throw Malformed{};
    } catch (const Malformed&) {
        throw ApiFailure{400, "The body must be a JSON object", {}};
    } catch (const TooDeep&) {
        throw ApiFailure{400, "The body is nested too deeply", {}};
    }
    std::vector<StoredPoint> rows = reader.finish();
    if (text.data() != body.data()) pointIntoBody(rows, text.data(), body, 0);
    return rows;
}

// One slice of an upload read ahead: read by whoever claims it first, a thread of the pool or the
// one that reads the whole upload, which then waits for it. Once read, its copy of the bytes goes
// (its points' vector texts kept as places in the slice, found in the body again at the end), so
// a body read ahead costs little more memory than its bytes while they arrive.
struct UploadReadAhead::Slice {
    std::string text;  // sliceText of the points, copied from the bytes as they came
    std::size_t from;  // where they lie in the body
    std::size_t size;  // how many bytes they take there
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable done;
    bool read = false;
    std::optional<std::vector<StoredPoint>> rows;
    std::vector<std::pair<std::size_t, std::size_t>> vectors;  // each point's vector text in the slice

    void run() noexcept {
        if (claimed.exchange(true)) return;
        std::optional<std::vector<StoredPoint>> got;
        std::vector<std::pair<std::size_t, std::size_t>> places;
        try {
            got = readSliceText(text);
            if (got) {
                places.reserve(got->size());
                for (auto& row : *got) {
                    places.emplace_back(std::size_t(row.vectorText.data() - (text.data() + 1)), row.vectorText.size());
                    row.vectorText = {};
                }
            }
        } catch (...) {
            got.reset();  // no memory for it: read whole
        }
        std::string().swap(text);
        std::lock_guard lock(mutex);
        rows = std::move(got);
        vectors = std::move(places);
        read = true;
        done.notify_all();
    }
    // Its points, their vector texts in `body`; none when it was refused or is not JSON.
    std::optional<std::vector<StoredPoint>> take(std::string_view body) {
        run();
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return read; });
        if (rows) {
            if (from + size > body.size()) return std::nullopt;
            for (std::size_t i = 0; i < rows->size(); ++i)
                (*rows)[i].vectorText = body.substr(from + vectors[i].first, vectors[i].second);
        }
        return std::move(rows);
    }
};

UploadReadAhead::~UploadReadAhead() = default;

void UploadReadAhead::arrived(std::string_view soFar) {
    // Looked at again once about a slice's worth more is in: a few scans of a body, each going on
    // from where the last stopped.
    if (scanner_.wrong() || soFar.size() < looked_ + kSliceBytes) return;
    looked_ = soFar.size();
    scanner_.scan(soFar);
    if (!scanner_.wrong()) cut(soFar, false);
}

void UploadReadAhead::cut(std::string_view body, bool last) {
    const auto& spans = scanner_.spans();
    while (cutTo_ < spans.size()) {
        std::size_t end = cutTo_;
        while (end < spans.size() && spans[end].second - spans[cutTo_].first < kSliceBytes) ++end;
        if (end == spans.size() && !last) return;  // not a slice's worth yet
        end = std::min(end + 1, spans.size());
        auto slice = std::make_shared<Slice>();
        slice->from = spans[cutTo_].first;
        slice->size = spans[end - 1].second - slice->from;
        slice->text = sliceText(body, slice->from, spans[end - 1].second);
        cutTo_ = end;
        slices_.push_back(slice);
        if (last) continue;  // read by read() itself, which would only wait for the pool
        try {
            pool_.submit([slice] { slice->run(); });
        } catch (...) {
            // The pool takes no more: read() reads it.
        }
    }
}

std::optional<std::vector<StoredPoint>> UploadReadAhead::readAhead(const std::string& body) {
    if (body.size() < kSlicedBodyBytes || scanner_.wrong()) return std::nullopt;
    const auto& spans = scanner_.end(body);
    if (spans.empty()) return std::nullopt;
    cut(body, true);
    std::vector<StoredPoint> rows;
    rows.reserve(spans.size());
    bool taken = true;
    for (auto& slice : slices_) {
        if (taken) {
            auto read = slice->take(body);
            taken = read && joinSlice(rows, *read);
        } else {
            slice->claimed = true;  // not read by the pool now: the body is read whole
        }
        slice.reset();
    }
    if (!taken) return std::nullopt;
    return rows;
}

std::vector<StoredPoint> UploadReadAhead::read(const std::string& body) {
    if (auto rows = readAhead(body)) return std::move(*rows);
    // A body of the usual shape failed in a slice, so it is read whole, as readUploadPoints would
    // end up reading it; one the scan left is read as readUploadPoints reads any body.
    return readUploadPoints(body, scanner_.wrong() ? &pool_ : nullptr);
}

}  // namespace vqcloud
