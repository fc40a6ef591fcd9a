#pragma once
// The nesting bound every JSON body our servers accept is held to, checked on the raw text before
// any parser or handler walks the value.
//
// Parsing itself need not recurse, but what handlers then do with a value does: copying it,
// looking a key up, writing it out again each go one stack frame deeper per level, so a body of a
// few hundred thousand nested brackets runs a worker off the end of its stack and ends the process.
// One scan of the text, without recursion and skipping strings, refuses such a body first.
//
// Thread-safe: pure functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace vq {

// The deepest nesting of arrays and objects any of our servers takes. Our deepest real bodies
// (an upload's point payloads, settings with language-server configurations, filters) nest fewer
// than ten levels; a walk of a value 64 levels deep costs a few kilobytes of stack, far below what
// any worker thread has.
inline constexpr int kMaxJsonDepth = 64;

// Whether no array or object in `text` lies deeper than `maxDepth` levels (the outermost value is
// level 1). Brackets inside strings do not count. Text that is not JSON at all is judged the same
// way and left for the parser to refuse.
bool jsonDepthWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

// The scan's two steps, for other scans of a body's brackets that skip its strings. Where the next
// quote or bracket lies at or after `from` (text.size() when there is none), sixteen bytes at a
// time; and where a string whose opening quote lies before `from` ends, just past its closing
// quote (text.size() for one that never ends).
std::size_t nextJsonStructural(std::string_view text, std::size_t from);
std::size_t pastJsonString(std::string_view text, std::size_t from);

// The reason a body past the bound is refused, for a 400 in each server's own error shape.
std::string jsonTooDeepMessage();

}  // namespace vq
