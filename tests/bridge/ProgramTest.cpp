// The velquarion-mcp program itself: its command line, what it prints where, and its exit status.

#include "LoopbackServer.h"
#include "bridge/CLIArguments.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

struct ProgramRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs the built program with the given arguments and standard input, environment variables of the
// bridge removed unless given.
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& input,
                      const std::vector<std::string>& env = {}) {
    vqtest::TempDir dir;
    const auto inPath = dir.write("in", input);
    const auto outPath = dir / "out";
    const auto errPath = dir / "err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> argv{vqtest::builtProgram("velquarion-mcp").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("VELQUARION_", 0) != 0) envStore.push_back(v);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> cenv;
    for (auto& e : envStore) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    pid_t pid = -1;
    ProgramRun run;
    if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        run.exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    run.out = vqtest::readFile(outPath);
    run.err = vqtest::readFile(errPath);
    return run;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The help is for a Linux desktop and any agent: this program's own path in the configuration, the
// tray, the project's own port and where to find it; nothing of another platform or product.
void expectLinuxHelp(const std::string& help) {
    const std::string program = std::filesystem::canonical(vqtest::builtProgram("velquarion-mcp")).string();
    EXPECT_TRUE(contains(help, "USAGE:\n    velquarion-mcp [OPTIONS]\n")) << help;
    EXPECT_TRUE(contains(help, "    \"command\": \"" + program + "\",\n          \"args\": [\"--port\", \"PORT\"]\n"))
        << help;
    EXPECT_TRUE(contains(help, "system tray")) << help;
    EXPECT_TRUE(contains(help, "your AI coding agent")) << help;
    EXPECT_TRUE(contains(help, "`velquarion-dev run` prints")) << help;
    EXPECT_TRUE(contains(help, "The dashboard lists each project\n    with its port")) << help;
    EXPECT_TRUE(contains(help, "-p, --port PORT     The project's server port (default: 3333)")) << help;
    for (const char* stale : {"Claude", "/Applications", "MacOS", "menu bar", ".app/"})
        EXPECT_FALSE(contains(help, stale)) << stale;
}

std::vector<std::string> linesAfter(const std::string& text, const std::string& heading) {
    std::vector<std::string> lines;
    std::istringstream in(text.substr(text.find(heading) + heading.size()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(BridgeProgram, HelpAndVersionGoToStandardError) {
    const std::string version = "velquarion-mcp version 1.0.0\n";
    const std::string port = "VELQUARION_PORT=" + std::to_string(vqtest::freePort());
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"--help"}, true},
        {{"-h"}, true},
        {{"--version"}, false},
        {{"-v"}, false},
        {{"--version", "--help"}, true},
        {{"-v", "-p", "x", "stray", "-h"}, true},
    };
    for (const auto& [args, help] : cases) {
        ProgramRun r = runProgram(args, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", {port});
        EXPECT_EQ(r.exitStatus, 0) << args.front();
        EXPECT_EQ(r.out, "") << args.front();
        if (help) {
            expectLinuxHelp(r.err);
        } else {
            EXPECT_EQ(r.err, version) << args.front();
        }
    }
}

TEST(BridgeProgram, HelpWithoutAServerSaysWhereTheToolsComeFrom) {
    const int port = vqtest::freePort();
    ProgramRun r = runProgram({"--help", "--host", "127.0.0.1", "--port", std::to_string(port)}, "");
    expectLinuxHelp(r.err);
    EXPECT_EQ(linesAfter(r.err, "TOOLS PROVIDED:\n"),
              (std::vector<std::string>{
                  "    The tools the project's server advertises (GET /tools). No project",
                  "    server listed them at 127.0.0.1:" + std::to_string(port) + " just now; with the project",
                  "    started, run velquarion-mcp --port PORT --help to see them here.",
              }));
}

// With the project's server up, the help lists exactly the tools its catalogue advertises.
TEST(BridgeProgram, HelpListsTheToolsTheProjectsServerAdvertises) {
    const std::string catalogue = vqtest::readFile(vqtest::sourceDir() / "tests/server/catalogue.golden.json");
    bridgetest::LoopbackServer server([&](const bridgetest::ReceivedRequest& r) {
        return bridgetest::LoopbackServer::reply(r.path == "/tools" ? 200 : 404, r.path == "/tools" ? catalogue : "");
    });
    ProgramRun r =
        runProgram({"--help"}, "", {"VELQUARION_HOST=127.0.0.1", "VELQUARION_PORT=" + std::to_string(server.port())});
    expectLinuxHelp(r.err);
    const auto lines = linesAfter(r.err, "TOOLS PROVIDED:\n");
    const auto tools = nlohmann::json::parse(catalogue)["tools"];
    ASSERT_EQ(lines.size(), tools.size() + 1) << r.err;
    EXPECT_EQ(lines[0],
              "    The project's server at 127.0.0.1:" + std::to_string(server.port()) + " advertises (GET /tools):");
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const std::string name = tools[i]["name"];
        const std::string description = tools[i]["description"];
        const std::string& line = lines[i + 1];
        EXPECT_EQ(line.rfind("    " + name + "  ", 0), 0u) << line;
        // The description's first words, on one line of reasonable width.
        const std::string shown = line.substr(line.find_first_not_of(' ', 4 + name.size()));
        const std::string start = shown.substr(0, std::min<std::size_t>(shown.size(), 20));
        EXPECT_EQ(description.rfind(start.substr(0, start.find("...")), 0), 0u) << line;
        EXPECT_LE(shown.size(), 60u) << line;
    }
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().path, "/tools");
}

TEST(BridgeProgram, EndOfInputWithoutTheAppExitsCleanly) {
    const int port = vqtest::freePort();
    ProgramRun r = runProgram({"--port", std::to_string(port), "--host", "127.0.0.1"}, "");
    const std::string where = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Velquarion MCP CLI started (connecting to " + where +
                         ")\nWARNING: Velquarion app not running on " + where +
                         "\nPlease start the Velquarion app first, or the tools will not be available.\n");
}

TEST(BridgeProgram, EnvironmentAndCommandLineChooseTheServer) {
    const int envPort = vqtest::freePort();
    ProgramRun r = runProgram({}, "", {"VELQUARION_HOST=127.0.0.1", "VELQUARION_PORT=" + std::to_string(envPort)});
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "Velquarion MCP CLI started (connecting to 127.0.0.1:" + std::to_string(envPort) + ")");
}

TEST(BridgeCommandLine, ParsesLikeTheDocumentedOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string host;
        std::int64_t port;
        bool help = false;
        bool version = false;
    };
    const std::vector<Case> cases = {
        {"defaults", {}, {}, "localhost", 3333},
        {"environment", {}, {{"VELQUARION_HOST", "10.0.0.5"}, {"VELQUARION_PORT", "3340"}}, "10.0.0.5", 3340},
        {"empty host from the environment", {}, {{"VELQUARION_HOST", ""}}, "", 3333},
        {"port with letters", {}, {{"VELQUARION_PORT", "33a"}}, "localhost", 3333},
        {"empty port", {}, {{"VELQUARION_PORT", ""}}, "localhost", 3333},
        {"unreadable second port is consumed", {"--port", "4000", "--port", "x"}, {}, "localhost", 4000},
        {"port option alone", {"-p"}, {}, "localhost", 3333},
        {"host option alone", {"--host"}, {}, "localhost", 3333},
        {"plus sign", {"-p", "+3340"}, {}, "localhost", 3340},
        {"minus sign", {"-p", "-3340"}, {}, "localhost", -3340},
        {"two signs", {"-p", "+-3340"}, {}, "localhost", 3333},
        {"two minus signs", {"-p", "--3340"}, {}, "localhost", 3333},
        {"sign alone", {"-p", "+"}, {}, "localhost", 3333},
        {"minus alone", {"-p", "-"}, {}, "localhost", 3333},
        {"trailing blank", {"-p", "3340 "}, {}, "localhost", 3333},
        {"fraction", {"-p", "33.5"}, {}, "localhost", 3333},
        {"overflow", {"-p", "9223372036854775808"}, {}, "localhost", 3333},
        {"lowest value", {"-p", "-9223372036854775808"}, {}, "localhost", INT64_MIN},
        {"out-of-range port kept", {"-p", "70000"}, {}, "localhost", 70000},
        {"joined value ignored", {"--port=3334"}, {}, "localhost", 3333},
        {"command line beats environment",
         {"-H", "127.0.0.1", "-p", "3335"},
         {{"VELQUARION_HOST", "10.0.0.5"}, {"VELQUARION_PORT", "3340"}},
         "127.0.0.1",
         3335},
        {"later option wins", {"-H", "a", "--host", "b", "-p", "1", "--port", "2"}, {}, "b", 2},
        {"value that looks like an option", {"--host", "-v"}, {}, "-v", 3333},
        {"options are case-sensitive", {"--Help", "-V", "-P", "5"}, {}, "localhost", 3333},
        {"help and version", {"--version", "positional", "-h"}, {}, "localhost", 3333, true, true},
    };
    for (const Case& c : cases) {
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        vqmcp::CLIArguments a = vqmcp::CLIArguments::parse(c.args, env);
        EXPECT_EQ(a.host, c.host) << c.name;
        EXPECT_EQ(a.port, c.port) << c.name;
        EXPECT_EQ(a.showHelp, c.help) << c.name;
        EXPECT_EQ(a.showVersion, c.version) << c.name;
    }
}

}  // namespace
