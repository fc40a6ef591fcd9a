#pragma once
// Running an agent's shell command line in the project folder: screened first against
// destructive commands, interactive programs (also behind wrappers such as env, sudo or xargs and
// inside substitutions) and long-running servers, then run by /bin/bash with stdin from /dev/null
// and our environment less our own secrets. At the time-out everything the command started is
// ended (SIGTERM, then SIGKILL), grandchildren that left its process group included, and the
// answer is a failure whose exit code is the number of the signal that ended the shell (SIGTERM's
// when the shell exited by itself as it was being ended, whatever its status). Output is
// kept up to a byte bound while the pipes keep draining, then cut to the character limit (0: only
// the truncation marker), bytes that are not UTF-8 shown as replacement characters. Once the shell
// exits, output still arriving is read for a moment and the call returns; what the command sent to
// the background keeps running, untracked, and the output pipes it may still hold go to this
// component's drain (core/system/PipeDrain.h), so its writes neither fail nor block.
//
// Thread-safe: the commands of one instance run one after the other.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/system/PipeDrain.h"
#include "core/system/ProjectPath.h"
#include "tools/ToolRecords.h"

namespace vq {

struct ShellCommandRequest {
    std::string command;
    std::optional<std::string> cwd;
    bool capture_stderr = true;
    std::optional<std::int64_t> max_answer_chars;  // below 0: the default
    std::optional<double> timeout_seconds;         // never set by the route
    static ShellCommandRequest fromJson(const nlohmann::json& args);
};

class MCPShellCommand {
public:
    static constexpr std::int64_t kMaxOutputChars = 100000;
    static constexpr double kDefaultTimeoutSeconds = 30.0;
    static constexpr const char* kTruncationMarker = "\n... (output truncated)";

    explicit MCPShellCommand(std::string projectPath);

    // Throws MCPShellError.
    MCPShellCommandResult execute(const ShellCommandRequest& request);
    // Throws MCPShellError when the command is refused.
    static void validateCommand(const std::string& command);

    // Grace between SIGTERM and SIGKILL at the time-out.
    void setKillGrace(std::chrono::milliseconds grace) { killGrace_ = grace; }

private:
    ProjectPath project_;
    std::chrono::milliseconds killGrace_{2000};
    std::mutex mutex_;
    // Output pipes still held by processes that commands left in the background.
    PipeDrain leftoverPipes_;
};

}  // namespace vq
