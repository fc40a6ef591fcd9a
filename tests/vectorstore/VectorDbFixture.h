#pragma once
// A real velquarion-vectordb process on a free port with its data in a temporary folder, and a
// raw HTTP helper for talking to it the way any Qdrant client would.

#include "core/http/HttpClient.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vqtest {

class VectorDb {
public:
    explicit VectorDb(std::vector<std::string> extraArgs = {}, std::vector<std::string> env = {})
        : extra_(std::move(extraArgs)), env_(std::move(env)) {
        start();
    }

    void start() {
        proc_ = startOnFreePort(
            port_,
            [&](int port) {
                std::vector<std::string> argv = {builtProgram("velquarion-vectordb").string(), "--port",
                                                 std::to_string(port), "--data", (data_.path() / "db").string()};
                argv.insert(argv.end(), extra_.begin(), extra_.end());
                return argv;
            },
            env_);
    }
    // Kills the process without warning (SIGKILL) and waits for it.
    void crash() {
        proc_->kill(9);
        proc_->wait();
        proc_.reset();
    }
    // Asks the process to stop (SIGTERM) and answers its wait status.
    int terminate() {
        proc_->kill(15);
        const int status = proc_->wait();
        proc_.reset();
        return status;
    }
    const std::filesystem::path& dataDir() const { return data_.path(); }
    void restart() {
        crash();
        start();
    }

    int port() const { return port_; }
    int pid() const { return proc_ ? proc_->pid() : -1; }
    ChildProcess* process() const { return proc_.get(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    vq::HttpResponse call(const std::string& method, const std::string& path, const std::string& body = "") const {
        vq::HttpRequest r;
        r.method = method;
        r.url = base() + path;
        r.body = body;
        if (!body.empty()) {
            r.headers.emplace_back("Content-Type", "application/json");
            r.headers.emplace_back("Expect", "");
        }
        return http_.send(r);
    }
    nlohmann::json callJson(const std::string& method, const std::string& path, const nlohmann::json& body) const {
        auto r = call(method, path, body.dump());
        return nlohmann::json::parse(r.body);
    }

private:
    TempDir data_;
    std::vector<std::string> extra_;
    std::vector<std::string> env_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> proc_;
    vq::HttpClient http_;
};

}  // namespace vqtest
