#pragma once
// velquarion-cloud started from the build's bin folder for one benchmark run, on a free port, in
// front of a vector database the caller names, with one account registered and signed in. Ends
// with this object. Single-threaded set-up; the API client it hands out is safe from any thread.

#include <filesystem>
#include <memory>
#include <string>

#include "cloud/APIClient.h"
#include "cloud/AuthService.h"
#include "cloud/KeychainService.h"
#include "core/system/Process.h"

namespace vqbench {

class CloudService {
public:
    // The account every run registers.
    static constexpr const char* kEmail = "bench@example.com";
    static constexpr const char* kPassword = "a long benchmark password";

    // Throws std::runtime_error when the server does not come up.
    CloudService(const std::filesystem::path& bin, const std::filesystem::path& work, int vectorDbPort);
    ~CloudService();
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    const std::shared_ptr<vq::APIClient>& api() const { return api_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }
    // The signed-in account's bearer token, for raw requests.
    std::string accessToken() const;
    // The server's process, for its memory figures.
    int pid() const { return server_->pid(); }

private:
    int port_;
    std::unique_ptr<vq::ChildProcess> server_;
    std::shared_ptr<vq::KeychainService> keychain_;
    std::shared_ptr<vq::APIClient> api_;
    std::shared_ptr<vq::AuthService> auth_;
};

}  // namespace vqbench
