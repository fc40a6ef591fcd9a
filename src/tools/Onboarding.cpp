/*
 * Looks for marker files in the project folder and builds onboarding advice from the type they
 * indicate. onboarding() detects the type once and passes it to both the instruction text and the
 * list of memory names, so the parts of one answer agree. The check for existing notes is separate
 * and does not affect that advice. A type is a plain string from the marker table, and the two
 * text builders compare against those same strings, so a renamed type must be changed in all three
 * places.
 */
#include "tools/Onboarding.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <set>
#include <utility>

#include "core/system/FolderHandle.h"

namespace vq {
namespace fs = std::filesystem;

namespace {

const std::array<std::pair<const char*, const char*>, 17> kMarkers{{
    {"Package.swift", "swift-package"},
    {"*.xcodeproj", "xcode"},
    {"*.xcworkspace", "xcode-workspace"},
    {"package.json", "node"},
    {"tsconfig.json", "typescript"},
    {"Cargo.toml", "rust"},
    {"go.mod", "go"},
    {"requirements.txt", "python"},
    {"setup.py", "python"},
    {"pyproject.toml", "python"},
    {"Gemfile", "ruby"},
    {"build.gradle", "gradle"},
    {"pom.xml", "maven"},
    {"Makefile", "make"},
    {"CMakeLists.txt", "cmake"},
    {"docker-compose.yml", "docker"},
    {"Dockerfile", "docker"},
}};

// The part before the type-specific section. It ends with a line break, and both that section and
// kTextB open with one, so a blank line separates them whether or not a type was found.
const char* const kTextA =
    "# Project Onboarding Instructions\n"
    "\n"
    "Welcome to this project! Here's how to get started:\n"
    "\n"
    "## Step 1: Explore the Project Structure\n"
    "\n"
    "Use `list_dir` with `relative_path: \".\"` and `recursive: true` to understand the project layout.\n"
    "\n"
    "## Step 2: Identify Key Files\n"
    "\n"
    "Look for:\n"
    "- Entry points (main files, index files)\n"
    "- Configuration files\n"
    "- README or documentation\n"
    "\n"
    "## Step 3: Create Memories\n"
    "\n"
    "Use `write_memory` to save important project information:\n";

const char* const kTextB =
    "\n"
    "## Step 4: Document Your Findings\n"
    "\n"
    "After exploring, create a memory called `project-architecture` with:\n"
    "- Main components and their responsibilities\n"
    "- Important patterns and conventions used\n"
    "- Key entry points and APIs\n"
    "\n"
    "## Step 5: Mark Onboarding Complete\n"
    "\n"
    "Use `write_memory` to create an onboarding summary, then the project is ready for work.";

bool isOneOf(const std::string& type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (type == n) return true;
    return false;
}

}  // namespace

MCPOnboarding::MCPOnboarding(std::string projectPath, std::string onboardingFileName)
    : projectPath_(std::move(projectPath)), onboardingFileName_(std::move(onboardingFileName)) {}

MCPOnboardingCheckResult MCPOnboarding::checkOnboardingPerformed() const {
    // Only notes that are really the project's count: `.velquarion` reached without following a
    // link (a cloned repository may ship it as one) and the notes a file, not a link.
    const FolderHandle folder = FolderHandle::open(projectPath_, ".velquarion");
    struct stat st {};
    // The order of the tests matters: the folder's descriptor is used only once the folder is
    // known to be open, and st is read only after fstatat has filled it.
    const bool performed = folder &&
                           ::fstatat(folder.fd(), onboardingFileName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISREG(st.st_mode);
    MCPOnboardingCheckResult r;
    r.performed = performed;
    r.project_path = projectPath_;
    // Set only when the notes were found; otherwise the field keeps its default.
    if (performed) r.onboarding_file = ".velquarion/" + onboardingFileName_;
    r.message = performed ? "Onboarding completed. Read the onboarding file for project context."
                          : "Onboarding not performed. Call the onboarding tool to get started.";
    return r;
}

MCPOnboardingResult MCPOnboarding::onboarding() const {
    const auto type = detectProjectType();
    return {true, onboardingInstructions(type), suggestedMemories(type), type};
}

// Looks only at the project folder itself, not below it, so a marker in a subfolder does not
// count.
std::optional<std::string> MCPOnboarding::detectProjectType() const {
    for (const auto& [marker, type] : kMarkers) {
        const std::string m = marker;
        if (m.find('*') == std::string::npos) {
            std::error_code ec;
            // The entry itself is examined, not a link's target, so a dangling link counts as
            // present, and so does a folder of that name. An entry that cannot be examined counts
            // as absent, without an exception.
            if (fs::exists(fs::symlink_status(fs::path(projectPath_) / m, ec))) return type;
            continue;
        }
        // The marker without its stars: "*.xcodeproj" leaves ".xcodeproj", which the loop below
        // finds in "App.xcodeproj". The name only has to contain this text.
        std::string fragment;
        for (char c : m)
            if (c != '*') fragment += c;
        std::error_code ec;
        // A new listing for each starred marker, because a directory iterator can be walked only
        // once.
        fs::directory_iterator it(projectPath_, ec);
        // A folder that cannot be listed does not end the detection; the remaining markers are
        // still tried.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path().filename().string().find(fragment) != std::string::npos) return type;
        }
    }
    return std::nullopt;
}

// A type without a branch of its own, such as "ruby", "maven" or "docker", still gets the heading
// with its name but no hints. With no type the section is left out altogether.
std::string MCPOnboarding::onboardingInstructions(const std::optional<std::string>& projectType) {
    std::string out = kTextA;
    if (projectType) {
        const std::string& t = *projectType;
        out += "\n## Project Type Detected: " + t + "\n";
        if (isOneOf(t, {"swift-package", "xcode", "xcode-workspace"})) {
            out +=
                "This appears to be a Swift project.\n"
                "- Check `Package.swift` or the `.xcodeproj` for dependencies\n"
                "- Look for `Sources/` directory for main code\n"
                "- Check `Tests/` for test files\n";
        } else if (isOneOf(t, {"node", "typescript"})) {
            out +=
                "This appears to be a Node.js/TypeScript project.\n"
                "- Check `package.json` for dependencies and scripts\n"
                "- Look for `src/` or `lib/` for main code\n"
                "- Check `tsconfig.json` for TypeScript configuration\n";
        } else if (t == "python") {
            out +=
                "This appears to be a Python project.\n"
                "- Check `requirements.txt` or `pyproject.toml` for dependencies\n"
                "- Look for main modules and `__init__.py` files\n"
                "- Check for `tests/` directory\n";
        } else if (t == "rust") {
            out +=
                "This appears to be a Rust project.\n"
                "- Check `Cargo.toml` for dependencies\n"
                "- Main code is typically in `src/`\n"
                "- Look for `src/main.rs` or `src/lib.rs`\n";
        } else if (t == "go") {
            out +=
                "This appears to be a Go project.\n"
                "- Check `go.mod` for module name and dependencies\n"
                "- Look for `main.go` or `cmd/` directory\n"
                "- Check for `internal/` and `pkg/` directories\n";
        }
    }
    out += kTextB;
    return out;
}

// The general names come first and are always present; the type only adds to them. "rust" gives
// six names, the Swift types five, and a type without a branch, such as "cmake", the same four as
// no type.
std::vector<std::string> MCPOnboarding::suggestedMemories(const std::optional<std::string>& projectType) {
    std::vector<std::string> out{"project-architecture", "coding-conventions", "common-commands", "important-files"};
    if (!projectType) return out;
    const std::string& t = *projectType;
    if (isOneOf(t, {"swift-package", "xcode", "xcode-workspace"}))
        out.push_back("swift-patterns");
    else if (isOneOf(t, {"node", "typescript"}))
        out.insert(out.end(), {"npm-scripts", "typescript-patterns"});
    else if (t == "python")
        out.insert(out.end(), {"python-patterns", "testing-setup"});
    else if (t == "rust")
        out.insert(out.end(), {"rust-patterns", "cargo-commands"});
    else if (t == "go")
        out.insert(out.end(), {"go-patterns", "go-commands"});
    return out;
}

}  // namespace vq
