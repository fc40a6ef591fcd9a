#include "net/LoopbackGuard.h"

#include <array>

namespace vq::net {

bool isLoopbackHost(std::string_view host) {
    static constexpr std::array<std::string_view, 3> names{"localhost", "127.0.0.1", "[::1]"};
    for (std::string_view name : names) {
        if (host.size() < name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = host[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == name[i];
        }
        if (!same) continue;
        std::string_view rest = host.substr(name.size());
        if (rest.empty()) return true;
        if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) continue;
        rest.remove_prefix(1);
        bool digits = true;
        for (char c : rest) digits = digits && c >= '0' && c <= '9';
        if (digits) return true;
    }
    return false;
}

bool isCrossSiteRequest(const HttpRequest& request) {
    if (request.header("Origin")) return true;
    const std::string* host = request.header("Host");
    return host && !isLoopbackHost(*host);
}

}  // namespace vq::net
