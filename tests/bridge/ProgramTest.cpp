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

// POSIX leaves the declaration of this array to the program that uses it. runProgram walks it up
// to its null entry to build the environment of the child.
extern char** environ;

namespace {

// exitStatus stays -1 when the program could not be started or was ended by a signal. A normal
// exit gives 0 to 255, so -1 cannot be mistaken for one.
struct ProgramRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs the built program with the given arguments and standard input, environment variables of the
// bridge removed unless given.
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& input,
                      const std::vector<std::string>& env = {}) {
    // The directory holds the input and both output files, so it has to outlive the reads at the
    // end of this function.
    vqtest::TempDir dir;
    const auto inPath = dir.write("in", input);
    const auto outPath = dir / "out";
    const auto errPath = dir / "err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child opens its standard streams itself, on descriptors 0, 1 and 2. Using files instead
    // of pipes lets the parent simply wait: much output cannot block the child on a full pipe, and
    // its input ends by itself at the end of the file.
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> argv{vqtest::builtProgram("velquarion-mcp").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers refer to the characters inside argv, so argv must not grow or change after this
    // loop. Growing could move the strings and leave the pointers dangling.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        // rfind with position 0 matches only at the start of the string, which makes this a prefix
        // test. Dropping these variables keeps settings of the calling shell out of the result,
        // and the ones passed in env are then the sole definitions the child sees.
        if (v.rfind("VELQUARION_", 0) != 0) envStore.push_back(v);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    // As with argv, these pointers stay good only while envStore is left alone. The closing null
    // entry marks the end of the list.
    std::vector<char*> cenv;
    for (auto& e : envStore) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    pid_t pid = -1;
    ProgramRun run;
    // posix_spawn returns an error number, with 0 for success, and takes a path without searching
    // PATH. The file actions and both pointer lists must be complete before this call.
    if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        // The exit code can be read only after a normal exit, so WIFEXITED is asked first.
        run.exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    // The child has ended by now, so both files hold everything it wrote.
    run.out = vqtest::readFile(outPath);
    run.err = vqtest::readFile(errPath);
    return run;
}

// The help, line for line; the configuration example names this program where it is.
void expectHelp(const std::string& help) {
    // canonical resolves symbolic links and relative parts, and throws if the program does not
    // exist. The help must therefore show the resolved absolute path, even though runProgram
    // starts the program by the path that builtProgram returns.
    const std::string program = std::filesystem::canonical(vqtest::builtProgram("velquarion-mcp")).string();
    const std::vector<std::string> lines = {
        "velquarion-mcp - Native MCP server for Velquarion",
        "",
        "USAGE:",
        "    velquarion-mcp [OPTIONS]",
        "",
        "OPTIONS:",
        "    -h, --help          Show this help message",
        "    -v, --version       Show version information",
        "    -p, --port PORT     Velquarion server port (default: 3333)",
        "    -H, --host HOST     Velquarion server host (default: localhost)",
        "",
        "ENVIRONMENT:",
        "    VELQUARION_HOST        Velquarion server host",
        "    VELQUARION_PORT        Velquarion server port",
        "",
        "DESCRIPTION:",
        "    This CLI implements the MCP (Model Context Protocol) over stdin/stdout",
        "    using JSON-RPC. It acts as a bridge between Claude Code and the Velquarion",
        "    GUI application.",
        "",
        "    Before using, make sure the Velquarion app is running in the menu bar.",
        "",
        "CONFIGURATION:",
        "    Add to your Claude Code MCP settings:",
        "",
        "    {",
        "      \"mcpServers\": {",
        "        \"velquarion\": {",
        "          \"command\": \"" + program + "\"",
        "        }",
        "      }",
        "    }",
        "",
        "TOOLS PROVIDED:",
        "    search_codebase     Semantic search through indexed code",
        "    get_file_context    Get full content and metadata for a file",
        "    index_status        Get current indexing status",
    };
    std::string expected;
    // Each line gets its newline, the last one too, so help that lacks the final newline fails the
    // comparison.
    for (const auto& line : lines) expected += line + "\n";
    EXPECT_EQ(help, expected);
}

TEST(BridgeProgram, HelpAndVersionGoToStandardError) {
    const std::string version = "velquarion-mcp version 1.0.0\n";
    const std::string port = "VELQUARION_PORT=" + std::to_string(vqtest::freePort());
    // The flag says whether the help is expected; otherwise it is the version line. Help wins when
    // both are asked for, and in the last row neither the unreadable port "x" nor the stray word
    // turns the run into an error.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"--help"}, true},
        {{"-h"}, true},
        {{"--version"}, false},
        {{"-v"}, false},
        {{"--version", "--help"}, true},
        {{"-v", "-p", "x", "stray", "-h"}, true},
    };
    for (const auto& [args, help] : cases) {
        // A ping waits on standard input. A program that went on into the session would answer it
        // on standard output, so the empty output below shows that it stopped after printing.
        ProgramRun r = runProgram(args, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", {port});
        EXPECT_EQ(r.exitStatus, 0) << args.front();
        EXPECT_EQ(r.out, "") << args.front();
        if (help) {
            expectHelp(r.err);
        } else {
            EXPECT_EQ(r.err, version) << args.front();
        }
    }
}

// The help is the same text with a project server up or not, and asks that server nothing.
TEST(BridgeProgram, HelpAsksTheServerNothing) {
    bridgetest::LoopbackServer server(
        [&](const bridgetest::ReceivedRequest&) { return bridgetest::LoopbackServer::reply(200, R"({"tools":[]})"); });
    // The first port has the server behind it, the second has nothing listening. The same expected
    // text for both shows that the help does not depend on a connection.
    for (const std::string& port : {std::to_string(server.port()), std::to_string(vqtest::freePort())}) {
        ProgramRun r = runProgram({"--help", "--host", "127.0.0.1", "--port", port}, "");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "");
        expectHelp(r.err);
    }
    // Asked after both runs have ended, so a request made at any point of either run would be in
    // the list.
    EXPECT_TRUE(server.requests().empty());
}

// Empty input ends the session at once. The missing server leads to a warning on standard error
// but not to a failing exit status, and standard output stays empty because it is reserved for
// replies.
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
    // Without arguments the host and port can come only from the two variables. Just the first
    // line of standard error is compared; the warning that follows it has its own test above.
    ProgramRun r = runProgram({}, "", {"VELQUARION_HOST=127.0.0.1", "VELQUARION_PORT=" + std::to_string(envPort)});
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "Velquarion MCP CLI started (connecting to 127.0.0.1:" + std::to_string(envPort) + ")");
}

TEST(BridgeCommandLine, ParsesLikeTheDocumentedOptions) {
    // The map takes the place of the process environment. The two flags default to false, so a row
    // names them only when it expects them set.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string host;
        std::int64_t port;
        bool help = false;
        bool version = false;
    };
    // A port counts only if its whole text is one signed 64-bit integer; otherwise the value so
    // far stays. So "--port 4000 --port x" keeps 4000, and "3340 " with a blank leaves 3333.
    // 9223372036854775808 is one above the largest value and is ignored, while
    // -9223372036854775808 just fits. No port range is applied here: 70000 and -3340 are kept. An
    // option takes the next argument whatever it looks like, so "--host -v" sets the host to "-v"
    // and does not ask for the version.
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
        // An unset variable gives nullopt and an empty one gives an empty string. The difference
        // matters for the host: unset means localhost, while empty is kept as an empty host.
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        // parse reads variables through the function it is given, so the rows can differ in
        // environment without changing that of the test process.
        vqmcp::CLIArguments a = vqmcp::CLIArguments::parse(c.args, env);
        EXPECT_EQ(a.host, c.host) << c.name;
        EXPECT_EQ(a.port, c.port) << c.name;
        EXPECT_EQ(a.showHelp, c.help) << c.name;
        EXPECT_EQ(a.showVersion, c.version) << c.name;
    }
}

}  // namespace
