// The real application on an X server against a real velquarion-cloud, driven from the keyboard
// as a user would: an account registered at the sign-in gate, the account pane opened by its link,
// another device's session revoked from the sessions sheet (the cloud refuses it afterwards), then
// signing out, which ends the session on the server and brings the gate back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "AppDriving.h"
#include "XServer.h"
#include "core/http/HttpClient.h"
#include "core/system/Process.h"
#include "support/Programs.h"
#include "support/TestSupport.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

vq::HttpResponse call(const std::string& base, const std::string& method, const std::string& path,
                      const json& body = nullptr, const std::string& token = "") {
    vq::HttpRequest r;
    r.method = method;
    r.url = base + path;
    if (!body.is_null()) {
        r.body = body.dump();
        r.headers.emplace_back("Content-Type", "application/json");
    }
    if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
    return vq::HttpClient().send(r);
}

TEST(AccountEndToEnd, RegisterRevokeAnotherSessionAndSignOut) {
    apptest::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb comes with the set-up's packages";
    ASSERT_TRUE(vq::findExecutable("xdotool")) << "xdotool comes with the set-up's packages";
    vqtest::TempDir cloudData;
    int cloudPort = 0;
    const auto cloud = vqtest::startOnFreePort(cloudPort, [&](int port) {
        return std::vector<std::string>{vqtest::builtProgram("velquarion-cloud").string(),
                                        "--port",
                                        std::to_string(port),
                                        "--data",
                                        (cloudData.path() / "cloud").string(),
                                        "--log-disable"};
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(cloudPort) + "/api/v1";

    apptest::AppLaunch launch(x.display(), base);
    vq::ProcessOptions& o = launch.options;
    vq::ChildProcess app(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
    ::fcntl(app.stderrFd(), F_SETFL, ::fcntl(app.stderrFd(), F_GETFL) | O_NONBLOCK);
    std::string log;
    ASSERT_TRUE(vqtest::readUntil(app.stderrFd(), log, "Services initialized", 90s)) << log;

    // The gate: "Create Account" (past the password and the disabled "Sign In"), then the
    // registration page, whose e-mail field takes the keyboard.
    ASSERT_TRUE(apptest::registerAtGate(x.display(), "mae@example.com", "correct horse battery"));
    ASSERT_TRUE(vqtest::readUntil(app.stderrFd(), log, "Registered new user: mae@example.com", 60s)) << log;
    EXPECT_EQ(log.find("correct horse battery"), std::string::npos) << "the password is never logged";

    // Another device of the same account.
    const auto other = call(base, "POST", "/auth/login",
                            {{"email", "mae@example.com"},
                             {"password", "correct horse battery"},
                             {"deviceName", "build-runner"},
                             {"deviceId", "build-runner-id"}});
    ASSERT_EQ(other.status, 200) << other.body;
    const std::string otherToken = json::parse(other.body).at("accessToken").get<std::string>();

    // The account pane through its link, forwarded by a second launch to the running one.
    vq::ProcessOptions link = o;
    link.argv = {vqtest::builtProgram("velquarion").string(), "velquarion://settings/account"};
    vq::ChildProcess second(link, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Null});
    EXPECT_TRUE(second.wait().success());
    ASSERT_TRUE(apptest::xdotool(
        x.display(), {"search", "--sync", "--onlyvisible", "--name", "^Account$", "windowfocus", "--sync"}));
    // "Manage Sessions" is the pane's first control; the loaded sheet puts the keyboard on "Done",
    // then comes the other device's "Revoke" (this machine's session has none).
    ASSERT_TRUE(apptest::xdotool(x.display(), {"key", "Tab", "space"}));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(apptest::xdotool(x.display(), {"key", "Tab", "space"}));
    ASSERT_TRUE(vqtest::readUntil(app.stderrFd(), log, "Session revoked: ", 30s)) << log;
    EXPECT_EQ(call(base, "GET", "/auth/me", nullptr, otherToken).status, 401) << "the revoked device is signed out";

    // Escape closes the sheet; "Sign Out" follows "Manage Sessions".
    ASSERT_TRUE(apptest::xdotool(x.display(), {"key", "Escape"}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(apptest::xdotool(x.display(), {"key", "Tab", "space"}));
    ASSERT_TRUE(vqtest::readUntil(app.stderrFd(), log, "Logged out", 30s)) << log;

    // The application's session is over on the server too: only a new sign-in's session is listed.
    const auto fresh = call(base, "POST", "/auth/login",
                            {{"email", "mae@example.com"},
                             {"password", "correct horse battery"},
                             {"deviceName", "check"},
                             {"deviceId", "check-id"}});
    ASSERT_EQ(fresh.status, 200);
    const auto sessions =
        call(base, "GET", "/auth/sessions", nullptr, json::parse(fresh.body).at("accessToken").get<std::string>());
    ASSERT_EQ(sessions.status, 200);
    EXPECT_EQ(json::parse(sessions.body).size(), 1u) << sessions.body;

    // The gate is back, and signing in there works again.
    ASSERT_TRUE(apptest::signInAtGate(x.display(), "mae@example.com", "correct horse battery"));
    ASSERT_TRUE(vqtest::readUntil(app.stderrFd(), log, "Logged in: mae@example.com", 60s)) << log;
    EXPECT_EQ(log.find("correct horse battery"), std::string::npos) << "the password is never logged";

    const vq::ExitStatus status = app.terminate(std::chrono::seconds(20));
    EXPECT_EQ(status.exitCode, 0) << log;
}

}  // namespace
