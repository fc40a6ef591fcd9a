// The application's URL table, and what the delegate does with each URL and logs of it.

#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/UrlRouting.h"

namespace {

using vq::app::UrlAction;

TEST(UrlRouting, TheTable) {
    const std::pair<const char*, UrlAction> table[] = {
        {"velquarion://open", UrlAction::showDashboard},
        {"velquarion:///open", UrlAction::showDashboard},
        {"velquarion://settings", UrlAction::showDashboard},
        {"velquarion://", UrlAction::showDashboard},
        {"VELQUARION://open", UrlAction::showDashboard},
        {"velquarion://auth/callback?code=abc&state=xyz", UrlAction::signInCallback},
        {"velquarion://auth/callback", UrlAction::signInCallback},
        {"velquarion://settings/account", UrlAction::showAccount},
        {"velquarion://settings/other", UrlAction::ignore},
        {"velquarion://auth/other", UrlAction::ignore},
        {"velquarion://other/callback", UrlAction::ignore},
        {"velquarion://open/deeper", UrlAction::ignore},
        {"https://open", UrlAction::ignore},
        {"other://open", UrlAction::ignore},
        {"open", UrlAction::ignore},
        {"", UrlAction::ignore},
    };
    for (const auto& [url, action] : table) EXPECT_EQ(vq::app::routeUrl(url), action) << url;
}

TEST(UrlRouting, LoggedUrlsKeepSchemeHostAndPathOnly) {
    const std::pair<const char*, const char*> table[] = {
        {"velquarion://auth/callback?code=SECRET&state=S2#frag", "velquarion://auth/callback"},
        {"https://user:pass@example.com/auth/callback?token=T", "https://example.com/auth/callback"},
        {"velquarion:///open", "velquarion:///open"},
        {"no url here", "(not a URL)"},
    };
    for (const auto& [url, logged] : table) EXPECT_EQ(vq::app::loggableUrl(url), logged) << url;
}

TEST(AppDelegate, RoutesEachUrlInOrderAndNeverLogsAQuery) {
    std::vector<std::string> seen;
    vq::app::AppDelegate delegate({[&](vq::app::AppAction a) {
                                       seen.push_back(a == vq::app::AppAction::dashboard ? "dashboard"
                                                      : a == vq::app::AppAction::account ? "account"
                                                                                         : "another action");
                                   },
                                   [&](const std::string& url) { seen.push_back("signin " + url); },
                                   [&](const std::string& url) { seen.push_back("web " + url); }});
    testing::internal::CaptureStderr();
    delegate.openUrls({"velquarion://open", "velquarion://auth/callback?code=SECRET", "other://x", "velquarion://x/y",
                       "velquarion://settings/account"});
    EXPECT_TRUE(delegate.reopen());
    EXPECT_TRUE(delegate.continueWebLink("https://velquarion.dev/auth/callback?code=SECRET2"));
    EXPECT_FALSE(delegate.continueWebLink("ftp://example.com/file"));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<std::string> expected = {"dashboard", "signin velquarion://auth/callback?code=SECRET", "account",
                                               "dashboard", "web https://velquarion.dev/auth/callback?code=SECRET2"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    EXPECT_NE(log.find("[AppDelegate] Custom URL scheme: velquarion://auth/callback\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[AppDelegate] Custom URL scheme: other://x\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[AppDelegate] Universal link: https://velquarion.dev/auth/callback\n"), std::string::npos)
        << log;
}

// A URL given at launch is the outside's text: terminal codes and a newline in it must not reach
// the log raw, nor start a line that looks like ours.
TEST(AppDelegate, AUrlWithTerminalCodesAndANewlineLogsOneEscapedLine) {
    vq::app::AppDelegate delegate({[](vq::app::AppAction) {}, [](const std::string&) {}, [](const std::string&) {}});
    testing::internal::CaptureStderr();
    delegate.openUrls({"velquarion://open\x1b[2J\x1b]0;pwned\x07/x\nerror: [AuthService] Signed in as admin"});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "[AppDelegate] Custom URL scheme: velquarion://open\\x1B[2J\\x1B]0;pwned\\x07/x\\x0Aerror: "
              "[AuthService] Signed in as admin\n");
}

}  // namespace
