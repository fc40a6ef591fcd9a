#pragma once
// Percent-encoding (RFC 3986), written once for every program of ours. Which bytes stay as they are
// is each caller's choice and part of its output, so it is an explicit argument: letters and digits
// always stay, and `keep` lists the punctuation that stays too. Hex digits are upper-case; UTF-8
// bytes are encoded one by one. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vq {

// The unreserved marks of RFC 3986: with letters and digits, what a URL component carries as is.
inline constexpr std::string_view kUnreservedMarks = "-._~";

// Every byte but ASCII letters, digits and the characters in `keep` becomes %HH.
std::string percentEncoded(std::string_view bytes, std::string_view keep);

// One path segment: every byte but the unreserved characters encoded. Ids and names that go into a
// URL path come from users, servers and files; each must stay one segment whatever it holds, so it
// can never add segments, a query or a fragment. A segment that is only dots ("." or "..") has its
// dots encoded too, because clients and servers would otherwise treat it as a path step.
std::string percentEncodePathSegment(std::string_view segment);

// One query key or value: the same rule as a path segment.
inline std::string percentEncodeQueryValue(std::string_view value) { return percentEncodePathSegment(value); }

// What decoding does with a '%' not followed by two hex digits.
enum class MalformedEscape {
    keep,    // it stays as it is (forms and paths from clients we answer anyway)
    refuse,  // the whole text is refused: nothing is returned
};

// The bytes the %HH escapes stand for (either case of hex digit). With plusIsSpace (HTML form
// bodies and queries), '+' stands for a space. Nothing only when `malformed` is refuse and an
// escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text, MalformedEscape malformed, bool plusIsSpace = false);

}  // namespace vq
