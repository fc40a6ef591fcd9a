#include "tools/ShellCommand.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/system/Process.h"
#include "core/text/UnicodeText.h"
#include "tools/Regex.h"
#include "tools/ShellPrograms.h"
#include "tools/ToolErrors.h"
#include "tools/ToolRequest.h"
#include "tools/ToolText.h"

extern char** environ;

namespace vq {
namespace fs = std::filesystem;

namespace {

const std::array<std::string_view, 10> kBlockedCommands{
    "rm -rf /",        "rm -rf ~",          "rm -rf /*",  ":(){ :|:& };:",  "mkfs",
    "dd if=/dev/zero", "dd if=/dev/random", "> /dev/sda", "chmod -R 777 /", "chown -R"};

const std::array<std::string_view, 10> kBlockedPatterns{
    R"(rm\s+-rf\s+/(?!\w))", R"(rm\s+-rf\s+~)", R"(>\s*/dev/sd)",  R"(mkfs\.)",    R"(\|\s*sh)",
    R"(\|\s*bash)",          R"(curl.*\|.*sh)", R"(wget.*\|.*sh)", R"(sudo\s+rm)", R"(sudo\s+chmod)"};

// The listed interactive programs, by the program name a simple command starts with.
const std::array<std::string_view, 8> kInteractivePrograms{"vim", "nano", "vi", "less", "more", "top", "htop", "man"};

const std::array<std::string_view, 9> kLongRunning{"npm start", "yarn start",   "python -m http.server",
                                                   "flask run", "rails server", "rails s",
                                                   "go run",    "cargo run",    "node server"};

// Variables of ours that hold secrets. The command is whatever an agent (or text planted in a
// file the agent read) asks for, so it must not be able to read our keys and tokens; the user's
// own environment passes unchanged, as their commands need it (PATH, HOME, proxies, tool
// settings). Our variables are matched by prefix and by a secret-bearing word in the name, so one
// added later is covered without being listed; others of ours (ports, hosts) pass.
constexpr std::array<std::string_view, 2> kOwnVariablePrefixes{"VQ_", "VELQUARION_"};
constexpr std::array<std::string_view, 10> kSecretWords{"KEY",  "TOKEN",  "SECRET",  "PASS", "CREDENTIAL",
                                                        "AUTH", "COOKIE", "SESSION", "DSN",  "PRIVATE"};

bool isOwnSecret(std::string_view name) {
    const auto prefix = std::find_if(kOwnVariablePrefixes.begin(), kOwnVariablePrefixes.end(),
                                     [&](std::string_view p) { return name.rfind(p, 0) == 0; });
    if (prefix == kOwnVariablePrefixes.end()) return false;
    return std::any_of(kSecretWords.begin(), kSecretWords.end(), [&](std::string_view word) {
        return name.find(word, prefix->size()) != std::string_view::npos;
    });
}

std::vector<std::string> ownSecretsInEnvironment() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (isOwnSecret(name)) names.emplace_back(name);
    }
    return names;
}

// The captured bytes as text: a cut in the middle of a character drops that character; bytes
// that are not UTF-8 become replacement characters, so one stray byte does not cost the rest.
std::string decoded(std::string bytes, bool cutInBytes) {
    if (cutInBytes) {
        std::size_t keep = bytes.size();
        std::size_t back = 0;
        while (keep > 0 && back < 4 && (static_cast<unsigned char>(bytes[keep - 1]) & 0xC0) == 0x80) --keep, ++back;
        if (keep > 0 && static_cast<unsigned char>(bytes[keep - 1]) >= 0xC0) bytes.resize(keep - 1);
    }
    if (isValidUtf8(bytes)) return bytes;
    return withReplacementCharacters(bytes);
}

std::string limited(const std::string& text, bool cutInBytes, std::int64_t limit) {
    if (static_cast<std::int64_t>(characterCount(text)) > limit) {
        return tooltext::firstCharacters(text, std::size_t(limit)) + MCPShellCommand::kTruncationMarker;
    }
    return cutInBytes ? text + MCPShellCommand::kTruncationMarker : text;
}

}  // namespace

ShellCommandRequest ShellCommandRequest::fromJson(const nlohmann::json& args) {
    ShellCommandRequest r;
    r.command = toolargs::reqString(args, "command", "Missing command parameter");
    r.cwd = toolargs::optString(args, "cwd");
    r.capture_stderr = toolargs::optBool(args, "capture_stderr").value_or(true);
    r.max_answer_chars = toolargs::optInt(args, "max_answer_chars");
    return r;
}

MCPShellCommand::MCPShellCommand(std::string projectPath) : project_(projectPath) {}

void MCPShellCommand::validateCommand(const std::string& command) {
    const std::string lower = lowercased(command);
    for (std::string_view blocked : kBlockedCommands) {
        if (lower.find(lowercased(blocked)) != std::string::npos)
            throw MCPShellError::dangerousCommand("Command contains blocked pattern: " + std::string(blocked));
    }
    for (std::string_view pattern : kBlockedPatterns) {
        bool matched = false;
        try {
            matched = Regex(pattern, Regex::Options{false, false, true}).search(command);
        } catch (const RegexError&) {
            continue;
        } catch (const RegexLimitError&) {
            matched = true;  // a command too costly to screen is not run
        }
        if (matched) throw MCPShellError::dangerousCommand("Command matches blocked pattern");
    }
    const auto programs = programsStarted(command);  // options are case-sensitive; names come lower-cased
    // As with a pattern too costly to search: a line too deeply nested to read is not run.
    if (!programs) throw MCPShellError::dangerousCommand("Command matches blocked pattern");
    for (const auto& name : *programs) {
        if (std::find(kInteractivePrograms.begin(), kInteractivePrograms.end(), name) != kInteractivePrograms.end())
            throw MCPShellError::interactiveCommand("Interactive commands are not supported");
    }
    if (lower.find('&') == std::string::npos) {
        for (std::string_view entry : kLongRunning) {
            if (lower.find(entry) != std::string::npos)
                throw MCPShellError::longRunningCommand(
                    "This appears to be a long-running process. Add '&' to run in background or use a different "
                    "approach.");
        }
    }
}

MCPShellCommandResult MCPShellCommand::execute(const ShellCommandRequest& request) {
    std::lock_guard lock(mutex_);
    validateCommand(request.command);
    const auto start = std::chrono::steady_clock::now();
    const double timeout =
        request.timeout_seconds && std::isfinite(*request.timeout_seconds) && *request.timeout_seconds >= 0
            ? *request.timeout_seconds
            : kDefaultTimeoutSeconds;
    const std::int64_t limit =
        request.max_answer_chars && *request.max_answer_chars >= 0 ? *request.max_answer_chars : kMaxOutputChars;

    const std::string shown = request.cwd ? *request.cwd : ".";
    const auto dir = project_.resolve(request.cwd.value_or(""));
    std::error_code ec;
    if (!dir || !fs::exists(*dir, ec)) throw MCPShellError::workingDirectoryNotFound(shown);

    RunOptions options;
    options.process.argv = {"/bin/bash", "-c", request.command};
    options.process.workingDirectory = *dir;
    options.process.unsetEnvironment = ownSecretsInEnvironment();
    // A character is at most a few bytes in practice; beyond this bound output is read and dropped.
    options.maxOutputBytes = static_cast<std::size_t>(std::min<std::int64_t>(limit, 8'000'000) * 8 + 4096);
    options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(timeout, 1e9) * 1000.0));
    options.killGrace = killGrace_;
    // A command that runs into the time-out goes with everything it started (children that left
    // its process group with setsid included). One that returns in time keeps what it sent to the
    // background running, as an agent starting a dev server with "&" expects; such a process may
    // still hold the output pipes, which are then read and dropped until it lets go of them.
    options.endTreeAtTimeout = true;
    options.leftoverPipes = &leftoverPipes_;
    RunResult run;
    try {
        run = runProcess(options);
    } catch (const ProcessError& e) {
        throw MCPShellError::executionFailed(e.what());
    }

    MCPShellCommandResult result;
    // A command ended at its time-out failed, whatever its shell's status says: a shell may exit
    // by itself as the ending reaches it (a trap on SIGTERM, a `wait` that returns once its
    // children are gone), 0 included. It answers the signal the time-out sends.
    const bool ended = run.timedOut || run.cancelled;
    result.success = run.success();
    result.exit_code = run.status.exited() ? (ended ? SIGTERM : run.status.exitCode) : run.status.signal;
    result.stdout_text = limited(decoded(std::move(run.out), run.outTruncated), run.outTruncated, limit);
    if (request.capture_stderr)
        result.stderr_text = limited(decoded(std::move(run.err), run.errTruncated), run.errTruncated, limit);
    result.command = request.command;
    result.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace vq
