/*
 * Runs the installer against local inputs: releases served over HTTP from a temporary folder, and
 * shell commands that write fake tools below HOME. For a release, makeArchive puts the asset on
 * disk, publish writes the JSON that points to it, and install fetches both and leaves the server
 * under .velquarion/lsp-servers. The state callback appends to a list, so a test can compare the
 * reported progress as well as the returned path or the exception text. The HTTP server has to be
 * listening before the first install, and the list is cleared between the cases of a loop.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "LspTestSupport.h"
#include "core/crypto/Sha256.h"
#include "core/system/Process.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspInstaller.h"

using namespace vq;
namespace fs = std::filesystem;

namespace {

fs::path home() { return fs::path(::getenv("HOME")); }

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failed script
// therefore ends this helper and marks the test as failed, but the calling test goes on.
void runPython(const std::string& code, const std::vector<std::string>& args) {
    RunOptions o;
    o.process.argv = {"/usr/bin/python3", "-c", code};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    auto r = runProcess(o);
    ASSERT_TRUE(r.success()) << r.err;
}

// Writes a gzip, tar.gz or zip archive of the given members (name -> (content, mode)).
void makeArchive(const fs::path& archive, const std::vector<std::tuple<std::string, std::string, int>>& members) {
    Json list = Json::array();
    // Three values in braces become a JSON array, which the script unpacks as name, content and
    // mode. The octal mode travels as a plain number: 0644 arrives as 420.
    for (const auto& [name, content, mode] : members) list.push_back(Json{name, content, mode});
    // The suffix picks the format, and .tar.gz has to be tested before .gz or a tarball would be
    // written as one compressed file. The .gz and plain branches use only the content of the first
    // member and drop its name and mode. A zip entry keeps its Unix mode in the upper 16 bits of
    // external_attr, where 0o100000 marks a regular file, so 0755 is stored as 0o100755.
    runPython(R"PY(
import gzip, io, json, sys, tarfile, zipfile
path, members = sys.argv[1], json.loads(sys.argv[2])
if path.endswith(".tar.gz") or path.endswith(".tgz"):
    with tarfile.open(path, "w:gz") as t:
        for name, content, mode in members:
            data = content.encode()
            info = tarfile.TarInfo(name); info.size = len(data); info.mode = mode
            t.addfile(info, io.BytesIO(data))
elif path.endswith(".zip"):
    with zipfile.ZipFile(path, "w") as z:
        for name, content, mode in members:
            info = zipfile.ZipInfo(name); info.external_attr = (0o100000 | mode) << 16
            z.writestr(info, content)
elif path.endswith(".gz"):
    with gzip.open(path, "wb") as g:
        g.write(members[0][1].encode())
else:
    open(path, "wb").write(members[0][1].encode())
)PY",
              {archive.string(), list.dump()});
}

// Digests are taken from the finished file because a gzip header holds the time of writing, so the
// same content gives different bytes from run to run.
std::string sha256OfFile(const fs::path& p) { return sha256Hex(vqtest::readFile(p)); }

int modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask removes the file type and keeps the permission bits together with setuid, setgid
    // and sticky, so a plain executable gives exactly 0755.
    return st.st_mode & 07777;
}

// A loopback stand-in for the code host: release JSON under repos/<owner>/<name>/releases/latest
// and asset files under dl/.
class LSPReleaseServer : public testing::Test {
protected:
    // Members are destroyed in reverse order, so the server object goes before the directory it
    // serves.
    vqtest::TempDir root;
    int port = vqtest::freePort();
    std::unique_ptr<vqtest::ChildProcess> server;
    LSPInstaller installer;
    std::vector<LSPInstallState> states;

    void SetUp() override {
        // An installed file is not overwritten by a second install, so anything left from an
        // earlier test would make this one fail.
        fs::remove_all(home() / ".velquarion");
        fs::create_directories(root / "dl");
        server = std::make_unique<vqtest::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind",
                                     "127.0.0.1", "--directory", root.path().string()});
        // The child needs a moment before it listens, and a request sent earlier would be refused.
        // A fatal failure here keeps the test body from running.
        ASSERT_TRUE(vqtest::waitForPort(port));
        installer.setApiBase("http://127.0.0.1:" + std::to_string(port));
        installer.setOnStateChange([this](const LSPInstallState& s) { states.push_back(s); });
    }
    void TearDown() override { fs::remove_all(home() / ".velquarion"); }

    std::string url(const std::string& asset) { return "http://127.0.0.1:" + std::to_string(port) + "/dl/" + asset; }
    void publish(const std::string& repo, const Json& assets) {
        fs::create_directories(root / "repos" / repo / "releases");
        // An ofstream does not create folders, so they are made first. The temporary stream closes
        // at the end of the statement, which puts the JSON on disk before the next request can ask
        // for it.
        std::ofstream(root / "repos" / repo / "releases/latest") << Json{{"tag_name", "v1"}, {"assets", assets}}.dump();
    }
    static LSPInstallStrategy release(const std::string& repo, const std::string& pattern) {
        LSPInstallStrategy s;
        s.method = LSPInstallMethod::githubRelease;
        s.label = "Download binary";
        s.id = "githubRelease-Download binary";
        s.githubRepo = repo;
        s.githubAssetPattern = pattern;
        return s;
    }
    // Gives the exception text, or "no error" when the install succeeds, so both outcomes can be
    // compared as strings. A failed install must also have reported a failed state with the same
    // text as its last state. The emptiness test guards back(), which is undefined on an empty
    // vector.
    std::string installError(ProgrammingLanguage lang, const LSPInstallStrategy& s) {
        try {
            installer.install(lang, s);
        } catch (const std::exception& e) {
            EXPECT_FALSE(states.empty());
            if (!states.empty()) {
                EXPECT_EQ(states.back(), LSPInstallState::failed(lang, e.what()));
            }
            return e.what();
        }
        return "no error";
    }
};

}  // namespace

TEST_F(LSPReleaseServer, GzippedBinaryWithDigest) {
    const std::string name = "rust-analyzer-" + LSPInstaller::architectureName() + "-unknown-linux-gnu.gz";
    makeArchive(root / "dl" / name, {{"x", "#!/bin/sh\necho rust-analyzer\n", 0644}});
    // The asset for the other platform comes first and its URL leads to a file that does not
    // exist. Taking the first asset instead of the one matching this machine would therefore end
    // in a 404.
    publish("rust-lang/rust-analyzer",
            Json::array({Json{{"name", "rust-analyzer-aarch64-apple-darwin.gz"}, {"browser_download_url", url("nope")}},
                         Json{{"name", name},
                              {"browser_download_url", url(name)},
                              {"digest", "sha256:" + sha256OfFile(root / "dl" / name)}}}));
    // Row 5 is rust, so the asset pattern under test is the one from the catalogue and not one
    // made up here.
    auto strategies = lspServerDefinitions({})[5].availableStrategies;
    ASSERT_EQ(strategies[1].method, LSPInstallMethod::githubRelease);
    const std::string path = installer.install(ProgrammingLanguage::rust, strategies[1]);
    EXPECT_EQ(path, (home() / ".velquarion/lsp-servers/rust/download-binary").string());
    // A gzip file carries no permissions, and the content was published as 0644, so the execute
    // bits have to come from the installer.
    EXPECT_EQ(modeOf(path), 0755);
    EXPECT_EQ(vqtest::readFile(path), "#!/bin/sh\necho rust-analyzer\n");
    // The whole sequence is compared, so a missing, repeated or reordered report fails the test.
    const std::vector<LSPInstallState> expect = {
        LSPInstallState::installing(ProgrammingLanguage::rust, "Download binary"),
        LSPInstallState::installing(ProgrammingLanguage::rust, "Fetching latest release..."),
        LSPInstallState::installing(ProgrammingLanguage::rust, "Downloading " + name + "..."),
        LSPInstallState::installing(ProgrammingLanguage::rust, "Extracting..."),
        LSPInstallState::success(ProgrammingLanguage::rust),
    };
    EXPECT_EQ(states, expect);
    LSPInstaller::uninstall(ProgrammingLanguage::rust);
    EXPECT_FALSE(fs::exists(home() / ".velquarion/lsp-servers/rust"));
    // Removing a server that is already gone is no error.
    EXPECT_NO_THROW(LSPInstaller::uninstall(ProgrammingLanguage::rust));
}

TEST_F(LSPReleaseServer, ArchivesAreSearchedForTheServerByName) {
    // The helper is executable too and comes first both in the archive and by name, so taking the
    // first executable would return the wrong file.
    makeArchive(root / "dl/gopls.tar.gz",
                {{"aaa/helper", "#!/bin/sh\n", 0755}, {"gopls_v0/bin/gopls", "#!/bin/sh\n", 0755}});
    publish("golang/tools",
            Json::array({Json{{"name", "gopls.tar.gz"}, {"browser_download_url", url("gopls.tar.gz")}}}));
    std::string path = installer.install(ProgrammingLanguage::go, release("golang/tools", "gopls"));
    EXPECT_EQ(path, (home() / ".velquarion/lsp-servers/go/gopls_v0/bin/gopls").string());
    EXPECT_EQ(modeOf(path), 0755);
    // Discovery must find the nested file that the installer left, without being told the path
    // that install returned.
    EXPECT_EQ(resolveServerExecutable(ProgrammingLanguage::go, "gopls"), path);

    makeArchive(root / "dl/server.zip",
                {{"early/run.sh", "#!/bin/sh\n", 0755}, {"server/bin/kotlin-language-server", "#!/bin/sh\n", 0755}});
    publish("fwcd/kotlin-language-server",
            Json::array({Json{{"name", "server.zip"}, {"browser_download_url", url("server.zip")}}}));
    path = installer.install(ProgrammingLanguage::kotlin, release("fwcd/kotlin-language-server", "server.zip"));
    EXPECT_EQ(path, (home() / ".velquarion/lsp-servers/kotlin/server/bin/kotlin-language-server").string());
    EXPECT_EQ(modeOf(path), 0755);
}

TEST_F(LSPReleaseServer, PlainAssetIsNotReplacedUntilUninstalled) {
    makeArchive(root / "dl/sourcekit-lsp", {{"x", "#!/bin/sh\n", 0644}});
    publish("o/sk", Json::array({Json{{"name", "sourcekit-lsp"}, {"browser_download_url", url("sourcekit-lsp")}}}));
    // The pattern is only part of the asset name: sourcekit matches sourcekit-lsp, and the
    // installed file keeps the full name.
    const auto s = release("o/sk", "sourcekit");
    EXPECT_EQ(installer.install(ProgrammingLanguage::swift, s),
              (home() / ".velquarion/lsp-servers/swift/sourcekit-lsp").string());
    // The file from the first install is still there, so the second one is refused. Only the
    // refusal is checked, not its text.
    EXPECT_NE(installError(ProgrammingLanguage::swift, s), "no error");
    LSPInstaller::uninstall(ProgrammingLanguage::swift);
    EXPECT_NO_THROW(installer.install(ProgrammingLanguage::swift, s));
}

TEST_F(LSPReleaseServer, RefusedReleasesAndArchives) {
    makeArchive(root / "dl/good.gz", {{"x", "#!/bin/sh\n", 0644}});
    const std::string good = sha256OfFile(root / "dl/good.gz");
    publish("o/missing-asset", Json::array({Json{{"name", "tool.gz"}, {"browser_download_url", url("absent.gz")}}}));
    // The download itself works, since good.gz exists, so only the digest comparison can stop this
    // install.
    publish("o/bad-digest", Json::array({Json{{"name", "tool.gz"},
                                              {"browser_download_url", url("good.gz")},
                                              {"digest", "sha256:" + std::string(64, '0')}}}));
    // The asset with the right name has no URL and is passed over. The one with a URL is not taken
    // in its place: server.zip does not match server.zip.2, although tool does match tool.gz.
    publish("o/no-url", Json::array({Json{{"name", "server.zip"}},
                                     Json{{"name", "server.zip.2"}, {"browser_download_url", url("good.gz")}}}));
    // A URL with the file scheme counts as invalid, so no local file is copied in as a server.
    publish("o/not-url", Json::array({Json{{"name", "tool.gz"}, {"browser_download_url", "file:///etc/passwd"}}}));
    fs::create_directories(root / "repos/o/garbage/releases");
    // This is valid JSON of the wrong shape: assets is a number where a list is needed.
    std::ofstream(root / "repos/o/garbage/releases/latest") << "{\"assets\": 3}";
    struct Case {
        std::string repo;
        std::string pattern;
        std::string error;
    };
    // A failed match is reported as plain text, while the other refusals carry the GitHub API
    // prefix. {arch} is replaced before matching, and the message shows the replaced form. Nothing
    // is published for o/nothing-here, so its release lookup gets a 404.
    const std::vector<Case> cases = {
        {"o/missing-asset", "tool", "GitHub API error: Failed to download tool.gz (HTTP 404)"},
        {"o/bad-digest", "tool", "GitHub API error: SHA-256 of tool.gz does not match the release"},
        {"o/no-url", "server.zip", "No asset matching 'server.zip' in o/no-url"},
        {"o/not-url", "tool", "GitHub API error: Invalid download URL for tool.gz"},
        {"o/nothing-here", "tool", "GitHub API error: Failed to fetch release info from o/nothing-here"},
        {"o/garbage", "tool", "GitHub API error: Invalid release response"},
        {"o/missing-asset", "{arch}-musl",
         "No asset matching '" + LSPInstaller::architectureName() + "-musl' in o/missing-asset"},
        {"not-a-repo", "tool", "GitHub API error: Invalid repository name: not-a-repo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo);
        // installError looks at the last state, so a case that reported nothing would otherwise be
        // judged by the failure of the case before it.
        states.clear();
        EXPECT_EQ(installError(ProgrammingLanguage::rust, release(c.repo, c.pattern)), c.error);
        // A refused install must leave no file behind, as an existing one would block the next
        // try.
        EXPECT_FALSE(fs::exists(home() / ".velquarion/lsp-servers/rust/download-binary"));
    }
    LSPInstallStrategy noRepo = release("o/x", "y");
    noRepo.githubRepo.reset();
    EXPECT_EQ(installError(ProgrammingLanguage::rust, noRepo), "Missing GitHub repo or asset pattern");
}

TEST(LSPInstallerCommands, StrategiesAndShellRuns) {
    // Tools are also looked for in ~/.local/bin, so a leftover one could count as installed by a
    // command that created nothing.
    fs::remove_all(home() / ".local");
    LSPInstaller installer;
    std::vector<LSPInstallState> states;
    installer.setOnStateChange([&](const LSPInstallState& s) { states.push_back(s); });
    auto strategy = [](LSPInstallMethod m, std::optional<std::string> command) {
        LSPInstallStrategy s;
        s.method = m;
        s.label = "Label";
        s.command = std::move(command);
        return s;
    };
    // The installer learns the tool's name from the command text, here the last word. The closing
    // true ignores its argument and is there to carry that name: the steps before it create the
    // file, and vq-pm-tool is what is searched for afterwards.
    const std::string makeTool =
        "mkdir -p \"$HOME/.local/bin\" && printf '#!/bin/sh\\n' > \"$HOME/.local/bin/vq-pm-tool\" && "
        "chmod 755 \"$HOME/.local/bin/vq-pm-tool\" && true vq-pm-tool";
    // In this form the name is the word after -g, as in a global npm install.
    const std::string makeNpmTool =
        "mkdir -p \"$HOME/.local/bin\" && printf '#!/bin/sh\\n' > \"$HOME/.local/bin/vq-npm-tool\" && "
        "chmod 755 \"$HOME/.local/bin/vq-npm-tool\" && true -g vq-npm-tool";
    struct Case {
        std::string name;
        LSPInstallStrategy strategy;
        std::string outcome;  // path or error text
        std::vector<std::string> progress;
    };
    // Every case reports its label first, even those refused without running anything. A failing
    // command returns its own text, a newline and its error output, so exit 3 after echo oops ends
    // in "oops" and a newline. Exit code 0 is not enough either: the named tool must then be
    // found.
    const std::vector<Case> cases = {
        {"custom path", strategy(LSPInstallMethod::customPath, std::nullopt), "Use setCustomPath instead", {"Label"}},
        {"system provided",
         strategy(LSPInstallMethod::systemProvided, std::nullopt),
         "Cannot install system/auto-detected servers",
         {"Label"}},
        {"auto detected",
         strategy(LSPInstallMethod::autoDetected, std::nullopt),
         "Cannot install system/auto-detected servers",
         {"Label"}},
        {"no command",
         strategy(LSPInstallMethod::packageManager, std::nullopt),
         "No install command configured",
         {"Label"}},
        {"failing command",
         strategy(LSPInstallMethod::packageManager, "echo oops >&2; exit 3"),
         "Command failed: echo oops >&2; exit 3\noops\n",
         {"Label", "Running echo oops >&2; exit 3..."}},
        {"nothing installed",
         strategy(LSPInstallMethod::packageManager, "true vq-nothing-here"),
         "Binary not found after installation: vq-nothing-here",
         {"Label", "Running true vq-nothing-here..."}},
        {"package manager",
         strategy(LSPInstallMethod::packageManager, makeTool),
         (home() / ".local/bin/vq-pm-tool").string(),
         {"Label", "Running " + makeTool + "..."}},
        {"npm",
         strategy(LSPInstallMethod::npm, makeNpmTool),
         (home() / ".local/bin/vq-npm-tool").string(),
         {"Label", "Running " + makeNpmTool + "..."}},
        {"npm without command",
         strategy(LSPInstallMethod::npm, std::nullopt),
         "No install command configured",
         {"Label"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without npm on the machine the case that runs a command cannot pass. The case without a
        // command still runs, because its error does not depend on npm.
        if (c.strategy.method == LSPInstallMethod::npm && c.strategy.command &&
            !LSPInstaller::findInCommonLocations("npm"))
            continue;
        states.clear();
        std::string outcome;
        try {
            outcome = installer.install(ProgrammingLanguage::python, c.strategy);
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome);
        std::vector<std::string> progress;
        for (auto& s : states) {
            if (s.kind == LSPInstallState::Kind::installing) progress.push_back(s.text);
        }
        EXPECT_EQ(progress, c.progress);
        ASSERT_FALSE(states.empty());
        // The last report must be a final one, success or failure, or a listener would see the
        // install as still running.
        EXPECT_NE(states.back().kind, LSPInstallState::Kind::installing);
        if (states.back().kind == LSPInstallState::Kind::failed) {
            EXPECT_EQ(states.back().text, outcome);
        }
    }
    fs::remove_all(home() / ".local");
}

TEST(LSPInstallerCommands, ShellRunner) {
    LSPInstaller installer;
    auto t0 = std::chrono::steady_clock::now();
    // The limit leaves a loaded machine time to start the login shell and print.
    auto slow = installer.runShellCommand("echo started; sleep 60", 3);
    // Twenty seconds lies well above the limit of 3 and well below the sleep of 60, so the check
    // tells a stopped command from one that ran to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_NE(slow.exitCode, 0);
    // Output printed before the limit is kept, not thrown away with the command.
    EXPECT_EQ(slow.out, "started\n");

    // 400000 bytes are more than a pipe holds by default. The error stream has to be read while
    // the command runs, or the command would block on its write until the limit of 30 seconds.
    auto big = installer.runShellCommand("head -c 400000 /dev/zero | tr '\\0' x >&2", 30);
    EXPECT_EQ(big.exitCode, 0);
    EXPECT_EQ(big.err.size(), 400000u);

    // The bytes 0xFF and 0xFE never occur in UTF-8. Such output is returned as an empty string,
    // while the exit code still comes through.
    auto bytes = installer.runShellCommand("printf '\\377\\376'; exit 4", 30);
    EXPECT_EQ(bytes.exitCode, 4);
    EXPECT_EQ(bytes.out, "");

    EXPECT_FALSE(installer.findWithWhich("no-such-program-vq-xyz"));
    EXPECT_EQ(installer.findWithWhich("sh"), whichExecutable("sh"));
    // A name is an argument of which, never shell text.
    EXPECT_FALSE(installer.findWithWhich("sh; touch \"$HOME/pwned\""));
    EXPECT_FALSE(fs::exists(home() / "pwned"));
}

TEST(LSPInstallerCommands, BinaryNames) {
    // The word after -g wins, which picks typescript-language-server and not the typescript behind
    // it; otherwise the last word is used. That is why a bare "npm install -g" gives "-g". For a
    // Go path the part between the last slash and the @ remains. Two packages are then mapped to
    // the program they install: python-lsp-server to pylsp and pyright to pyright-langserver.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"npm install -g typescript-language-server typescript", "typescript-language-server"},
        {"pip install python-lsp-server", "pylsp"},
        {"go install golang.org/x/tools/gopls@latest", "gopls"},
        {"rustup component add rust-analyzer", "rust-analyzer"},
        {"brew install kotlin-language-server", "kotlin-language-server"},
        {"npm install -g", "-g"},
        {"pip install pyright", "pyright-langserver"},
        {"npm install -g pyright", "pyright-langserver"},
        {"npm install pyright", "pyright-langserver"},
        {"pipx install python-lsp-server", "pylsp"},
        {"", ""},
    };
    for (const auto& [cmd, name] : cases) EXPECT_EQ(LSPInstaller::binaryName(cmd), name) << cmd;
}
