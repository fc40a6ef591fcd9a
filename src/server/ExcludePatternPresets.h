#pragma once
// The ready-made exclude patterns offered to the user and to agents, in their fixed order, each
// with its display name, its glob and its category. Pure data.

#include <string_view>
#include <vector>

namespace vq {

struct ExcludePatternPreset {
    std::string_view displayName;
    std::string_view pattern;
    std::string_view category;
};

const std::vector<ExcludePatternPreset>& excludePatternPresets();

}  // namespace vq
