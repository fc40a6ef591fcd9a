#include "tools/ShellCommand.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/system/Process.h"
#include "core/text/UnicodeText.h"
#include "tools/Regex.h"
#include "tools/ToolErrors.h"
#include "tools/ToolRequest.h"
#include "tools/ToolText.h"

namespace vq {
namespace fs = std::filesystem;

namespace {

const std::array<std::string_view, 10> kBlockedCommands{
    "rm -rf /", "rm -rf ~", "rm -rf /*", ":(){ :|:& };:", "mkfs", "dd if=/dev/zero", "dd if=/dev/random",
    "> /dev/sda", "chmod -R 777 /", "chown -R"};

const std::array<std::string_view, 10> kBlockedPatterns{
    R"(rm\s+-rf\s+/(?!\w))", R"(rm\s+-rf\s+~)", R"(>\s*/dev/sd)", R"(mkfs\.)", R"(\|\s*sh)",
    R"(\|\s*bash)", R"(curl.*\|.*sh)", R"(wget.*\|.*sh)", R"(sudo\s+rm)", R"(sudo\s+chmod)"};

// The listed interactive programs, by the program name a simple command starts with.
const std::array<std::string_view, 8> kInteractivePrograms{"vim", "nano", "vi", "less", "more", "top", "htop", "man"};

const std::array<std::string_view, 9> kLongRunning{"npm start", "yarn start", "python -m http.server", "flask run",
                                                   "rails server", "rails s", "go run", "cargo run", "node server"};

// The program names of the simple commands of a command line: split at ; & | and line breaks
// (so also && and ||), leading variable assignments and "(" / "{" skipped, the first word's
// last path component taken.
std::vector<std::string> programNames(std::string_view command) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos <= command.size()) {
        const auto end = command.find_first_of(";&|\n", pos);
        std::string_view part = command.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        std::size_t i = 0;
        while (true) {
            while (i < part.size() && (part[i] == ' ' || part[i] == '\t' || part[i] == '(' || part[i] == '{' || part[i] == '!')) ++i;
            std::size_t j = i;
            while (j < part.size() && part[j] != ' ' && part[j] != '\t') ++j;
            std::string_view word = part.substr(i, j - i);
            if (word.empty()) break;
            const auto eq = word.find('=');
            if (eq != std::string_view::npos && eq > 0 && word.find('/') > eq) {
                i = j;  // NAME=value before the program
                continue;
            }
            const auto slash = word.rfind('/');
            if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
            while (!word.empty() && (word.front() == '"' || word.front() == '\'')) word.remove_prefix(1);
            while (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.remove_suffix(1);
            names.emplace_back(word);
            break;
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return names;
}

// The captured bytes as text: a cut in the middle of a character drops that character; bytes
// that are not UTF-8 give nothing.
std::optional<std::string> decoded(std::string bytes, bool cutInBytes) {
    if (cutInBytes) {
        std::size_t keep = bytes.size();
        std::size_t back = 0;
        while (keep > 0 && back < 4 && (static_cast<unsigned char>(bytes[keep - 1]) & 0xC0) == 0x80) --keep, ++back;
        if (keep > 0 && static_cast<unsigned char>(bytes[keep - 1]) >= 0xC0) bytes.resize(keep - 1);
    }
    if (!isValidUtf8(bytes)) return std::nullopt;
    return bytes;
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
    for (const auto& name : programNames(lower)) {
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
    const double timeout = request.timeout_seconds && std::isfinite(*request.timeout_seconds) && *request.timeout_seconds >= 0
                               ? *request.timeout_seconds
                               : kDefaultTimeoutSeconds;
    const std::int64_t limit =
        request.max_answer_chars && *request.max_answer_chars > 0 ? *request.max_answer_chars : kMaxOutputChars;

    const std::string shown = request.cwd ? *request.cwd : ".";
    const auto dir = project_.resolve(request.cwd.value_or(""));
    std::error_code ec;
    if (!dir || !fs::exists(*dir, ec)) throw MCPShellError::workingDirectoryNotFound(shown);

    RunOptions options;
    options.process.argv = {"/bin/bash", "-c", request.command};
    options.process.workingDirectory = *dir;
    // A character is at most a few bytes in practice; beyond this bound output is read and dropped.
    options.maxOutputBytes = static_cast<std::size_t>(std::min<std::int64_t>(limit, 8'000'000) * 8 + 4096);
    options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(timeout, 1e9) * 1000.0));
    options.killGrace = killGrace_;
    RunResult run;
    try {
        run = runProcess(options);
    } catch (const ProcessError& e) {
        throw MCPShellError::executionFailed(e.what());
    }

    MCPShellCommandResult result;
    result.exit_code = run.status.exited() ? run.status.exitCode : run.status.signal;
    result.success = run.status.exited() && run.status.exitCode == 0;
    result.stdout_text = limited(decoded(std::move(run.out), run.outTruncated).value_or(""), run.outTruncated, limit);
    if (request.capture_stderr) {
        if (auto err = decoded(std::move(run.err), run.errTruncated)) result.stderr_text = limited(*err, run.errTruncated, limit);
    }
    result.command = request.command;
    result.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace vq
