#pragma once
// A 128-bit identifier (projects, sessions, chunk ids). Read in either letter case, always written
// as the 36-character hyphenated upper-case form, because that is how every stored file and every
// cloud reply spells it and ids are compared as text in places.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vq {

class Uuid {
public:
    // The nil id (all zero); mostly useful as a placeholder before assignment.
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Only the 8-4-4-4-12 hyphenated form is accepted (no braces, no "urn:uuid:").
    static std::optional<Uuid> parse(std::string_view text);
    // A random version-4 id from the OpenSSL random generator.
    static Uuid random();

    // Upper-case hyphenated text, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

// JSON form: the upper-case string. Reading anything else than a valid UUID string throws
// nlohmann::json::type_error (not a string) or nlohmann::json::other_error (bad text).
void to_json(nlohmann::json& j, const Uuid& id);
void from_json(const nlohmann::json& j, Uuid& id);
void to_json(nlohmann::ordered_json& j, const Uuid& id);
void from_json(const nlohmann::ordered_json& j, Uuid& id);

}  // namespace vq

template <>
struct std::hash<vq::Uuid> {
    std::size_t operator()(const vq::Uuid& id) const noexcept {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = (a << 8) | id.bytes()[i];
        for (int i = 8; i < 16; ++i) b = (b << 8) | id.bytes()[i];
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
