/*
 * Splits a URL into scheme, host and path and decides from these what the application does with
 * it. routeUrl and loggableUrl both work on splitUrl's result, which has already lost the query,
 * the fragment and the user info. Only the scheme is lower-cased; host and path are compared as
 * written.
 */
#include "app/UrlRouting.h"

#include <algorithm>
#include <cctype>

namespace vq::app {

std::optional<UrlParts> splitUrl(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string scheme = url.substr(0, colon);
    const bool valid =
        std::isalpha(static_cast<unsigned char>(scheme[0])) && std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!valid) return std::nullopt;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    UrlParts parts{std::move(scheme), {}, {}};
    std::string rest = url.substr(colon + 1);
    // Cut before the host is looked for, so a slash or an @ in the query cannot be taken for part
    // of it.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.rfind("//", 0) == 0) {
        const auto slash = rest.find('/', 2);
        // For "//auth/callback" slash is 6, so the host is the 4 characters "auth" and the path is
        // "/callback".
        std::string authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        // user:password@host: only the host is kept.
        if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
        parts.host = authority;
        parts.path = slash == std::string::npos ? std::string() : rest.substr(slash);
    } else {
        parts.path = rest;
    }
    return parts;
}

std::string loggableUrl(const std::string& url) {
    const auto parts = splitUrl(url);
    if (!parts) return "(not a URL)";
    return parts->scheme + "://" + parts->host + parts->path;
}

UrlAction routeUrl(const std::string& url) {
    const auto parts = splitUrl(url);
    if (!parts || parts->scheme != kUrlScheme) return UrlAction::ignore;
    if (parts->path.empty() || parts->path == "/open") return UrlAction::showDashboard;
    if (parts->host == "auth" && parts->path == "/callback") return UrlAction::signInCallback;
    if (parts->host == "settings" && parts->path == "/account") return UrlAction::showAccount;
    return UrlAction::ignore;
}

}  // namespace vq::app
