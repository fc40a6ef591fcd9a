#pragma once
// Finding and ending embedding servers that an earlier run left listening on our port. Only
// processes of this user that listen on the port and are an embedding server (llama-server or
// velquarion-embedding-server) qualify: a client of the port, another program that happens to
// listen there, or another user's process is never signalled.

#include <chrono>
#include <string>
#include <vector>

namespace vq {

// Process ids (other than our own) that qualify, found through /proc.
std::vector<int> staleEmbeddingServers(int port);

// True for the program names of embedding servers we may end.
bool isEmbeddingServerProgram(const std::string& programName);

// SIGTERM, then SIGKILL for whoever is still there after the grace; waits (bounded) for them to go.
void endProcesses(const std::vector<int>& pids, std::chrono::milliseconds grace);

}  // namespace vq
