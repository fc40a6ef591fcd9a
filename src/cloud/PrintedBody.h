#pragma once
// What of a request's or a reply's body the cloud client may print: the JSON text as it was sent,
// byte for byte, except that the value of every member named "password", "accessToken",
// "refreshToken", "token", "code" or "key", at any depth, is replaced by a fixed mask. Text that
// is not JSON cannot be masked, so it is never shown this way.
//
// Pure functions; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

// The mask that stands for a secret value (a JSON string).
inline constexpr std::string_view kMaskedValue = "\"••••\"";

// The body with its secrets masked and cut to its first `maxCharacters` characters followed by
// "..." when longer; absent when the body is not JSON. Only the part that is shown is written, so
// a body of megabytes costs one validating scan.
std::optional<std::string> maskedJsonText(std::string_view body, std::size_t maxCharacters);

// `text` cut to its first `maxCharacters` characters (Unicode scalar values) followed by "..."
// when it is longer; unchanged otherwise. Bytes that are not UTF-8 count one character each.
std::string cutToCharacters(std::string_view text, std::size_t maxCharacters);

}  // namespace vq
