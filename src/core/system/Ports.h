#pragma once
// Ports of the per-project tool servers: a fixed range, a probe of what is bindable now, and a
// stable port per folder so agent configurations naming it keep working across registrations.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq {

constexpr int kProjectPortFirst = 3333;
constexpr int kProjectPortLast = 3382;  // inclusive: 50 ports

// The first port from `start` to `end` (inclusive, 0 <= start <= end <= 65535), in increasing
// order, that is not in `excluding` and that a probe socket can bind on all interfaces right now
// (the socket is closed at once, so another process may still take the port before our server
// binds it). Probes with an IPv6 socket on "::"; where the system has no IPv6 sockets it probes
// with an IPv4 socket on 0.0.0.0 instead of counting every port as taken.
std::optional<int> findAvailablePort(int start, int end, const std::set<int>& excluding = {});

// A registered project's folder path and port, as derivePort needs them.
struct PathPort {
    std::string path;
    int port = 0;
};

// The port for a folder: the port of a project already registered with exactly this path
// (byte-for-byte); otherwise 3333 + djb2(path bytes) mod 50, stepping upward (3382 wraps to
// 3333) past ports of projects with other paths, enabled or not; after a full turn, the derived
// port itself. Pure: probes nothing. "" gives 3364.
int derivePort(std::string_view path, const std::vector<PathPort>& projects);

namespace detail {
// One probe of each family; true when the bind succeeded. `socketFailed` reports that no socket of
// that family could be created.
bool probeIPv6(int port, bool& socketFailed);
bool probeIPv4(int port, bool& socketFailed);
}  // namespace detail

}  // namespace vq
