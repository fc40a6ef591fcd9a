/*
 * Builds model file paths under the application's own directory and joins URL parts.
 */
#include "embedding/ModelFiles.h"

#include "core/system/HomeDirectory.h"

namespace vq {

std::filesystem::path modelsFolder() { return velquarionDirectory() / "models"; }

std::filesystem::path modelFilePath(const std::string& filename) { return modelsFolder() / filename; }

std::string joinUrl(const std::string& base, const std::string& path) {
    std::string b = base;
    while (!b.empty() && b.back() == '/') b.pop_back();
    std::size_t skip = 0;
    while (skip < path.size() && path[skip] == '/') ++skip;
    return b + "/" + path.substr(skip);
}

}  // namespace vq
