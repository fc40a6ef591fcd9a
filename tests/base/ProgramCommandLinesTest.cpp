// Each program's command line through the shared parser, as a person or a script meets it: the
// refusals keep their texts and exit codes, help and version go to standard output, and a server
// stopped with SIGTERM ends cleanly after joining its signal thread.

#include "core/system/Process.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>

namespace {

// Runs one of the built programs to its end with the given arguments and returns its exit status
// and both output streams. The program's own path goes first in argv, as a shell would pass it.
vq::RunResult runBuilt(const std::string& program, const std::vector<std::string>& args) {
    vq::RunOptions o;
    o.process.argv = {vqtest::builtProgram(program).string()};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    // Bounds the run: a server that accepted arguments it should refuse would go on serving
    // instead of exiting.
    o.timeout = std::chrono::seconds(30);
    return vq::runProcess(o);
}

// Starts the real programs, so each row covers both the shared parser and the way the program
// words and reports its errors.
TEST(ProgramCommandLines, RefusalsKeepTheirTextsAndExitCodes) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // what standard error starts with
    };
    // The embedding server exits with 1 on a bad command line and the other programs with 2, and
    // scripts may depend on either. The wording differs too: for port 70000 the vector database
    // says "bad port 70000" and the cloud server "--port must be at most 65535". The embedding
    // server's later rows pass -m x so that a missing model file is not what gets them refused.
    // Rows ending in a newline pin the whole first line, while those ending in "usage" pin only
    // how the usage text begins.
    const std::vector<Case> cases = {
        {"velquarion-vectordb",
         {"--bogus"},
         2,
         "velquarion-vectordb: unknown argument --bogus\nusage: velquarion-vectordb [--host HOST]"},
        {"velquarion-vectordb", {"stray"}, 2, "velquarion-vectordb: unknown argument stray\n"},
        {"velquarion-vectordb", {"--port"}, 2, "velquarion-vectordb: --port needs a value\n"},
        {"velquarion-vectordb", {"--port", "70000"}, 2, "velquarion-vectordb: bad port 70000\n"},
        {"velquarion-vectordb",
         {"--refuse-hybrid=12"},
         2,
         "velquarion-vectordb: --refuse-hybrid needs a status from 400 to 599\n"},
        {"velquarion-cloud",
         {"--frobnicate"},
         2,
         "velquarion-cloud: unknown option --frobnicate\nusage: velquarion-cloud"},
        {"velquarion-cloud", {"--data"}, 2, "velquarion-cloud: --data needs a value\n"},
        {"velquarion-cloud",
         {"--rate-window", "0"},
         2,
         "velquarion-cloud: --rate-window needs a whole number of at least 1\n"},
        {"velquarion-cloud", {"--port", "70000"}, 2, "velquarion-cloud: --port must be at most 65535\n"},
        {"velquarion-cloud",
         {"--qdrant", "ftp://db:6333"},
         2,
         "velquarion-cloud: --qdrant must be an http:// or https:// URL\n"},
        {"velquarion-cloud",
         {"--qdrant-key-file", "/nonexistent/qdrant.key"},
         2,
         "velquarion-cloud: cannot read --qdrant-key-file /nonexistent/qdrant.key\n"},
        {"velquarion-cloud",
         {"--qdrant-prefix", "a/b"},
         2,
         "velquarion-cloud: --qdrant-prefix takes letters, digits, '_' and '-' only\n"},
        {"velquarion-embedding-server",
         {},
         1,
         "velquarion-embedding-server: no model file given (-m FILE); see --help\n"},
        {"velquarion-embedding-server", {"-m"}, 1, "velquarion-embedding-server: missing value after -m\n"},
        {"velquarion-embedding-server",
         {"-m", "x", "stray"},
         1,
         "velquarion-embedding-server: unexpected argument: stray\n"},
        {"velquarion-embedding-server",
         {"-m", "x", "--port", "q"},
         1,
         "velquarion-embedding-server: bad value for --port: q\n"},
        {"velquarion-embedding-server",
         {"-m", "x", "-ub", "0"},
         1,
         "velquarion-embedding-server: -ub must be at least 1\n"},
        {"velquarion-dev", {"scan", ".", "--exclude"}, 2, "velquarion-dev: --exclude needs a glob\n"},
        {"velquarion-dev", {"embed", "--port", "0", "text"}, 2, "velquarion-dev: bad port: 0\n"},
        {"velquarion-dev", {"search", "dir"}, 2, "velquarion-dev: usage: search DIR QUERY"},
        // An argument that holds a newline or a terminal's commands is quoted escaped, on one line.
        {"velquarion-vectordb",
         {"\x1B[2J\x1B]0;owned\x07"},
         2,
         "velquarion-vectordb: unknown argument \\x1B[2J\\x1B]0;owned\\x07\nusage: "},
        {"velquarion-vectordb", {"--port", "1\n2"}, 2, "velquarion-vectordb: bad port 1\\x0A2\n"},
        {"velquarion-cloud", {"--x\x1B[31m\n"}, 2, "velquarion-cloud: unknown option --x\\x1B[31m\\x0A\nusage: "},
        {"velquarion-embedding-server",
         {"-m", "x", "\x1B[2J"},
         1,
         "velquarion-embedding-server: unexpected argument: \\x1B[2J\n"},
        {"velquarion-dev", {"no\x1B[2Jverb"}, 2, "velquarion-dev: unknown verb 'no\\x1B[2Jverb' (see --help)\n"},
        {"velquarion-dev",
         {"tool", "/nonexistent\x1B[2J", "x"},
         2,
         "velquarion-dev: not a folder: /nonexistent\\x1B[2J\n"},
    };
    for (const Case& c : cases) {
        const vq::RunResult r = runBuilt(c.program, c.args);
        // One row passes no arguments, and front() on an empty vector is undefined, hence the
        // check.
        const std::string shown = std::string(c.program) + " " + (c.args.empty() ? "" : c.args.front());
        EXPECT_EQ(r.status.exitCode, c.exitCode) << shown << "\n" << r.err;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The usage text after the prefix can change without breaking the row.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << shown << "\n" << r.err;
        // Nothing may reach standard output on a refusal, where a script would take it for a
        // result.
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST(ProgramCommandLines, HelpAndVersionAreTheResultOnStandardOutput) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out;  // what standard output starts with
    };
    // The version row names no model file and still exits with 0, so the version is answered
    // before the check that refuses a run without -m.
    const std::vector<Case> cases = {
        {"velquarion-vectordb", {"--help", "--bogus"}, "usage: velquarion-vectordb"},  // help ends the parse
        {"velquarion-cloud", {"-h"}, "usage: velquarion-cloud"},
        {"velquarion-embedding-server", {"--help"}, "usage: velquarion-embedding-server -m FILE"},
        {"velquarion-embedding-server",
         {"--embeddings", "--pooling", "mean", "--version"},
         "velquarion-embedding-server 1 (lexical engine)\n"},
    };
    for (const Case& c : cases) {
        const vq::RunResult r = runBuilt(c.program, c.args);
        EXPECT_EQ(r.status.exitCode, 0) << c.program << "\n" << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.program << "\n" << r.out;
        // Help that was asked for is a success, so unlike the usage text after a refusal it leaves
        // standard error empty.
        EXPECT_EQ(r.err, "") << c.program;
    }
    // Checks the layout of one long entry in a real program's help: the second line of its
    // description starts in the same column as the first. The text is searched for anywhere, so
    // options can be added around it.
    const vq::RunResult cloud = runBuilt("velquarion-cloud", {"--help"});
    EXPECT_NE(cloud.out.find(
                  "  --rate-clients N          client addresses the rate limits track at once; past that, newcomers\n"
                  "                            share one count until old windows end (default 100000)\n"),
              std::string::npos)
        << cloud.out;
}

// Unlike the runs above, this server is meant to keep running, so it is started in the background,
// sent the signal and then waited for.
TEST(ProgramCommandLines, TheCloudServerEndsCleanlyOnSigterm) {
    // Declared before the server so that it is destroyed after it: the folder stays in place as
    // long as the server handle exists.
    vqtest::TempDir data;
    int port = 0;
    // The helper passes in a port, and the lambda builds the full command line for it, which lets
    // the port be chosen at launch and not written into the test.
    auto server = vqtest::startOnFreePort(port, [&](int p) {
        return std::vector<std::string>{vqtest::builtProgram("velquarion-cloud").string(),
                                        "--port",
                                        std::to_string(p),
                                        "--data",
                                        (data.path() / "cloud").string(),
                                        "--log-disable"};
    });
    server->kill(SIGTERM);
    // The result is a raw wait status, not an exit code, and -1 means the server had not ended
    // within 20 seconds. The assertion stops the test there, because the macros below would make
    // no sense of -1.
    const int status = server->wait(std::chrono::seconds(20));
    ASSERT_NE(status, -1) << "still running";
    // Without a handler SIGTERM kills the process, which then counts as signalled and not as
    // exited. This line tells an orderly stop from that, and the exit code has a meaning only when
    // it holds.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
