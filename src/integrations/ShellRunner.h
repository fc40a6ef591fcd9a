#pragma once
// Runs one command line through the user's login shell (so their profile's tools are found) and
// hands back its output, error output and exit code. The line is the command as given: any text
// that did not come from us goes into it through shellQuote/shellLine, never pasted in.
//
// The search path puts ~/.local/bin (where the bridge and user-installed tools live) and the system
// folders first; tests inject a path of their own, which is then used exactly. A run ends when the
// shell has exited: what a background command (`server &`) still writes to the inherited pipes
// is not waited for, and it keeps running. A run past its time-out ends the shell's whole process
// group, a grandchild holding the pipes included. Each run writes its command and its outcome to
// the log: the first 200 characters of the output, or the whole error output.
//
// Thread rules: blocking; call from a worker, never the main thread. Calls on one runner are served
// one at a time (a second call starts its child after the first has ended).

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vq::integrations {

struct ShellResult {
    std::string output;       // standard output, UTF-8, trimmed; "" when not valid UTF-8
    std::string errorOutput;  // standard error, the same; the start failure's text when it did not start
    int exitCode = -1;        // -1 when the shell could not start; 128 + N for a child ended by signal N
    bool timedOut = false;
    bool cancelled = false;
    bool succeeded() const { return exitCode == 0 && !timedOut && !cancelled; }
};

// One shell word: the text in single quotes, every single quote in it written as '\''.
std::string shellQuote(std::string_view word);
// The words quoted and joined with blanks: a command line that runs exactly these arguments.
std::string shellLine(const std::vector<std::string>& words);

class ShellRunner {
public:
    struct Options {
        // The shell; empty means the user's login shell (password database), else /bin/bash.
        std::string shell;
        // The search path, used exactly; absent means ~/.local/bin, the system folders, then what
        // the login profile put on it.
        std::optional<std::string> path;
        std::chrono::milliseconds timeout = std::chrono::minutes(30);
        // A stop request ends a running command's group at once (the owner is going away) and
        // every later run fails at once with `cancelled`.
        std::stop_token stop;
    };
    ShellRunner() : ShellRunner(Options{}) {}
    explicit ShellRunner(Options options);

    ShellResult run(const std::string& commandLine);
    // `which NAME` succeeds with output.
    bool commandExists(const std::string& name);
    // An executable file NAME in one of the runner's own search folders (no shell involved).
    std::optional<std::filesystem::path> onPath(const std::string& name) const;

    bool isPackageManagerInstalled();  // apt-get
    bool isDockerInstalled();
    bool isOllamaInstalled();

    // The folders searched first, in order ("~/.local/bin" expanded, then the system folders).
    static std::string defaultPath();

private:
    std::string searchPath() const;

    Options options_;
    std::mutex serial_;
};

}  // namespace vq::integrations
