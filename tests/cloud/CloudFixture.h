#pragma once
// A real velquarion-cloud process on a free port with its data in a temporary folder, in front of
// a real velquarion-vectordb of its own (unless the arguments name a --qdrant), clients that talk
// to it, and accounts registered through the real auth service. Given a TestClock, the process is
// the server's test build, velquarion-cloud-testclock, whose clock the test moves.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/TestEnvironment.h"
#include "cloud/APIClient.h"
#include "cloud/AuthService.h"
#include "core/http/HttpClient.h"
#include "support/TestSupport.h"

namespace vqtest {

// The cloud server's clock moved forward by a number of seconds (velquarion-cloud-testclock only).
struct TestClock {
    TempDir dir;
    std::filesystem::path file = dir.path() / "clock";
    TestClock() { set(0); }
    void set(long seconds) const { std::ofstream(file) << seconds; }
    std::string env() const { return std::string(vq::testenv::kCloudClockFile) + "=" + file.string(); }
};

class CloudServer {
public:
    explicit CloudServer(std::vector<std::string> extraArgs = {}, std::vector<std::string> extraEnv = {})
        : CloudServer("velquarion-cloud", std::move(extraArgs), std::move(extraEnv)) {}
    CloudServer(std::vector<std::string> extraArgs, const TestClock& clock)
        : CloudServer("velquarion-cloud-testclock", std::move(extraArgs), {clock.env()}) {}

private:
    CloudServer(std::string program, std::vector<std::string> extraArgs, std::vector<std::string> extraEnv)
        : program_(std::move(program)), extra_(std::move(extraArgs)), env_(std::move(extraEnv)) {
        if (std::find(extra_.begin(), extra_.end(), "--qdrant") == extra_.end()) {
            startVectorDb();
            extra_.insert(extra_.end(), {"--qdrant", vectorDbURL()});
        }
        start();
    }

public:
    // The vector database behind the server (on the same port and data when started again).
    void startVectorDb() {
        if (vectorDbPort_ == 0) {
            vectorDb_ = startVectorDatabase(vectorDbPort_, vectorDbData_.path());
            return;
        }
        vectorDb_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{builtProgram("velquarion-vectordb").string(), "--port",
                                     std::to_string(vectorDbPort_), "--data", vectorDbData_.path().string()});
        if (!waitForOwnListener(*vectorDb_, vectorDbPort_))
            throw std::runtime_error("the vector database did not start");
    }
    void killVectorDb() {
        vectorDb_->kill(9);
        vectorDb_->wait();
        vectorDb_.reset();
    }
    // Stops and continues the vector database without ending it: it keeps its port and its
    // connections, and answers nothing in between (a hung server).
    void pauseVectorDb() { vectorDb_->kill(SIGSTOP); }
    void resumeVectorDb() { vectorDb_->kill(SIGCONT); }
    std::string vectorDbURL() const { return "http://127.0.0.1:" + std::to_string(vectorDbPort_); }
    void start() {
        proc_ = startOnFreePort(
            port_,
            [&](int port) {
                std::vector<std::string> argv = {
                    builtProgram(program_).string(),   "--port",       std::to_string(port), "--data",
                    (data_.path() / "cloud").string(), "--log-disable"};
                argv.insert(argv.end(), extra_.begin(), extra_.end());
                return argv;
            },
            env_);
    }
    void crash() {
        proc_->kill(9);
        proc_->wait();
        proc_.reset();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }
    int port() const { return port_; }
    int pid() const { return proc_->pid(); }
    bool running() { return proc_ && proc_->running(); }
    const std::filesystem::path& dataDir() const { return data_.path(); }

    // A raw call with an optional bearer token, as any HTTP client would make it.
    vq::HttpResponse call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                          const std::string& token = "") const {
        vq::HttpRequest r;
        r.method = method;
        r.url = base() + path;
        if (!body.is_null()) {
            r.body = body.dump();
            r.headers.emplace_back("Content-Type", "application/json");
        }
        if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
        return vq::HttpClient().send(r);
    }

private:
    std::string program_;
    TempDir vectorDbData_;
    int vectorDbPort_ = 0;
    std::unique_ptr<ChildProcess> vectorDb_;
    TempDir data_;
    std::vector<std::string> extra_;
    std::vector<std::string> env_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> proc_;
};

// A keyring that, while `refusing`, refuses every write with its own error code (a read-only or
// full keyring); otherwise it keeps values as a keyring does.
class RefusingSecretStore : public vq::SecretStore {
public:
    static constexpr int kStatus = 5;
    vq::SecretWriteResult set(std::string_view account, std::string_view value) override {
        if (refusing) return {kStatus, "the keyring is read-only", true};
        return held.set(account, value);
    }
    vq::SecretLookup get(std::string_view account) override { return held.get(account); }
    vq::SecretWriteResult remove(std::string_view account) override { return held.remove(account); }

    std::atomic<bool> refusing{true};
    vq::MemorySecretStore held;
};

// One signed-in account: its client, secret store and auth service.
struct CloudAccount {
    std::shared_ptr<vq::SecretStore> secrets;
    std::shared_ptr<vq::KeychainService> keychain;
    std::shared_ptr<vq::APIClient> api;
    std::shared_ptr<vq::AuthService> auth;
    std::string email;

    // `store` defaults to one in memory.
    explicit CloudAccount(const CloudServer& server, std::shared_ptr<vq::SecretStore> store = nullptr)
        : secrets(store ? std::move(store) : std::make_shared<vq::MemorySecretStore>()),
          keychain(std::make_shared<vq::KeychainService>(secrets)),
          api(std::make_shared<vq::APIClient>(server.base())) {
        vq::installKeychainTokenHook(*api, keychain);
        auth = std::make_shared<vq::AuthService>(api, keychain);
    }
    static std::unique_ptr<CloudAccount> registered(const CloudServer& server, const std::string& email,
                                                    const std::string& password = "correct horse battery") {
        auto a = std::make_unique<CloudAccount>(server);
        a->email = email;
        a->auth->registerUser(email, password);
        return a;
    }
    std::string accessToken() { return keychain->load(vq::KeychainService::Key::accessToken).value_or(""); }
};

}  // namespace vqtest
