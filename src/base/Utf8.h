#pragma once
// UTF-8 well-formedness, decoding and encoding, written once for every program of ours: what the project server's
// framing refuses, what the application reads as text and what the MCP bridge repairs follow the same table (the
// Unicode standard's well-formed byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut
// short). Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace vq {

// One step of decoding: the character at the start of some bytes, or the ill-formed piece there.
struct Utf8Step {
    bool valid = false;
    // Bytes taken: the whole character, or the maximal ill-formed subpart (at least 1) — the
    // longest start of a sequence that could still have become well-formed.
    std::size_t length = 0;
    char32_t codePoint = 0;  // when valid
};

// Decodes the character at the start of `bytes`, which must not be empty.
Utf8Step decodeUtf8(std::string_view bytes);

// Decodes the character at the end of `bytes`, which must not be empty: valid only when the last
// character is whole and well-formed (then `length` is its length); for walking text backwards.
Utf8Step decodeLastUtf8(std::string_view bytes);

// Appends the encoding of a code point (at most U+10FFFF; a surrogate's value is the caller's to
// rule out, as JSON's \u escapes pair them first).
void appendUtf8(std::string& out, char32_t codePoint);

// Whether all the bytes are well-formed UTF-8. Runs of ASCII are checked eight bytes at a time.
bool isValidUtf8(std::string_view bytes);

// The bytes as well-formed UTF-8: every ill-formed sequence becomes one U+FFFD per maximal subpart
// (the Unicode standard's recommended practice), so text with a stray byte keeps the rest.
std::string withReplacementCharacters(std::string_view bytes);

}  // namespace vq
