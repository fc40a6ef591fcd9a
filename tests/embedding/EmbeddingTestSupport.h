#pragma once
// Helpers for the embedding tests: our real embedding server on a free port, plain HTTP calls to
// it, and the request log the server writes when asked.

#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vqembedtest {

std::filesystem::path serverProgram();
std::filesystem::path bundledModel();

struct HttpResult {
    long status = 0;
    std::string body;
};
HttpResult httpGet(int port, const std::string& path);
HttpResult httpPost(int port, const std::string& path, const std::string& body);

// velquarion-embedding-server started directly (not through the manager).
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> extraArgs = {}, std::vector<std::string> env = {},
                           std::filesystem::path model = bundledModel());
    int port() const { return port_; }
    vqtest::ChildProcess& process() { return *child_; }
    // Waits until GET /health answers 200.
    bool waitHealthy(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    int port_;
    std::unique_ptr<vqtest::ChildProcess> child_;
};

// Lines "<texts> <status>" the server appended to its request log.
std::vector<std::string> readRequestLog(const std::filesystem::path& path);

}  // namespace vqembedtest
