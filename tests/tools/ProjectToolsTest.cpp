// Modes and configuration over a real settings file, onboarding and project-type detection, and
// the one entry point the routes call with a tool name and JSON arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "core/settings/AppSettings.h"
#include "core/text/Date.h"
#include "support/TestSupport.h"
#include "tools/Onboarding.h"
#include "tools/ProjectManagement.h"
#include "tools/ToolComponents.h"
#include "tools/ToolErrors.h"

using namespace vq;
namespace fs = std::filesystem;

namespace {

// Checks the tool layer from three sides: configuration read back from a saved settings file,
// project detection from marker files in temporary folders, and calls made by tool name with JSON
// arguments. The settings tests share state on disk, so this fixture deletes the settings folder
// under HOME before and after each one; HOME must be set and must not hold settings worth keeping.
// A test fills an AppSettings, saves it, then builds the object under test and compares its
// answers. The onboarding and entry point tests need no fixture and make their own folders.
struct Settings : testing::Test {
    vqtest::TempDir dir;
    void SetUp() override { fs::remove_all(fs::path(std::getenv("HOME")) / ".velquarion"); }
    void TearDown() override { fs::remove_all(fs::path(std::getenv("HOME")) / ".velquarion"); }
    Project add(AppSettings& s, const std::string& name, const std::string& path, int port) {
        Project p = Project::create(name, path, port);
        s.projects.push_back(p);
        return p;
    }
};

// Every project's component reports the first project's port and the same fixed tool names.
TEST_F(Settings, ConfigReportsTheFirstProjectsPortAndTheFixedTools) {
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    AppSettings s;
    add(s, "first", a, 3340);
    Project second = add(s, "second", b, 3333);
    // Set on the list element, since add() returns a copy, and set before save() so that the date
    // reaches the file.
    s.projects[1].lastIndexed = decodeISO8601Date("2025-01-31T09:05:00Z");
    s.save();

    MCPProjectManagement ownA(a);
    MCPProjectManagement ownB(b);
    // Folder c belongs to no saved project, yet its component must still report the first
    // project's port.
    MCPProjectManagement elsewhere((dir / "c").string());
    const auto configB = ownB.getCurrentConfig();
    // 3340 tells the cases apart: the second project's own port, 3333, is also the default used
    // when no projects exist.
    EXPECT_EQ(configB.settings.server_port, 3340);
    EXPECT_EQ(ownA.getCurrentConfig().settings.server_port, 3340);
    EXPECT_EQ(elsewhere.getCurrentConfig().settings.server_port, 3340);
    ASSERT_TRUE(configB.active_project.has_value());
    EXPECT_EQ(configB.active_project->name, "second");
    EXPECT_EQ(configB.active_project->last_indexed, "2025-01-31T09:05:00Z");
    EXPECT_FALSE(configB.available_projects[0].last_indexed.has_value());
    // The count and both end names pin the fixed list, so adding or removing a tool, or changing
    // the first or last one, means updating these lines.
    EXPECT_EQ(configB.available_tools.size(), 29u);
    EXPECT_EQ(configB.available_tools.front(), "search_codebase");
    EXPECT_EQ(configB.available_tools.back(), "manage_exclude_patterns");
    EXPECT_EQ(ownA.getCurrentConfig().available_tools, configB.available_tools);
    EXPECT_EQ(configB.active_modes, (std::vector<std::string>{"editing", "interactive"}));
}

TEST_F(Settings, NoProjectsGivesTheDefaultPort) {
    MCPProjectManagement m(dir.path().string());
    const auto c = m.getCurrentConfig();
    EXPECT_TRUE(c.available_projects.empty());
    EXPECT_FALSE(c.active_project.has_value());
    EXPECT_EQ(c.settings.server_port, 3333);
}

TEST_F(Settings, SwitchModes) {
    MCPProjectManagement m(dir.path().string());
    const std::string invalid =
        "No valid modes provided. Valid modes: editing, planning, interactive, one-shot, read-only";
    struct Case {
        std::vector<std::string> given;
        bool success;
        std::vector<std::string> modes;
        std::string message;
    };
    // The rows run in order on one object. The refusals come first, so they must leave the
    // starting modes, editing and interactive, in place. Names are case-sensitive ("Editing" is
    // refused), unknown names are dropped when at least one valid name remains, and duplicates are
    // kept.
    const std::vector<Case> cases{
        {{"Editing"}, false, {"editing", "interactive"}, invalid},
        {{}, false, {"editing", "interactive"}, invalid},
        {{"planning", "bogus", "planning"}, true, {"planning", "planning"}, "Switched to modes: planning, planning"},
        {{"read-only"}, true, {"read-only"}, "Switched to modes: read-only"},
    };
    for (const auto& c : cases) {
        const auto r = m.switchModes({c.given});
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.active_modes, c.modes);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST_F(Settings, ActivateProject) {
    const std::string a = (dir / "a").string();
    fs::create_directories(dir / "plain");
    AppSettings s;
    add(s, "first", a, 3340);
    add(s, a, (dir / "other").string(), 3341);  // its name equals the first one's path
    s.save();
    MCPProjectManagement m((dir / "z").string());
    auto r = m.activateProject({a});
    EXPECT_EQ(r.project_name, a);  // a name match wins over a path match
    // The path shows which entry was chosen: the first project lives at a, the second is only
    // named a.
    EXPECT_EQ(m.getCurrentConfig().active_project->path, (dir / "other").string());
    r = m.activateProject({"first"});
    EXPECT_EQ(r.message, "Activated project: first");
    // An existing folder that is not in the settings is accepted and named after its last path
    // component. With no saved entry to point at, the configuration then reports no active
    // project.
    r = m.activateProject({(dir / "plain").string()});
    EXPECT_EQ(r.project_name, "plain");
    EXPECT_EQ(r.message, "Activated new project directory: plain");
    EXPECT_FALSE(m.getCurrentConfig().active_project.has_value());
    // Text that is neither a project's name or path nor an existing folder must throw; ADD_FAILURE
    // catches a silent return.
    try {
        m.activateProject({"nowhere"});
        ADD_FAILURE();
    } catch (const MCPProjectError& e) {
        EXPECT_STREQ(e.what(), "Project not found: nowhere");
    }
}

// ---- onboarding ----

TEST(Onboarding, ProjectTypesAndTheirInstructions) {
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> type;
        std::vector<std::string> extra;
    };
    // Rows with two markers fix the precedence: Package.swift beats an Xcode project, package.json
    // beats tsconfig.json, and Makefile beats CMakeLists.txt. Only the entry's name counts, so a
    // folder called Makefile is enough, and so is a file with .xcodeproj in the middle of its
    // name. A tsconfig.json still adds typescript-patterns when the type is node.
    const std::vector<Case> cases{
        {{"Package.swift", "App.xcodeproj/x"}, "swift-package", {"swift-patterns"}},
        {{"App.xcworkspace/x", "App.xcodeproj/x"}, "xcode", {"swift-patterns"}},
        {{"tsconfig.json"}, "typescript", {"npm-scripts", "typescript-patterns"}},
        {{"tsconfig.json", "package.json"}, "node", {"npm-scripts", "typescript-patterns"}},
        {{"Gemfile"}, "ruby", {}},
        {{"Makefile/x", "CMakeLists.txt"}, "make", {}},
        {{"notes.xcodeproj.bak"}, "xcode", {"swift-patterns"}},
        {{"pyproject.toml"}, "python", {"python-patterns", "testing-setup"}},
        {{}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps one row's markers from deciding the next row's type.
        vqtest::TempDir dir;
        for (const auto& f : c.files) dir.write(f, "");
        const MCPOnboarding o(dir.path().string());
        const auto r = o.onboarding();
        EXPECT_EQ(r.project_type, c.type);
        // The comparison is order-sensitive: the four common names come first, then the extras for
        // the type.
        std::vector<std::string> memories{"project-architecture", "coding-conventions", "common-commands",
                                          "important-files"};
        memories.insert(memories.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(r.suggested_memories, memories);
    }
    const std::string plain = MCPOnboarding::onboardingInstructions(std::nullopt);
    // Equal positions mean Step 4 directly follows the introduction, with no project type section
    // between them.
    EXPECT_EQ(plain.find("save important project information:\n\n## Step 4: Document Your Findings"),
              plain.find("save important"));
    // Any edit that changes the length of this text, 790 bytes, must change the sum too.
    EXPECT_EQ(plain.size(), 445u + 345u);
    const std::string ruby = MCPOnboarding::onboardingInstructions("ruby");
    // A type without tips of its own still gets the heading, followed directly by Step 4.
    EXPECT_NE(ruby.find("information:\n\n## Project Type Detected: ruby\n\n## Step 4"), std::string::npos);
    const std::string go = MCPOnboarding::onboardingInstructions("go");
    EXPECT_NE(go.find("- Check for `internal/` and `pkg/` directories\n\n## Step 4"), std::string::npos);
    EXPECT_EQ(go.back(), '.');
}

TEST(Onboarding, CheckPerformed) {
    vqtest::TempDir dir;
    const MCPOnboarding o(dir.path().string());
    auto r = o.checkOnboardingPerformed();
    EXPECT_FALSE(r.performed);
    EXPECT_FALSE(r.onboarding_file.has_value());
    EXPECT_EQ(r.message, "Onboarding not performed. Call the onboarding tool to get started.");
    // An empty file is enough, and the same object must notice it, so the answer cannot be fixed
    // at construction.
    dir.write(".velquarion/project-onboarding.md", "");
    r = o.checkOnboardingPerformed();
    EXPECT_TRUE(r.performed);
    EXPECT_EQ(r.onboarding_file, ".velquarion/project-onboarding.md");
    EXPECT_EQ(r.project_path, dir.path().string());
}

TEST(Onboarding, NotesBehindALinkAreNotTheProjects) {
    // A cloned repository's `.velquarion` (or its notes file) as a link to notes kept elsewhere.
    vqtest::TempDir dir;
    const std::filesystem::path project = dir / "app";
    // The target really exists, so a false result below comes from the link and not from a missing
    // file.
    dir.write("elsewhere/project-onboarding.md", "notes of another folder");
    const MCPOnboarding o(project.string());
    std::filesystem::create_directories(project);
    std::filesystem::create_symlink(dir / "elsewhere", project / ".velquarion");
    EXPECT_FALSE(o.checkOnboardingPerformed().performed);
    // remove() deletes the link itself, not its target, which leaves the notes in place for the
    // second case: a real folder holding a linked file.
    std::filesystem::remove(project / ".velquarion");
    std::filesystem::create_directories(project / ".velquarion");
    std::filesystem::create_symlink(dir / "elsewhere/project-onboarding.md",
                                    project / ".velquarion/project-onboarding.md");
    EXPECT_FALSE(o.checkOnboardingPerformed().performed);
}

// ---- the entry point ----

TEST(ToolComponents, CallsByNameWithJsonArguments) {
    vqtest::TempDir dir;
    // With these two null, file, search, shell and configuration calls still work, while
    // rename_symbol and lsp_status are refused below.
    ToolComponents tools({dir.path().string(), nullptr, nullptr});
    auto r = tools.call("create_text_file", {{"relative_path", "a.txt"}, {"content", "one two"}});
    // Comparing the dumped text also checks key order, which is not alphabetical, so the result
    // must keep insertion order.
    EXPECT_EQ(r.dump(), R"({"success":true,"path":"a.txt","message":"File created: a.txt"})");
    // The pattern matches "two" and captures "w", so "one two" becomes "one w". This step and the
    // search after it rely on the file created above.
    r = tools.call("replace_content",
                   {{"relative_path", "a.txt"}, {"needle", "t(w)o"}, {"repl", "$1"}, {"mode", "regex"}});
    EXPECT_EQ(r["replacements_made"], 1);
    EXPECT_EQ(vqtest::readFile(dir / "a.txt"), "one w");
    r = tools.call("search_for_pattern", {{"substring_pattern", "one"}});
    EXPECT_EQ(r["total_matches"], 1);
    // An optional argument of the wrong type is ignored, whereas a required one counts as missing,
    // as the number given for substring_pattern shows below.
    r = tools.call("execute_shell_command", {{"command", "echo hi"}, {"max_answer_chars", "x"}});
    EXPECT_EQ(r["stdout"], "hi\n");
    r = tools.call("get_current_config", nlohmann::json::object());
    // The fixed names, whatever the project has: no index here, and still the symbol tools.
    const auto named = r["available_tools"].get<std::vector<std::string>>();
    EXPECT_EQ(named, MCPProjectManagement::availableTools());
    // Being listed and being callable are separate: rename_symbol is listed but refused below,
    // while search_for_pattern worked above without being listed.
    EXPECT_NE(std::find(named.begin(), named.end(), "rename_symbol"), named.end());
    EXPECT_EQ(std::find(named.begin(), named.end(), "search_for_pattern"), named.end());

    struct Refusal {
        std::string tool;
        nlohmann::json args;
        std::string text;
        int status;
    };
    // Status 400 means a required argument is absent or has the wrong type, such as a string where
    // modes needs an array; 500 means the tool is known but unavailable here; 404 means the name
    // is unknown.
    const std::vector<Refusal> refusals{
        {"switch_modes", {{"modes", "editing"}}, "Missing modes parameter", 400},
        {"activate_project", nlohmann::json::object(), "Missing project parameter", 400},
        {"execute_shell_command", nlohmann::json::object(), "Missing command parameter", 400},
        {"search_for_pattern", {{"substring_pattern", 3}}, "Missing substring_pattern parameter", 400},
        {"rename_symbol", {{"name_path", "a"}}, "Symbol editing not available", 500},
        {"lsp_status", nlohmann::json::object(), "LSP tools not available", 500},
        {"no_such_tool", nlohmann::json::object(), "Unknown tool: no_such_tool", 404},
    };
    for (const auto& c : refusals) {
        try {
            tools.call(c.tool, c.args);
            ADD_FAILURE() << c.tool;
        } catch (const ToolRequestError& e) {
            EXPECT_EQ(e.what(), c.text);
            EXPECT_EQ(e.status(), c.status);
        }
    }
    // A failure inside a tool reaches the caller as that tool's own exception type, not as
    // ToolRequestError, so callers must handle both.
    try {
        tools.call("read_memory", {{"memory_file_name", "../../x"}});
        ADD_FAILURE();
    } catch (const MCPMemoryError& e) {
        EXPECT_STREQ(e.what(), "Invalid memory name: ../../x");
    }
}

}  // namespace
