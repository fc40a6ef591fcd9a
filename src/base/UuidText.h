#pragma once
// The one reading of a UUID written as text: 32 hex digits, or 36 with dashes at the usual
// places, in either case; answered in the canonical lower-case 8-4-4-4-12 form. Wider spellings
// (braces, "urn:uuid:") are the caller's to strip. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vq {

std::optional<std::string> canonicalUuidText(std::string_view text);

}  // namespace vq
