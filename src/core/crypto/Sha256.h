#pragma once
// The one content digest of the system. Stored hashes (symbol cache, vector payloads, chunk ids)
// are compared with fresh ones, so the text form never changes: 64 lower-case hex digits.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vq {

// SHA-256 of the UTF-8 bytes of a text, as 64 lower-case hex digits.
std::string sha256Hex(std::string_view text);
// SHA-256 of raw bytes; equal to the text form for the same bytes.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

// The raw 32-byte digest, for callers that derive identifiers from it.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// HMAC-SHA256, for identifiers that must not reveal their input (machine id).
std::array<std::uint8_t, 32> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Lower-case hex of any byte run.
std::string toHex(std::span<const std::uint8_t> bytes);

// Views a text as bytes without copying.
inline std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vq
