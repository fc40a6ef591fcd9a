#include "core/system/PathContainment.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace vq {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxLinkHops = 40;  // what the kernel allows before ELOOP
// PATH_MAX counts the terminating NUL: the longest path a system call takes is one byte shorter.
constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;
constexpr std::size_t kMaxNameBytes = NAME_MAX;

// Queues the components of `text` to be walked next, in order: `pending` is a stack whose back is
// the next component. The views point into `text`, which must outlive the walk.
void pushFront(std::vector<std::string_view>& pending, std::string_view text) {
    const std::size_t before = pending.size();
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('/', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) pending.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
}

// Drops the last component of an absolute path held as text ("/" stays "/").
void popLast(std::string& current) {
    const std::size_t slash = current.rfind('/');
    current.resize(slash == 0 ? 1 : slash);
}

}  // namespace

std::string PathLimitError::text(Kind kind) {
    if (kind == Kind::nameTooLong)
        return "Path has a name that is too long: the system allows at most " + std::to_string(kMaxNameBytes) +
               " bytes per name";
    return "Path is too long: the system allows at most " + std::to_string(kMaxPathBytes) + " bytes";
}

std::optional<PathLimitError::Kind> pathLimitProblem(std::string_view path) {
    if (path.size() > kMaxPathBytes) return PathLimitError::Kind::tooLong;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end - at > kMaxNameBytes) return PathLimitError::Kind::nameTooLong;
        at = end + 1;
    }
    return std::nullopt;
}

// One pass over the components, the resolved prefix kept as one growing text, so the cost is
// linear in the path (every existing component costs one lstat). The path is first held to what
// the system can name at all: a longer one could not be opened anyway.
std::optional<fs::path> resolvePath(const fs::path& input) {
    // The system calls would stop at a NUL byte and so look at a different path than the one given.
    if (input.native().find('\0') != std::string::npos) return std::nullopt;
    std::string start = input.native();
    if (input.is_relative()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) return std::nullopt;
        start = cwd.native() + "/" + start;
    }
    if (pathLimitProblem(start)) return std::nullopt;
    std::deque<std::string> targets;  // link targets whose components are still pending
    std::vector<std::string_view> pending;
    pushFront(pending, start);
    std::string current = "/";
    // From this length on, `current` names something that does not exist (or lies below a file),
    // so neither does anything below it: no need to ask the system again until ".." climbs out.
    std::size_t missingFrom = std::string::npos;
    int hops = 0;
    while (!pending.empty()) {
        const std::string_view comp = pending.back();
        pending.pop_back();
        if (comp == ".") continue;
        if (comp == "..") {
            // `current` never holds a symlink, so its lexical parent is its real parent.
            popLast(current);
            if (current.size() < missingFrom) missingFrom = std::string::npos;
            continue;
        }
        const std::size_t before = current.size();
        if (current.size() > 1) current += '/';
        current += comp;
        if (current.size() > kMaxPathBytes) return std::nullopt;
        if (missingFrom != std::string::npos) continue;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            // Does not exist (yet): taken as written, as is everything below it.
            if (errno == ENOENT || errno == ENOTDIR) missingFrom = current.size();
            continue;
        }
        if (!S_ISLNK(st.st_mode)) continue;
        if (++hops > kMaxLinkHops) return std::nullopt;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        current.resize(before);
        if (!target.empty() && target.front() == '/') current = "/";
        targets.push_back(std::move(target));
        pushFront(pending, targets.back());
    }
    return fs::path(std::move(current));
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
