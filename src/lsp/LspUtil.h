#pragma once
// Small helpers of the language-server side: UTF-8 checks, executable tests and a short
// run-to-completion of a helper program (which, tar, unzip, gunzip).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vq::lsputil {

bool validUtf8(const std::string& s);

// A regular file (after following symlinks) that this user may execute.
bool isExecutableFile(const std::string& path);

// The current user's home folder without a trailing "/".
std::string homeFolder();

// Descending order where runs of digits compare as numbers ("20.11.1" before "9.11.2").
bool numericGreater(const std::string& a, const std::string& b);

}  // namespace vq::lsputil

namespace vq::lsputil {

struct CaptureResult {
    int exitCode = -1;  // the exit status, or 128 + signal when the child was killed
    std::string out;
    std::string err;
    bool timedOut = false;
};

// Runs argv (argv[0] an absolute path) to completion with stdin from /dev/null, capturing both
// output streams. Throws std::system_error when the program cannot be started.
CaptureResult runCapture(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> timeout,
                         const std::optional<std::string>& workingDirectory = std::nullopt);

}  // namespace vq::lsputil
