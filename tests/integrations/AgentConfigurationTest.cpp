// The configuration texts the integration guide shows, pinned by goldens (VQ_WRITE_GOLDEN=1
// rewrites them for review) for no project, one and three, with names that JSON and a shell
// comment must survive; and the agents' configuration files.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"
#include "integrations/AgentConfiguration.h"
#include "integrations/BridgeInstaller.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace vq;
using namespace vq::integrations;

// The path is plain text here: the generators copy it into the command they print, and no test in
// this file runs it. It is part of the mcp goldens, so changing it means rewriting them.
const std::string kBridge = "/home/ada/.local/bin/velquarion-mcp";

vq::Project named(const std::string& name, int port) { return vq::Project::create(name, "/srv/" + name, port); }

// Gives the first `count` of three fixed projects. Each name carries a hazard: quotes and a
// backslash that JSON must escape, a newline that could end a shell comment early, and letters
// outside ASCII. The goldens hold these names and ports.
std::vector<vq::Project> projectsOf(int count) {
    std::vector<vq::Project> all = {named("Billing \"core\" \\ api", 3382), named("web\napp", 3391),
                                    named("Zürich-Ümlaut", 4100)};
    // resize needs a fill value for growth, though counts up to three just cut the list. A larger
    // count would add projects with an empty name and port 0.
    all.resize(static_cast<std::size_t>(count), named("", 0));
    return all;
}

// Compares `text` byte for byte with the named golden. The ASSERT leaves this helper alone, so
// after a missing golden the calling test still goes on to its other checks.
void expectGolden(const std::string& name, const std::string& text) {
    const fs::path file = vqtest::sourceDir() / "tests/integrations/golden" / name;
    // The variable's presence is what counts, so even an empty value switches to writing. In that
    // mode nothing is compared, and the run says nothing about whether the texts changed.
    if (std::getenv("VQ_WRITE_GOLDEN")) {
        std::ofstream(file, std::ios::binary) << text;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden " << file;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << name;
}

class ConfigurationGolden : public testing::TestWithParam<int> {};

TEST_P(ConfigurationGolden, MatchesItsGoldenAndParsesAsJson) {
    const int count = GetParam();
    const auto projects = projectsOf(count);
    const std::string mcp = mcpConfigurationText(kBridge, projects);
    expectGolden("mcp-" + std::to_string(count) + ".json", mcp);
    expectGolden("http-" + std::to_string(count) + ".txt", httpExamplesText(projects));

    const auto parsed = nlohmann::json::parse(mcp);  // throws (and fails) on anything not JSON
    const auto& servers = parsed.at("mcpServers");
    // With no projects the text still names one server, so that the guide has something to show:
    // "velquarion" on port 3333, checked below.
    ASSERT_EQ(servers.size(), count == 0 ? 1u : projects.size());
    for (const auto& p : projects) {
        // The plain name serves as the key because the three names differ; equal names would get a
        // suffix. The ASSERT must come first, since operator[] on a const JSON object may not be
        // given a missing key.
        ASSERT_TRUE(servers.contains(p.name)) << p.name;
        EXPECT_EQ(servers[p.name]["command"], kBridge);
        // The port is a string, "3382" and not 3382, because args are command line words.
        EXPECT_EQ(servers[p.name]["args"], nlohmann::json::array({"--port", std::to_string(p.port)}));
    }
    if (count == 0) {
        EXPECT_EQ(servers["velquarion"]["args"][1], "3333");
    }
    EXPECT_NE(mcp.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Projects, ConfigurationGolden, testing::Values(0, 1, 3));

// The byte \xe9 alone is not valid UTF-8, which JSON text must be, so it comes back as U+FFFD. The
// control character and the tab are valid once escaped, and survive the round trip unchanged.
TEST(McpConfiguration, ANameThatIsNotUtf8StillGivesJson) {
    const std::string text = mcpConfigurationText(kBridge, {named("caf\xe9 \x01 tab\t", 3500)});
    const auto parsed = nlohmann::json::parse(text);
    ASSERT_EQ(parsed["mcpServers"].size(), 1u);
    EXPECT_EQ(parsed["mcpServers"].begin().key(), "caf\uFFFD \x01 tab\t");
}

// Two folders called "app" (and one the user called "app (2)"): each project keeps its own key, so
// a JSON reader, which keeps one of two equal keys, loses none of them.
TEST(McpConfiguration, ProjectsOfTheSameNameGetKeysOfTheirOwn) {
    // A name some project really has is reserved wherever it stands in the list. For "app", "app",
    // "app (2)" the second project cannot take "app (2)", which belongs to the third, so it moves
    // on to "app (3)". The first holder of a name keeps it bare.
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> keys;
    } table[] = {
        {{"app", "web"}, {"app", "web"}},
        {{"app", "app"}, {"app", "app (2)"}},
        {{"app", "app", "app"}, {"app", "app (2)", "app (3)"}},
        {{"app", "app", "app (2)"}, {"app", "app (3)", "app (2)"}},
        {{"app (2)", "app", "app"}, {"app (2)", "app", "app (3)"}},
        {{"", ""}, {"", " (2)"}},
    };
    for (const auto& c : table) {
        std::vector<vq::Project> projects;
        // Ports count up from 3400 by position, so projects that share a name and folder can still
        // be told apart by port.
        for (const auto& n : c.names) projects.push_back(named(n, 3400 + static_cast<int>(projects.size())));
        EXPECT_EQ(mcpServerNames(projects), c.keys);
        const auto servers = nlohmann::json::parse(mcpConfigurationText(kBridge, projects)).at("mcpServers");
        ASSERT_EQ(servers.size(), projects.size()) << "no project disappears";
        for (std::size_t i = 0; i < projects.size(); ++i) {
            // The port shows that the key leads to the right project, which a count of keys alone
            // would not.
            EXPECT_EQ(servers.at(c.keys[i])["args"][1], std::to_string(projects[i].port));
            EXPECT_EQ(mcpServerName(projects, projects[i]), c.keys[i]);
        }
    }
    // A project that is not in the list still gets a name, here its own since nothing competes
    // with it.
    EXPECT_EQ(mcpServerName({}, named("alone", 1)), "alone");
}

// Claude Code's command line takes a server name of letters, digits, "-" and "_" only ("Invalid
// name my app"): every project gets one it takes, still one per project.
TEST(ClaudeCodeCommand, EveryProjectGetsANameTheCommandLineTakes) {
    // Replacement goes by character, not by byte: the two-byte "ü" gives one underscore. A leading
    // "-" is replaced too, as it would read as an option, and an empty name becomes "velquarion".
    // Uniqueness is settled after replacement: "my app" and "my_app" both come to "my_app", so the
    // second gets "-2".
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> keys;
    } table[] = {
        {{"app", "web_2-x"}, {"app", "web_2-x"}},
        {{"my app", "it's", "Z\u00fcrich", "a.b/c"}, {"my_app", "it_s", "Z_rich", "a_b_c"}},
        {{"-rf", "", "\u65e5\u672c"}, {"_rf", "velquarion", "__"}},
        {{"app", "app", "app-2"}, {"app", "app-3", "app-2"}},
        {{"my app", "my_app", "my-app"}, {"my_app", "my_app-2", "my-app"}},
    };
    for (const auto& c : table) {
        std::vector<vq::Project> projects;
        for (const auto& n : c.names) projects.push_back(named(n, 3400 + static_cast<int>(projects.size())));
        EXPECT_EQ(claudeCodeServerNames(projects), c.keys);
        for (std::size_t i = 0; i < projects.size(); ++i)
            EXPECT_EQ(claudeCodeServerName(projects, projects[i]), c.keys[i]);
    }
    EXPECT_EQ(claudeCodeServerName({}, named("my app", 1)), "my_app");
}

// Each line is one command a POSIX shell hands to claude as exactly these words, whatever the
// bridge's path holds; the JSON is the server's own object.
TEST(ClaudeCodeCommand, EachLineReachesClaudeAsTheWordsItNames) {
    // Each of these characters means something to a shell: the apostrophe ends a single-quoted
    // string, and $HOME, backquotes and the backslash would be expanded if left in double quotes.
    const std::string bridge = "/home/o'neil/my \"tools\" $HOME `x` \\/velquarion-mcp";
    const std::string commands = claudeCodeAddCommands(bridge, {named("it's mine", 3401), named("web", 3402)});
    // One newline for two commands: it separates them, and none follows the last.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), '\n'), 1) << commands;
    EXPECT_EQ(claudeCodeAddCommands(bridge, {}), claudeCodeAddCommand("velquarion", bridge, 3333));
    // A "claude" of our own on the shell's path prints the words it was given, one per line.
    vqtest::TempDir bin;
    std::ofstream(bin.path() / "claude") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
    fs::permissions(bin.path() / "claude", fs::perms::owner_all);
    vq::RunOptions o;
    // Both commands go to one shell as a single script, just as a user would paste them.
    o.process.argv = {"/bin/sh", "-c", commands};
    o.process.environment = {{"PATH", bin.path().string() + ":/usr/bin:/bin"}};
    o.timeout = std::chrono::seconds(30);
    const vq::RunResult r = vq::runProcess(o);
    ASSERT_TRUE(r.success()) << r.err;
    std::vector<std::string> words;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) words.push_back(line);
    // Two commands of six words each: mcp, add-json, --scope, user, the name and the JSON. A
    // newline inside the JSON or a badly quoted space would change the count.
    ASSERT_EQ(words.size(), 12u) << r.out;
    // `first` is where a command's words begin: 0 for the first, 6 for the second, so their JSON
    // stands at 5 and 11.
    for (const auto& [first, name, port] : {std::tuple{0u, "it_s_mine", "3401"}, std::tuple{6u, "web", "3402"}}) {
        EXPECT_EQ(std::vector<std::string>(words.begin() + first, words.begin() + first + 5),
                  (std::vector<std::string>{"mcp", "add-json", "--scope", "user", name}));
        // Comparing parsed values leaves key order and spacing free. The inner braces give an
        // array, not an object, because their elements are strings and not pairs.
        EXPECT_EQ(nlohmann::json::parse(words[first + 5]),
                  (nlohmann::json{{"command", bridge}, {"args", {"--port", port}}}));
    }
}

// The command the texts name: the bridge beside the application until "Install MCP Bridge" puts
// the stable copy in place, then that copy.
TEST(McpConfiguration, TheBridgeIsTheInstalledOneOnceInstalledElseTheOneBesideTheApplication) {
    const fs::path beside = "/opt/velquarion/bin/velquarion-mcp";
    // The test needs a home without an installed bridge; one left there would make the first
    // expectation meaningless.
    ASSERT_FALSE(fs::exists(installedBridgePath()));
    EXPECT_EQ(bridgeCommand(beside), beside);
    fs::create_directories(installedBridgePath().parent_path());
    // A file made by ofstream has no execute permission, which is the state the next check needs.
    std::ofstream(installedBridgePath()) << "#!/bin/sh\n";
    EXPECT_EQ(bridgeCommand(beside), beside) << "a file that cannot run is not a bridge";
    fs::permissions(installedBridgePath(), fs::perms::owner_all);
    EXPECT_EQ(bridgeCommand(beside), installedBridgePath());
    // Removing the copy shows that the choice is made afresh on each call, and leaves the home as
    // the ASSERT above needs it if the test is repeated.
    fs::remove(installedBridgePath());
    EXPECT_EQ(bridgeCommand(beside), beside);
}

TEST(HttpExamples, ANewlineInANameStaysInsideItsCommentLine) {
    const std::string text = httpExamplesText(projectsOf(3));
    std::istringstream lines(text);
    // If the newline in "web\napp" got through, the rest of the name would start a line of its
    // own, outside the comment, and a shell would run it. The indented "  -" lines are the options
    // that continue a curl command.
    for (std::string line; std::getline(lines, line);) {
        const bool allowed =
            line.empty() || line.rfind("# ", 0) == 0 || line.rfind("curl ", 0) == 0 || line.rfind("  -", 0) == 0;
        EXPECT_TRUE(allowed) << "a line no example writes: " << line;
    }
    EXPECT_NE(text.find("# === web app (port 3391) ==="), std::string::npos);
    // Quotes and the backslash stay as they are: inside a shell comment they need no escaping.
    EXPECT_NE(text.find("# === Billing \"core\" \\ api (port 3382) ==="), std::string::npos);
}

TEST(HttpExamples, TheHttpApiShowsExamplesAndTheAgentsTheConfiguration) {
    const auto projects = projectsOf(1);
    EXPECT_EQ(configurationText(IntegrationTool::httpAPI, kBridge, projects), httpExamplesText(projects));
    for (IntegrationTool t : {IntegrationTool::claudeCode, IntegrationTool::cursor, IntegrationTool::claudeDesktop,
                              IntegrationTool::windsurf})
        EXPECT_EQ(configurationText(t, kBridge, projects), mcpConfigurationText(kBridge, projects));
}

TEST(AgentConfigFiles, ClaudeDesktopsFileFollowsXdgConfigHome) {
    ::unsetenv("XDG_CONFIG_HOME");
    // configPath gives the text to show, with the home folder shortened to "~"; configurationFile
    // gives the full path to open.
    EXPECT_EQ(configPath(IntegrationTool::claudeDesktop), "~/.config/Claude/claude_desktop_config.json");
    EXPECT_EQ(configurationFile(IntegrationTool::claudeDesktop),
              homeDirectory() / ".config/Claude/claude_desktop_config.json");
    ::setenv("XDG_CONFIG_HOME", "/etc/xdg-elsewhere", 1);
    EXPECT_EQ(configPath(IntegrationTool::claudeDesktop), "/etc/xdg-elsewhere/Claude/claude_desktop_config.json");
    ::setenv("XDG_CONFIG_HOME", (homeDirectory() / "conf").c_str(), 1);
    // The shortening depends on where the folder lies, not on how it was chosen: a configured
    // folder under the home gets "~", while /etc/xdg-elsewhere above stays whole.
    EXPECT_EQ(configPath(IntegrationTool::claudeDesktop), "~/conf/Claude/claude_desktop_config.json");
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    // The XDG rules call for absolute paths, so a relative value counts as unset.
    EXPECT_EQ(configPath(IntegrationTool::claudeDesktop), "~/.config/Claude/claude_desktop_config.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(configPath(IntegrationTool::cursor), "~/.cursor/mcp.json");
    EXPECT_EQ(configurationFile(IntegrationTool::cursor), homeDirectory() / ".cursor/mcp.json");
    // The HTTP API has no agent and so no file; callers get an empty path.
    EXPECT_TRUE(configurationFile(IntegrationTool::httpAPI).empty());
}

TEST(AgentConfigFiles, AMissingFileIsMadeWithAnEmptyObjectAndAnExistingOneIsNeverChanged) {
    vqtest::TempDir dir;
    const fs::path file = dir.path() / "deep/er/mcp.json";
    // Neither "deep" nor "er" exists yet, so the call has to make the parent folders as well.
    ASSERT_TRUE(ensureConfigurationFile(file));
    EXPECT_EQ(vqtest::readFile(file), "{}");
    // Stands in for a user's own settings, which the second call must leave byte for byte.
    std::ofstream(file) << R"({"mcpServers": {"mine": {}}})";
    ASSERT_TRUE(ensureConfigurationFile(file));
    EXPECT_EQ(vqtest::readFile(file), R"({"mcpServers": {"mine": {}}})");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
    // Folders cannot be made under /proc, even by root, so this fails on any Linux account. The
    // failure comes back as false, not as an exception.
    EXPECT_FALSE(ensureConfigurationFile("/proc/no/such/place/mcp.json"));
}

}  // namespace
