#pragma once
// Driving the real application on a test's X server as a user would: xdotool for the keyboard and
// the mouse, and a new account created at the sign-in gate. Called from the test's own thread only.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/system/Process.h"

namespace apptest {

// xdotool against the display; `out` receives what it printed (window ids, geometry).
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
    return testing::AssertionFailure() << "xdotool failed: " << r.err;
}

// The gate's e-mail field has the keyboard; Tab goes to the password and past the disabled
// "Sign In" to "Create Account", whose page takes the address and the password twice. The caller
// waits for the application's "Registered new user" line.
inline testing::AssertionResult registerAtGate(const std::string& display, const std::string& email,
                                               const std::string& password) {
    if (auto r =
            xdotool(display, {"search", "--sync", "--onlyvisible", "--name", "^Velquarion$", "windowfocus", "--sync"});
        !r)
        return r;
    if (auto r = xdotool(display, {"key", "Tab", "Tab", "space"}); !r) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const std::vector<std::string>& step :
         std::vector<std::vector<std::string>>{{"type", "--delay", "20", email},
                                               {"key", "Tab"},
                                               {"type", "--delay", "20", password},
                                               {"key", "Tab"},
                                               {"type", "--delay", "20", password},
                                               {"key", "Tab", "space"}}) {
        if (auto r = xdotool(display, step); !r) return r;
    }
    return testing::AssertionSuccess();
}

}  // namespace apptest
