#pragma once
// The bridge's command line: which project server to talk to (--host/--port, or the environment
// an agent's configuration sets), --help, --version; and the bridge's fixed time-out. Plain values
// and pure functions; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqmcp {

extern const char* const kVersionText;

// The help text: how to run and configure the bridge, whose configuration example names the
// bridge found at `programPath`.
std::string helpText(const std::string& programPath);

// The running program's own path (what an agent's configuration names), else `argv0`.
std::string executablePath(const char* argv0);

// The bridge waits this long for one HTTP exchange: a shell command may use its whole 30 s and a
// first language-server call may take longer, and either must reach the agent as a result.
inline constexpr double kRequestTimeoutSeconds = 120.0;

struct CLIArguments {
    std::string host = "localhost";
    std::int64_t port = 3333;
    bool showHelp = false;
    bool showVersion = false;

    // Looks up an environment variable; nothing when it is not set.
    using Environment = std::function<std::optional<std::string>(const char*)>;

    // The arguments after the program name. Never fails and prints nothing: unknown arguments and
    // unreadable numbers are skipped.
    static CLIArguments parse(const std::vector<std::string>& args, const Environment& env);
    // The same with the process environment and argv.
    static CLIArguments parse(int argc, char** argv);
};

}  // namespace vqmcp
