/*
 * Stateless helpers that query the file system or compare strings, reporting failure through the
 * return value. Version folders are ranked by newestEntry, which sorts entry names with
 * numericGreater and takes the first.
 */
#include "lsp/LspUtil.h"

#include "core/system/HomeDirectory.h"
#include "core/system/ProjectPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vq::lsputil {

bool isExecutableFile(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    // Directories usually carry the execute bit too, meaning search permission, so access alone
    // would accept them.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::string trimWhitespace(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string homeFolder() { return ProjectPath::withoutTrailingSlashes(homeDirectory().string()); }

bool numericGreater(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])),
                   db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            // Without leading zeros the longer run is the larger number, so runs of any length
            // compare without overflow: "20" beats "9" by size. An all-zero run becomes empty,
            // making "0" equal "00".
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() > nb.size();
            if (na != nb) return na > nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] > b[j];
            ++i;
            ++j;
        }
    }
    // One string is used up: the one with text left ranks first, "20.1" before "20". Remainders
    // are compared because zero padding can make i and j differ.
    return (a.size() - i) > (b.size() - j);
}

std::optional<std::string> newestEntry(const std::string& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    // A folder that cannot be opened sets ec and yields no names; an error midway keeps those
    // already read.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end(), numericGreater);
    return names.front();
}

}  // namespace vq::lsputil
