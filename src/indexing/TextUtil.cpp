/*
 * Copies a path while cutting out each match of a given string, in one left-to-right scan that
 * doesn't look again at text joined by a cut.
 */
#include "indexing/TextUtil.h"

namespace vq::text {

std::string removeAllOccurrences(std::string_view path, std::string_view rootWithSlash) {
    // An empty string matches everywhere without moving pos on, so the loop would never end.
    if (rootWithSlash.empty()) return std::string(path);
    std::string out;
    out.reserve(path.size());
    std::size_t pos = 0;
    while (true) {
        const auto hit = path.find(rootWithSlash, pos);
        if (hit == std::string_view::npos) break;
        out.append(path.substr(pos, hit - pos));
        pos = hit + rootWithSlash.size();
    }
    out.append(path.substr(pos));
    return out;
}

}  // namespace vq::text
