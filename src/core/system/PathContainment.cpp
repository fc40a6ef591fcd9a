#include "core/system/PathContainment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

namespace vq {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxLinkHops = 40;  // what the kernel allows before ELOOP

void pushFront(std::deque<std::string>& pending, const fs::path& p) {
    std::deque<std::string> parts;
    for (const auto& c : p.relative_path()) parts.push_back(c.string());
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

}  // namespace

std::optional<fs::path> resolvePath(const fs::path& input) {
    // The system calls would stop at a NUL byte and so look at a different path than the one given.
    if (input.native().find('\0') != std::string::npos) return std::nullopt;
    fs::path start = input;
    if (start.is_relative()) {
        std::error_code ec;
        start = fs::current_path(ec) / start;
        if (ec) return std::nullopt;
    }
    std::deque<std::string> pending;
    pushFront(pending, start);
    fs::path current = "/";
    int hops = 0;
    while (!pending.empty()) {
        const std::string comp = std::move(pending.front());
        pending.pop_front();
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            // `current` never holds a symlink, so its lexical parent is its real parent.
            current = current.parent_path();
            continue;
        }
        fs::path next = current / comp;
        struct stat st {};
        if (::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (++hops > kMaxLinkHops) return std::nullopt;
            std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
            target.resize(static_cast<std::size_t>(n));
            const fs::path t(target);
            if (t.is_absolute()) current = "/";
            pushFront(pending, t);
            continue;
        }
        // Existing non-link component, or one that does not exist (yet): taken as written.
        current = std::move(next);
    }
    return current;
}

std::optional<fs::path> resolveWithin(const fs::path& root, const fs::path& path) {
    const auto realRoot = resolvePath(root);
    if (!realRoot) return std::nullopt;
    const auto real = resolvePath(path.is_absolute() ? path : *realRoot / path);
    if (!real) return std::nullopt;
    auto r = realRoot->begin();
    auto p = real->begin();
    for (; r != realRoot->end(); ++r, ++p) {
        if (p == real->end() || *p != *r) return std::nullopt;
    }
    return real;
}

}  // namespace vq
