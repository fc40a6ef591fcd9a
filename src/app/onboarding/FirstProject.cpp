/*
 * Finds folders that could become the first project, either by scanning a fixed set of code
 * folders or by reading what a drag and drop delivered. The scan collects candidates with their
 * dates, sorts them and cuts the list; the drop goes from list to first URL, to decoded path, to a
 * check on disk. Neither throws for a missing or unreadable folder, since the disk queries take
 * error codes.
 */
#include "app/onboarding/FirstProject.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/UrlEncoding.h"

namespace vq::app::onboarding {

namespace fs = std::filesystem;

namespace {
struct Candidate {
    fs::path path;
    fs::file_time_type modified;
};

// The first URL of a uri-list: lines end in CRLF (LF accepted), '#' lines are comments.
std::optional<std::string_view> firstUri(std::string_view list) {
    while (!list.empty()) {
        const auto end = list.find('\n');
        std::string_view line = list.substr(0, end);
        // A last line without a newline takes the rest of the text and leaves the list empty,
        // which ends the loop.
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        return line;
    }
    return std::nullopt;
}
}  // namespace

std::vector<fs::path> scanRecentRepositories(const fs::path& home, const std::set<std::string>& registeredPaths) {
    std::vector<Candidate> found;
    for (std::string_view root : kScanRoots) {
        std::error_code ec;
        fs::directory_iterator it(home / root, ec);
        // A home folder rarely has all of these roots, so one that can't be opened just gives way
        // to the next.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path entry = it->path();
            if (entry.filename().string().starts_with('.')) continue;
            std::error_code e;
            // symlink_status() looks at the link itself, so a link to a directory fails this test;
            // is_directory(path) would follow it and let it in.
            if (!fs::is_directory(fs::symlink_status(entry, e)) || e) continue;
            if (!fs::exists(entry / ".git", e) || e) continue;
            if (registeredPaths.contains(entry.string())) continue;
            fs::file_time_type modified = fs::last_write_time(entry, e);
            if (e) modified = fs::file_time_type::min();
            found.push_back({entry, modified});
        }
    }
    // The sort has to be stable: folders with equal dates then stay in the order of the scan
    // roots.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    std::vector<fs::path> recent;
    for (std::size_t i = 0; i < found.size() && i < kMaxRecentRepositories; ++i) recent.push_back(found[i].path);
    return recent;
}

std::optional<std::string> droppedFolder(std::string_view uriList) {
    const auto uri = firstUri(uriList);
    constexpr std::string_view scheme = "file://";
    if (!uri || uri->size() < scheme.size() ||
        !std::equal(scheme.begin(), scheme.end(), uri->begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        return std::nullopt;
    std::string_view rest = uri->substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // Only this machine's files: no host, or "localhost".
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    const auto decoded = percentDecoded(rest.substr(slash), MalformedEscape::refuse);
    // "%00" decodes to a zero byte, at which the system calls would end the path while the string
    // goes on.
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    // Normalizing resolves "." and ".." but keeps a trailing slash, hence the loop after it; a
    // lone "/" stays.
    std::string path = fs::path(*decoded).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return std::nullopt;
    return path;
}

}  // namespace vq::app::onboarding
