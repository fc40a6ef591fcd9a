#pragma once
// The one rule for characters a reader cannot see: text an outsider gives us as a name (an e-mail
// address, a collection's name) is refused when it holds one, so two names that read the same on a
// screen cannot be two things, and a name cannot hide or reorder what a log or a list shows.
//
// Hidden: control characters (NUL, U+0001, DEL, C1), format characters (U+200B, U+202E, U+2060-
// U+2064, U+FEFF, tags ...), other default-ignorable and text-direction characters, line and
// paragraph separators, characters that draw nothing though Unicode files them as letters (Hangul
// fillers, the blank Braille pattern), private-use, unassigned and noncharacter code points, and
// lone surrogates. Blanks (U+0020, U+00A0 ...) are not hidden: a caller that refuses them says so.
//
// Built on ICU's character table, in a library of its own (vq_base_unicode) so that vq_base needs
// none. Pure functions; any thread.

#include <string_view>

namespace vq {

bool isHiddenCharacter(char32_t c);

// True when `text` is well-formed UTF-8 holding no hidden character.
bool showsEveryCharacter(std::string_view text);

}  // namespace vq
