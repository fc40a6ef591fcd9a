#pragma once
// Driving the real application on an X server of a test's own as a user would: keys and mouse
// clicks through xdotool, and the sign-in gate's two ways in. Calls block until xdotool is done;
// any thread may call them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/system/Process.h"
#include "support/Programs.h"
#include "support/TestSupport.h"

namespace apptest {

// How the real application is launched on the test's X server: a runtime folder and a missing
// session bus of its own (no Secret Service, so the session is kept in ~/.velquarion/secrets.json
// of the test's HOME), its embedding server on a free port and the cloud at CLOUDURL. The test adds
// arguments and variables as it needs.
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

// Processes whose environment holds `entry` (such as "HOME=/tmp/x"): everything a run started
// inherits it, whichever parent it ended up with.
inline std::set<int> processesWithEnvironment(const std::string& entry) {
    std::set<int> found;
    for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
        const std::string name = dir.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(dir.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(in, variable, '\0')) {
            if (variable == entry) {
                found.insert(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

// "PID: COMMAND LINE" of a process, for a failure's message.
inline std::string describe(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : cmdline)
        if (c == '\0') c = ' ';
    return std::to_string(pid) + ": " + cmdline;
}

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

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The geometry of the visible window with the X id ID.
inline std::optional<Geometry> windowGeometry(const std::string& display, const std::string& id) {
    std::string text;
    if (id.empty() || !xdotool(display, {"getwindowgeometry", "--shell", id}, &text)) return std::nullopt;
    Geometry g;
    std::smatch m;
    const auto field = [&](const char* name) {
        return std::regex_search(text, m, std::regex(std::string(name) + "=(\\d+)")) ? std::stoi(m[1]) : -1;
    };
    g.x = field("X"), g.y = field("Y"), g.width = field("WIDTH"), g.height = field("HEIGHT");
    return g;
}

// The application's visible window of the given size (the dashboard is 900 x 600): its X id and geometry.
inline std::optional<std::pair<std::string, Geometry>> windowOfSize(const std::string& display, int width, int height) {
    std::string ids;
    if (!xdotool(display, {"search", "--onlyvisible", "--class", "velquarion"}, &ids)) return std::nullopt;
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
        const auto g = windowGeometry(display, id);
        if (g && g->width == width && g->height == height) return std::make_pair(id, *g);
    }
    return std::nullopt;
}

// The visible window titled exactly TITLE: its X id and geometry.
inline std::optional<std::pair<std::string, Geometry>> windowTitled(const std::string& display,
                                                                    const std::string& title) {
    std::string ids;
    if (!xdotool(display, {"search", "--onlyvisible", "--name", "^" + title + "$"}, &ids)) return std::nullopt;
    const std::string id = ids.substr(0, ids.find('\n'));
    const auto g = windowGeometry(display, id);
    if (!g) return std::nullopt;
    return std::make_pair(id, *g);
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

// What the X clipboard of DISPLAY holds, as any other program on the display would paste it.
inline std::string clipboardText(const std::string& display) {
    vq::RunOptions o;
    o.process.argv = {vqtest::builtProgram("clipboard_text").string()};
    o.process.environment = {{"DISPLAY", display}};
    o.timeout = std::chrono::seconds(30);
    const vq::RunResult r = vq::runProcess(o);
    EXPECT_TRUE(r.success()) << "reading the clipboard failed: " << r.err;
    return r.out;
}

// An agent's plain question: the MCP SDK client starts the bridge as the configuration block
// CONFIG says (one server) and calls search_codebase with only the query, every other argument as
// the tool defaults it. Answers the tool's text (empty when the call failed).
inline std::string askAgent(const std::string& config, const std::string& query) {
    vq::RunOptions agent;
    agent.process.argv = {vq::findExecutable("node").value_or("node").string(),
                          (vqtest::sourceDir() / "tests/app/onboarding/mcp_search.mjs").string()};
    agent.process.environment = {{"VQ_NODE_MODULES", (vqtest::sourceDir() / "node_modules").string()},
                                 {"VQ_MCP_CONFIG", config},
                                 {"VQ_QUERY", query}};
    agent.timeout = std::chrono::seconds(120);
    const vq::RunResult answered = vq::runProcess(agent);
    EXPECT_TRUE(answered.success()) << answered.out << answered.err;
    return answered.out;
}

}  // namespace apptest
