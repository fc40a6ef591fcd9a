#include "cloud/PrintedBody.h"

#include <nlohmann/json.hpp>

#include <array>
#include <vector>

#include "base/Utf8.h"

namespace vq {

namespace {

constexpr std::array<std::string_view, 6> kSecretMembers = {"password", "accessToken", "refreshToken",
                                                            "token",    "code",        "key"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The index just past the string token that starts at `at` (a quote).
std::size_t stringEnd(std::string_view s, std::size_t at) {
    std::size_t i = at + 1;
    while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
    return std::min(i + 1, s.size());
}

// The index just past the value that starts at `at`.
std::size_t valueEnd(std::string_view s, std::size_t at) {
    if (at >= s.size()) return at;
    if (s[at] == '"') return stringEnd(s, at);
    if (s[at] != '{' && s[at] != '[') {
        std::size_t i = at;
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !isBlank(s[i])) ++i;
        return i;
    }
    int depth = 0;
    std::size_t i = at;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            i = stringEnd(s, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return i;
}

bool isSecretKey(std::string_view token) {
    std::string name(token.substr(1, token.size() - 2));
    if (name.find('\\') != std::string::npos) {
        // An escaped name ("pass\u0077ord") is still the member it names.
        const auto decoded = nlohmann::json::parse(token, nullptr, false);
        if (!decoded.is_string()) return false;
        name = decoded.get<std::string>();
    }
    for (std::string_view secret : kSecretMembers)
        if (name == secret) return true;
    return false;
}

}  // namespace

std::string cutToCharacters(std::string_view text, std::size_t maxCharacters) {
    std::size_t at = 0, characters = 0;
    while (at < text.size() && characters < maxCharacters) {
        at += decodeUtf8(text.substr(at)).length;
        ++characters;
    }
    if (at >= text.size()) return std::string(text);
    return std::string(text.substr(0, at)) + "...";
}

std::optional<std::string> maskedJsonText(std::string_view body, std::size_t maxCharacters) {
    if (!nlohmann::json::accept(body)) return std::nullopt;
    // Enough bytes for more characters than are shown, so the cut knows to add "...".
    const std::size_t enough = maxCharacters > (std::string::npos - 16) / 4 ? std::string::npos : maxCharacters * 4 + 8;
    std::string out;
    std::vector<bool> inObject;  // per open container: an object (keys expected after "{" or ",")
    bool expectKey = false;
    std::size_t i = 0;
    while (i < body.size() && out.size() < enough) {
        const char c = body[i];
        if (c == '{' || c == '[') {
            inObject.push_back(c == '{');
            expectKey = c == '{';
        } else if (c == '}' || c == ']') {
            if (!inObject.empty()) inObject.pop_back();
            expectKey = false;
        } else if (c == ',') {
            expectKey = !inObject.empty() && inObject.back();
        } else if (c == '"') {
            const std::size_t end = stringEnd(body, i);
            const std::string_view token = body.substr(i, end - i);
            out += token;
            i = end;
            if (!expectKey) continue;
            expectKey = false;
            if (!isSecretKey(token)) continue;
            // The blanks and the colon as they were, then the mask in place of the value.
            while (i < body.size() && (isBlank(body[i]) || body[i] == ':')) out += body[i++];
            i = valueEnd(body, i);
            out += kMaskedValue;
            continue;
        }
        out += c;
        ++i;
    }
    return cutToCharacters(out, maxCharacters);
}

}  // namespace vq
