#pragma once
// Which programs a bash command line starts, as far as can be told without running it, so the
// shell tool can screen them. Every simple command counts: those split at ; & | && || and line
// breaks, in subshells and { } groups, and inside command substitutions $(…) and `…` and process
// substitutions <(…) >(…) (also within double quotes and unquoted here-documents). For each, the
// program is found past leading assignments, redirections and reserved words, and through the
// wrappers that run the rest of their arguments as a command (env, time, command, nice, sudo,
// nohup, exec, xargs, timeout, stdbuf and the like, with their options); the command strings of
// `bash -c`, `eval` and `env -S` are read as command lines of their own.
//
// A program named at run time (`$cmd`, `$(echo less)`) cannot be known here and is not reported.
// Pure functions: any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

// The program names (the last path component of each, quotes removed, in lower case), in no
// promised order; none when the line nests substitutions and command strings too deeply to be
// read in full.
std::optional<std::vector<std::string>> programsStarted(std::string_view commandLine);

}  // namespace vq
