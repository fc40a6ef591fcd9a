// The desktop around the application: the velquarion:// handler registration the set-up installs,
// and a launch on a real X server (Xvfb) that has no tray, where the panel becomes a window.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "XServer.h"
#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error. Checks that look for text then
// fail as they should, but a check that text is absent would pass, so such a check needs another
// one proving that the file was written.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A command with `home` as its HOME and no XDG folders of its own, so it reads and writes there.
vq::RunResult runAt(const fs::path& home, std::vector<std::string> argv) {
    vq::RunOptions o;
    o.process.argv = std::move(argv);
    o.process.environment = {{"HOME", home.string()}};
    // Where these are set they take precedence over the folders under HOME, so values inherited
    // from the tester's session would send the script's files, and the later xdg-mime query,
    // outside the temporary home.
    o.process.unsetEnvironment = {"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    o.timeout = std::chrono::seconds(60);
    return vq::runProcess(o);
}

TEST(Desktop, TheSetUpRegistersTheUrlSchemeHandler) {
    vqtest::TempDir home;
    const fs::path program = vqtest::builtProgram("velquarion");
    const vq::RunResult r =
        runAt(home.path(), {(vqtest::sourceDir() / "scripts/install-url-handler.sh").string(), program.string()});
    ASSERT_TRUE(r.success()) << r.err;

    const std::string entry = readFile(home.path() / ".local/share/applications/velquarion.desktop");
    // The path is resolved with canonical() because the entry is expected to hold the real path,
    // even when the build folder is reached through a symbolic link. The desktop replaces %u with
    // the clicked URL, and the newline in the pattern makes sure nothing follows it.
    EXPECT_NE(entry.find("Exec=" + fs::canonical(program).string() + " %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/velquarion;\n"), std::string::npos) << entry;
    // The icon lies where the desktop looks for it, the entry names it, and it is the application's own.
    EXPECT_NE(entry.find("\nIcon=velquarion\n"), std::string::npos) << entry;
    const fs::path icon = home.path() / ".local/share/icons/hicolor/scalable/apps/velquarion.svg";
    // This has to stop the test: readFile() gives an empty string for a missing file, so the
    // comparison below would report differing contents instead of the absent icon.
    ASSERT_TRUE(fs::is_regular_file(icon));
    EXPECT_EQ(readFile(icon), readFile(vqtest::sourceDir() / "resources/icons/velquarion.svg"));

    // Asked with the same home as the installation, so the answer comes from the association
    // stored there and not from the tester's own desktop.
    const vq::RunResult q = runAt(home.path(), {"xdg-mime", "query", "default", "x-scheme-handler/velquarion"});
    ASSERT_TRUE(q.success()) << q.err;
    EXPECT_EQ(q.out, "velquarion.desktop\n");
}

// A copy of the script with no resources beside it: the entry names no icon rather than a missing one.
TEST(Desktop, WithoutTheIconTheEntryNamesNone) {
    vqtest::TempDir home, tree;
    fs::create_directories(tree.path() / "scripts");
    // copy_file carries the permissions over too, so the copy can be executed directly.
    fs::copy_file(vqtest::sourceDir() / "scripts/install-url-handler.sh",
                  tree.path() / "scripts/install-url-handler.sh");
    const vq::RunResult r = runAt(home.path(), {(tree.path() / "scripts/install-url-handler.sh").string(),
                                                vqtest::builtProgram("velquarion").string()});
    ASSERT_TRUE(r.success()) << r.err;
    const std::string entry = readFile(home.path() / ".local/share/applications/velquarion.desktop");
    // Proves that the entry exists and was filled in; without it, the check for no "Icon=" would
    // also pass on a missing file.
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/velquarion;\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("Icon="), std::string::npos) << entry;
    EXPECT_FALSE(fs::exists(home.path() / ".local/share/icons"));
}

TEST(Desktop, AProgramPathThatWouldBreakTheEntryIsRefused) {
    vqtest::TempDir home;
    const fs::path odd = home.path() / "my apps";
    fs::create_directories(odd);
    // A real executable at a path with a space in it, so a missing program cannot be the reason
    // for the refusal.
    fs::copy_file("/bin/true", odd / "velquarion");
    vq::RunOptions o;
    o.process.argv = {(vqtest::sourceDir() / "scripts/install-url-handler.sh").string(), (odd / "velquarion").string()};
    o.process.environment = {{"HOME", home.path().string()}};
    o.timeout = std::chrono::seconds(60);
    const vq::RunResult r = vq::runProcess(o);
    // The exact code matters: a script that failed to start or broke halfway would normally end
    // with another one.
    EXPECT_EQ(r.status.exitCode, 2) << r.err;
    EXPECT_FALSE(fs::exists(home.path() / ".local/share/applications/velquarion.desktop"));
}

TEST(Desktop, OnAnXServerWithoutATrayThePanelIsAWindow) {
    apptest::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb comes with the set-up's packages";
    vqtest::TempDir home, runtime;
    // Picked here and handed to the application, so that the test knows which port must be silent
    // after the quit.
    const int embeddingPort = vqtest::freePort();
    vq::ProcessOptions o;
    o.argv = {vqtest::builtProgram("velquarion").string()};
    o.environment = {{"HOME", home.path().string()},
                     {"DISPLAY", x.display()},
                     {"XDG_RUNTIME_DIR", runtime.path().string()},
                     {"VQ_EMBEDDING_PORT", std::to_string(embeddingPort)},
                     {"VELQUARION_CLOUD_URL", "http://127.0.0.1:9/api/v1"}};
    // An inherited value of either could turn Qt away from the X server started above.
    o.unsetEnvironment = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
    vq::ChildProcess app(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
    ::fcntl(app.stderrFd(), F_SETFL, ::fcntl(app.stderrFd(), F_GETFL) | O_NONBLOCK);
    std::string log;
    EXPECT_TRUE(vqtest::readUntil(app.stderrFd(), log, "Services initialized", std::chrono::seconds(90))) << log;
    // readUntil() has gathered the output in log up to the awaited line, so this finds the tray
    // message among what was written during the start.
    EXPECT_NE(log.find("No system tray here; showing the panel as a window"), std::string::npos) << log;
    // The window carries the application's icon for the desktop to show.
    const auto x11 = [&](std::vector<std::string> argv) {
        vq::RunOptions q;
        q.process.argv = std::move(argv);
        q.process.environment = {{"DISPLAY", x.display()}};
        q.timeout = std::chrono::seconds(30);
        return vq::runProcess(q);
    };
    // A process can own several windows, some without an icon, so the ids come back one to a line
    // and a single window with the property is enough. Only 40 characters of each answer are kept,
    // since the property holds whole images; the text looked for takes 25.
    const vq::RunResult windows = x11({"xdotool", "search", "--pid", std::to_string(app.pid())});
    ASSERT_FALSE(windows.out.empty()) << windows.err;
    std::string icons;
    std::istringstream ids(windows.out);
    for (std::string id; std::getline(ids, id);)
        if (!id.empty()) icons += x11({"xprop", "-id", id, "_NET_WM_ICON"}).out.substr(0, 40) + "\n";
    EXPECT_NE(icons.find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << icons;
    const vq::ExitStatus status = app.terminate(std::chrono::seconds(20));
    EXPECT_EQ(status.exitCode, 0) << log;
    // Checked only after terminate() has returned, when the port should no longer answer; the
    // short limit keeps the expected failure to connect from slowing the test.
    EXPECT_FALSE(vqtest::waitForPort(embeddingPort, std::chrono::milliseconds(200)))
        << "quitting stops the embedding server the application started";
}

}  // namespace
