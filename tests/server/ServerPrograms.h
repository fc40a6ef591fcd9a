#pragma once
// Our three local servers (the vector database, the embedding server and a bare project server) as
// child processes on free ports, each with what a test needs to know that it is up and well. For
// tests that talk to every one of them the same way over real sockets. Test thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/RawHttp.h"
#include "support/TestSupport.h"

namespace servertest {

struct ServerProgram {
    const char* name;
    std::function<std::unique_ptr<vqtest::ChildProcess>(int& port, const vqtest::TempDir& dir)> start;
    std::string normalRequest;  // answered 200 by the server when well
};

inline std::vector<ServerProgram> serverPrograms() {
    const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    return {
        {"velquarion-vectordb",
         [](int& port, const vqtest::TempDir& dir) { return vqtest::startVectorDatabase(port, dir.path() / "db"); },
         "GET /collections HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"},
        {"velquarion-embedding-server",
         [](int& port, const vqtest::TempDir&) {
             const auto program = vqtest::builtProgram("velquarion-embedding-server");
             return vqtest::startOnFreePort(port, [&](int p) {
                 return std::vector<std::string>{program.string(),
                                                 "-m",
                                                 (program.parent_path() / "velquarion-embedding-model.tsv").string(),
                                                 "--port",
                                                 std::to_string(p),
                                                 "--log-disable"};
             });
         },
         health},
        {"project server",
         [](int& port, const vqtest::TempDir& dir) {
             return vqtest::startOnFreePort(port, [&](int p) {
                 return std::vector<std::string>{vqtest::builtProgram("vq_project_server_fixture").string(),
                                                 dir.path().string(), std::to_string(p)};
             });
         },
         health},
    };
}

// Whether the server answers its normal request 200 within a minute (the embedding server loads
// its model after it starts listening).
inline bool waitUntilWell(int port, const ServerProgram& server) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (vqtest::rawExchange(port, server.normalRequest).status != 200) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace servertest
