/*
 * Reduces either accepted spelling to 32 characters, checks and lower-cases those, then puts the
 * dashes back, so both spellings of one id give equal text.
 */
#include "base/UuidText.h"

#include <cctype>

namespace vq {

std::optional<std::string> canonicalUuidText(std::string_view s) {
    std::string hex;
    if (s.size() == 32) {
        hex = s;
    } else if (s.size() == 36) {
        for (std::size_t i = 0; i < 36; ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // Refuses a missing dash as well as a misplaced one, so hex ends with exactly 32
            // characters.
            if (dash != (s[i] == '-')) return std::nullopt;
            if (!dash) hex.push_back(s[i]);
        }
    } else {
        return std::nullopt;
    }
    for (char& c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

}  // namespace vq
