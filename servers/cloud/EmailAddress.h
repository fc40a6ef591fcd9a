#pragma once
// The one form in which an e-mail address is stored and compared: at sign-up, sign-in, password
// reset and when a team adds a member by address, so two addresses that read the same on a screen
// are one account, and an address that hides characters is refused instead of becoming a second
// account that looks like someone else's.
//
// The form: blanks at either end trimmed, Unicode NFC, ASCII letters lower-cased in the whole
// address (as addresses have always been stored here) and every letter of the domain lower-cased
// (domains are case-insensitive; local parts other than ASCII letters are left as typed, since a
// mail system may tell them apart). Refused: bytes that are not UTF-8, control and format
// characters (NUL, U+0001, U+200B, U+202E ...), other characters that show nothing (U+2060-U+2064,
// U+FEFF, Hangul fillers, variation selectors, the blank Braille pattern), blanks inside the
// address, private-use, unassigned and noncharacter code points.
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vqcloud {

// What a refused address is told, the same text on every route.
inline constexpr const char* kHiddenCharacters =
    "Email must not contain control, invisible or text-direction characters";

// The address in its compared form; none when it holds a refused character (see above). Says
// nothing about whether the address is plausible (one '@', its length).
std::optional<std::string> normalisedEmail(std::string_view address);

}  // namespace vqcloud
