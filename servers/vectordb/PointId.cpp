/*
 * Reads the ids clients send into point keys and writes such keys back as JSON, so that different
 * spellings of one UUID reach the same point.
 */
#include "PointId.h"

#include "base/UuidText.h"

namespace vqdb {

std::optional<std::string> canonicalUuid(const std::string& text) {
    std::string s = text;
    // 45 is the 9-character prefix plus 36 of UUID text; 38 below is those 36 plus two braces.
    if (s.size() == 45 && s.compare(0, 9, "urn:uuid:") == 0) s = s.substr(9);
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    return vq::canonicalUuidText(s);
}

std::optional<PointId> parsePointId(const Json& value) {
    PointId id;
    if (value.is_number_unsigned()) {
        id.numeric = true;
        id.number = value.get<uint64_t>();
        return id;
    }
    if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        if (n < 0) return std::nullopt;
        id.numeric = true;
        id.number = static_cast<uint64_t>(n);
        return id;
    }
    if (value.is_string()) {
        auto u = canonicalUuid(value.get<std::string>());
        if (!u) return std::nullopt;
        id.uuid = *u;
        return id;
    }
    return std::nullopt;
}

void appendKeyJson(std::string& out, const std::string& key) {
    // `#42` is written as the number 42. A UUID key goes out unescaped, as hex digits and hyphens
    // need no escaping.
    if (!key.empty() && key[0] == '#') {
        out.append(key, 1, std::string::npos);
    } else {
        out.push_back('"');
        out += key;
        out.push_back('"');
    }
}

}  // namespace vqdb
