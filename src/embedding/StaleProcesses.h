#pragma once
// Finding the embedding servers on our port, and the record of the ones we launched. Only
// processes of this user that listen on the port and are an embedding server (llama-server or
// velquarion-embedding-server) count: a client of the port, another program that happens to
// listen there, or another user's process is never signalled. Of those, only a server recorded as
// launched by this user's application (or developer verbs) with the same data folder may be ended:
// another instance's server (another data folder) looks just the same from /proc.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vq {

// Process ids (other than our own) that qualify, found through /proc.
std::vector<int> staleEmbeddingServers(int port);

// When the process started (field 22 of /proc/PID/stat, clock ticks since boot); absent when there
// is no such process. With the pid it names one process, where the pid alone may be reused.
std::optional<unsigned long long> processStartTime(int pid);

// The record, in the data folder, of the server launched on the port: its pid and start time.
// Written atomically; a failure to write is logged, never thrown.
void recordLaunchedServer(const std::filesystem::path& dataDirectory, int port, int pid);
// Removes the port's record when it names this pid.
void forgetLaunchedServer(const std::filesystem::path& dataDirectory, int port, int pid);
// The recorded server of the port when that very process still runs (same pid, same start time)
// and is an embedding server.
std::optional<int> recordedLaunchedServer(const std::filesystem::path& dataDirectory, int port);

// True for the program names of embedding servers we may end.
bool isEmbeddingServerProgram(const std::string& programName);

// SIGTERM, then SIGKILL for whoever is still there after the grace; waits (bounded) until every
// thread of theirs has gone, so that what they held (a listening port) is free again.
void endProcesses(const std::vector<int>& pids, std::chrono::milliseconds grace);

}  // namespace vq
