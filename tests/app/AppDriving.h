#pragma once
// Driving the real application on an X server of a test's own as a user would: keys and mouse
// clicks through xdotool, and the sign-in gate's two ways in. Calls block until xdotool is done;
// any thread may call them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace apptest {

// How the real application is launched on the test's X server: a runtime folder and a missing
// session bus of its own (no Secret Service, so the session lives in memory), its embedding server
// on a free port and the cloud at CLOUDURL. The test adds arguments and variables as it needs.
class AppLaunch {
public:
    AppLaunch(const std::string& display, const std::string& cloudUrl) {
        options.argv = {vqtest::builtProgram("velquarion").string()};
        options.environment = {{"DISPLAY", display},
                               {"XDG_RUNTIME_DIR", runtime_.path().string()},
                               {"VQ_EMBEDDING_PORT", std::to_string(vqtest::freePort())},
                               {"VELQUARION_CLOUD_URL", cloudUrl},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (noBus_.path() / "bus").string()}};
        options.unsetEnvironment = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
    }

private:
    vqtest::TempDir runtime_, noBus_;

public:
    vq::ProcessOptions options;
};

// Runs xdotool with ARGS against DISPLAY; `out`, when given, receives what it printed.
inline testing::AssertionResult xdotool(const std::string& display, std::vector<std::string> args,
                                        std::string* out = nullptr) {
    vq::RunOptions o;
    o.process.argv = {"xdotool"};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    o.process.environment = {{"DISPLAY", display}};
    o.timeout = std::chrono::seconds(60);
    const vq::RunResult r = vq::runProcess(o);
    if (out) *out = r.out;
    if (r.success()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "xdotool " << (args.empty() ? "" : args.front()) << " failed: " << r.err;
}

// Gives the keyboard to the visible window titled exactly TITLE, waiting for it to appear.
inline testing::AssertionResult focusWindow(const std::string& display, const std::string& title) {
    return xdotool(display,
                   {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowfocus", "--sync"});
}

// The gate's "Create Account" (past the password field and the disabled "Sign In"), then the
// registration page, whose e-mail field takes the keyboard: the address and the password twice.
inline testing::AssertionResult registerAtGate(const std::string& display, const std::string& email,
                                               const std::string& password) {
    if (auto r = focusWindow(display, "Velquarion"); !r) return r;
    if (auto r = xdotool(display, {"key", "Tab", "Tab", "space"}); !r) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const std::vector<std::string>& step :
         std::vector<std::vector<std::string>>{{"type", "--delay", "20", email},
                                               {"key", "Tab"},
                                               {"type", "--delay", "20", password},
                                               {"key", "Tab"},
                                               {"type", "--delay", "20", password},
                                               {"key", "Tab", "space"}})
        if (auto r = xdotool(display, step); !r) return r;
    return testing::AssertionSuccess();
}

// The gate's e-mail field has the keyboard; Tab reaches the password, then "Sign In".
inline testing::AssertionResult signInAtGate(const std::string& display, const std::string& email,
                                             const std::string& password) {
    if (auto r = focusWindow(display, "Velquarion"); !r) return r;
    for (const std::vector<std::string>& step :
         std::vector<std::vector<std::string>>{{"type", "--delay", "20", email},
                                               {"key", "Tab"},
                                               {"type", "--delay", "20", password},
                                               {"key", "Tab", "space"}})
        if (auto r = xdotool(display, step); !r) return r;
    return testing::AssertionSuccess();
}

}  // namespace apptest
