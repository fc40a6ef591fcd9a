/*
 * Incoming URLs and reopen requests become calls on the callbacks in targets_, each tested first,
 * so an unset one drops its request silently. Custom-scheme URLs are sorted by routeUrl; web links
 * are only checked for form.
 */
#include "app/AppDelegate.h"

#include "app/UrlRouting.h"
#include "base/Log.h"

namespace vq::app {

namespace {
constexpr std::string_view kDelegateLog = "AppDelegate";
}

void AppDelegate::openUrls(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        logInfo(kDelegateLog, "Custom URL scheme: " + loggableUrl(url));
        switch (routeUrl(url)) {
            case UrlAction::showDashboard:
                if (targets_.actions) targets_.actions(AppAction::dashboard);
                break;
            case UrlAction::signInCallback:
                // Gets the whole URL, whereas the log line above holds only what loggableUrl
                // returns.
                if (targets_.signInCallback) targets_.signInCallback(url);
                break;
            case UrlAction::showAccount:
                if (targets_.actions) targets_.actions(AppAction::account);
                break;
            case UrlAction::ignore:
                break;
        }
    }
}

bool AppDelegate::continueWebLink(const std::string& url) {
    const auto parts = splitUrl(url);
    // The null test must stay first, since the other operands dereference parts.
    if (!parts || (parts->scheme != "https" && parts->scheme != "http") || parts->host.empty()) return false;
    logInfo(kDelegateLog, "Universal link: " + loggableUrl(url));
    if (targets_.universalLink) targets_.universalLink(url);
    // True even with no callback set: it reports an acceptable link, not a handled one.
    return true;
}

bool AppDelegate::reopen() {
    if (targets_.actions) targets_.actions(AppAction::dashboard);
    return true;
}

}  // namespace vq::app
