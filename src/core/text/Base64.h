#pragma once
// Standard base64 (RFC 4648, "+/" alphabet, "=" padding).

#include <optional>
#include <string>
#include <string_view>

namespace vq {

std::string encodeBase64(std::string_view bytes);

// Strict: the length must be a multiple of 4, padding only at the end, and any character outside
// the alphabet (spaces and line breaks included) makes the text undecodable. Keys and signatures
// arrive this way, and a lenient decoder would accept text that is not what was sent.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace vq
