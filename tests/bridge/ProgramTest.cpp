// The velquarion-mcp program itself: its command line, what it prints where, and its exit status.

#include "bridge/CLIArguments.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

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

// The help text as users see it: 37 lines, each an indent and a text.
std::string expectedHelp() {
    const std::vector<std::pair<int, std::string>> lines = {
        {0, R"(velquarion-mcp - Native MCP server for Velquarion)"},
        {0, R"()"},
        {0, R"(USAGE:)"},
        {4, R"(velquarion-mcp [OPTIONS])"},
        {0, R"()"},
        {0, R"(OPTIONS:)"},
        {4, R"(-h, --help          Show this help message)"},
        {4, R"(-v, --version       Show version information)"},
        {4, R"(-p, --port PORT     Velquarion server port (default: 3333))"},
        {4, R"(-H, --host HOST     Velquarion server host (default: localhost))"},
        {0, R"()"},
        {0, R"(ENVIRONMENT:)"},
        {4, R"(VELQUARION_HOST        Velquarion server host)"},
        {4, R"(VELQUARION_PORT        Velquarion server port)"},
        {0, R"()"},
        {0, R"(DESCRIPTION:)"},
        {4, R"(This CLI implements the MCP (Model Context Protocol) over stdin/stdout)"},
        {4, R"(using JSON-RPC. It acts as a bridge between Claude Code and the Velquarion)"},
        {4, R"(GUI application.)"},
        {0, R"()"},
        {4, R"(Before using, make sure the Velquarion app is running in the menu bar.)"},
        {0, R"()"},
        {0, R"(CONFIGURATION:)"},
        {4, R"(Add to your Claude Code MCP settings:)"},
        {0, R"()"},
        {4, R"({)"},
        {6, R"("mcpServers": {)"},
        {8, R"("velquarion": {)"},
        {10, R"("command": "/Applications/Velquarion.app/Contents/MacOS/velquarion-mcp")"},
        {8, R"(})"},
        {6, R"(})"},
        {4, R"(})"},
        {0, R"()"},
        {0, R"(TOOLS PROVIDED:)"},
        {4, R"(search_codebase     Semantic search through indexed code)"},
        {4, R"(get_file_context    Get full content and metadata for a file)"},
        {4, R"(index_status        Get current indexing status)"},
    };
    std::string out;
    for (const auto& [indent, text] : lines) out += std::string(static_cast<std::size_t>(indent), ' ') + text + "\n";
    return out;
}

TEST(BridgeProgram, HelpAndVersionGoToStandardError) {
    const std::string version = "velquarion-mcp version 1.0.0\n";
    const std::string help = expectedHelp();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, help},
        {{"-h"}, help},
        {{"--version"}, version},
        {{"-v"}, version},
        {{"--version", "--help"}, help},
        {{"-v", "-p", "1", "stray", "-h"}, help},
    };
    for (const auto& [args, expected] : cases) {
        ProgramRun r = runProgram(args, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
        EXPECT_EQ(r.exitStatus, 0) << args.front();
        EXPECT_EQ(r.out, "") << args.front();
        EXPECT_EQ(r.err, expected) << args.front();
    }
}

TEST(BridgeProgram, EndOfInputWithoutTheAppExitsCleanly) {
    const int port = vqtest::freePort();
    ProgramRun r = runProgram({"--port", std::to_string(port), "--host", "127.0.0.1"}, "");
    const std::string where = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Velquarion MCP CLI started (connecting to " + where + ")\nWARNING: Velquarion app not running on " +
                         where + "\nPlease start the Velquarion app first, or the tools will not be available.\n");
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
