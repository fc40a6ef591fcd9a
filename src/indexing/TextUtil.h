#pragma once
// Small text rules the indexing code shares. UTF-8 validity and trimming come from the analysis
// code's rules, so a file counts as text, and white space counts as blank, the same way everywhere.

#include <string>
#include <string_view>

#include "analysis/TextTrim.h"

namespace vq::text {

// The project-relative form of a path: every occurrence of root + "/" removed.
std::string removeAllOccurrences(std::string_view path, std::string_view rootWithSlash);

}  // namespace vq::text
