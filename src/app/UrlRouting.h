#pragma once
// What the application does with a URL the system hands it: its own scheme "velquarion" opens the
// dashboard or completes a browser sign-in; anything else is ignored. Plain C++, any thread.

#include <optional>
#include <string>

namespace vq::app {

inline constexpr const char* kUrlScheme = "velquarion";

struct UrlParts {
    std::string scheme;  // lower-case
    std::string host;
    std::string path;
};

// Splits scheme://host/path?query#fragment; nullopt when the text has no scheme.
std::optional<UrlParts> splitUrl(const std::string& url);

// The URL as it may be logged: scheme, host and path only. A query can carry sign-in codes and
// tokens, and user info a password, so neither ever reaches a log.
std::string loggableUrl(const std::string& url);

enum class UrlAction { showDashboard, signInCallback, showAccount, ignore };

// velquarion://open, velquarion:///open and velquarion://<host> open the dashboard;
// velquarion://auth/callback completes a sign-in; velquarion://settings/account opens the account
// pane; everything else is ignored.
UrlAction routeUrl(const std::string& url);

}  // namespace vq::app
