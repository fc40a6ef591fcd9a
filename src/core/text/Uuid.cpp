/*
 * Converts 16-byte identifiers to and from hyphenated hex text, and creates random ones from the
 * kernel's generator. The JSON functions are thin wrappers: writing goes through string(), and
 * reading goes through parse(), whose empty result becomes a JSON exception. Parsing and writing
 * place the hyphens by different counts, text positions in one and byte indexes in the other, so
 * the two must be changed together.
 */
#include "core/text/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace vq {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// A template so that each JSON flavour throws its own exception types. The id is assigned only
// after parsing succeeded, so a failed read leaves it as it was.
template <typename Json>
void fromJsonImpl(const Json& j, Uuid& id) {
    if (!j.is_string())
        throw Json::type_error::create(302, std::string("type must be string, but is ") + j.type_name(), &j);
    auto parsed = Uuid::parse(j.template get_ref<const std::string&>());
    if (!parsed) throw Json::other_error::create(501, "invalid UUID string", &j);
    id = *parsed;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t out = 0;
    // The digit runs between hyphens have even lengths (8, 4, 4, 4, 12), so a pair never straddles
    // a hyphen, `text[i + 1]` stays inside the 36 characters and exactly 16 bytes are written.
    for (std::size_t i = 0; i < 36;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(bytes);
}

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    // The kernel's generator: 16 bytes never come back short once it is seeded, and it blocks
    // only until then.
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            // A signal interrupted the call before it delivered bytes; ask again for the same
            // remainder.
            if (errno == EINTR) continue;
            throw std::runtime_error("random generator failed");
        }
        filled += static_cast<std::size_t>(n);
    }
    // Only the high bits are replaced, the rest stays random: 0xAB becomes 0x4B here, and 0xC5
    // becomes 0x85 in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::string Uuid::string() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Byte indexes, two digits each: 4, 6, 8 and 10 correspond to the text positions 8, 13, 18
        // and 23 that parse() checks.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[bytes_[i] >> 4];
        out += kDigits[bytes_[i] & 0x0F];
    }
    return out;
}

bool Uuid::isNil() const {
    for (auto b : bytes_)
        if (b) return false;
    return true;
}

void to_json(nlohmann::json& j, const Uuid& id) { j = id.string(); }
void from_json(const nlohmann::json& j, Uuid& id) { fromJsonImpl(j, id); }
void to_json(nlohmann::ordered_json& j, const Uuid& id) { j = id.string(); }
void from_json(const nlohmann::ordered_json& j, Uuid& id) { fromJsonImpl(j, id); }

}  // namespace vq
