#pragma once
// Ids that come from the cloud (team project ids) end up in folder names
// (~/.velquarion/team-projects/<id>) and in collection names. A server that is wrong or hostile
// must not be able to step outside those folders or spell another collection, so such an id is
// used only when it is a UUID or one short run of [A-Za-z0-9_-]: no dots, slashes, spaces or
// control characters, never empty. Any thread.

#include <cstddef>
#include <string_view>

namespace vq {

// Longer ids are refused too: a folder name holds at most 255 bytes.
inline constexpr std::size_t kMaxCloudIdLength = 128;

bool isValidCloudId(std::string_view id);

}  // namespace vq
