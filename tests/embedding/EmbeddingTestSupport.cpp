/*
 * Runs the real embedding server as a child process and talks to it over loopback HTTP. The
 * constructor picks a free port and launches the program without waiting for it, so a test calls
 * waitHealthy first and then passes port() to httpGet or httpPost. What the server wrote about its
 * requests is read back separately, from a file, by readRequestLog.
 */
#include "EmbeddingTestSupport.h"

#include "core/http/HttpClient.h"

#include <fstream>
#include <thread>

namespace vqembedtest {

std::filesystem::path serverProgram() { return vqtest::builtProgram("velquarion-embedding-server"); }
std::filesystem::path bundledModel() { return serverProgram().parent_path() / "velquarion-embedding-model.tsv"; }

HttpResult httpGet(int port, const std::string& path) {
    vq::HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    r.timeout = std::chrono::seconds(10);
    auto res = vq::HttpClient().send(r);
    return {res.status, res.body};
}

HttpResult httpPost(int port, const std::string& path, const std::string& body) {
    auto r = vq::HttpRequest::json("POST", "http://127.0.0.1:" + std::to_string(port) + path, body);
    r.timeout = std::chrono::seconds(10);
    auto res = vq::HttpClient().send(r);
    return {res.status, res.body};
}

ServerProcess::ServerProcess(std::vector<std::string> extraArgs, std::vector<std::string> env,
                             std::filesystem::path model)
    : port_(vqtest::freePort()) {
    std::vector<std::string> argv = {serverProgram().string(), "-m",           model.string(), "--port",
                                     std::to_string(port_),    "--log-disable"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    child_ = std::make_unique<vqtest::ChildProcess>(argv, env);
}

bool ServerProcess::waitHealthy(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The deadline is checked only between tries, so a request already under way, with its own
    // limit of 10 seconds, can carry the wait past the timeout.
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            if (httpGet(port_, "/health").status == 200) return true;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> readRequestLog(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    // A file that cannot be opened gives an empty list, the same as a log without requests.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace vqembedtest
