/*
 * Starts velquarion-cloud as a child process, polls it over HTTP until it answers, then builds the
 * client side against it. One keychain is shared by the API client's token hook and the auth
 * service, and accessToken() reads from it too. Registering the account comes last, since it needs
 * the running server and all of these clients.
 */
#include "CloudService.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "LocalServices.h"
#include "core/http/HttpClient.h"
#include "core/settings/SecretStore.h"

namespace vqbench {

CloudService::CloudService(const std::filesystem::path& bin, const std::filesystem::path& work, int vectorDbPort)
    : port_(freePort()) {
    vq::ProcessOptions o;
    o.argv = {(bin / "velquarion-cloud").string(),
              "--port",
              std::to_string(port_),
              "--data",
              (work / "cloud").string(),
              "--qdrant",
              "http://127.0.0.1:" + std::to_string(vectorDbPort),
              "--rate-limit",
              "1000000",
              "--auth-rate-limit",
              "1000",
              "--access-ttl",
              "86400",
              "--log-disable"};
    server_ = std::make_unique<vq::ChildProcess>(
        o, vq::ChildProcess::Stdios{vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Inherit});
    bool up = false;
    // A request without a token is expected to be refused, so 401 is the sign that the server is
    // up. While sending throws, the pauses add up to at most 400 * 25 ms = 10 s.
    for (int i = 0; i < 400 && !up; ++i) {
        try {
            vq::HttpRequest r;
            r.url = base() + "/users/me/indexes";
            up = vq::HttpClient().send(r).status == 401;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    if (!up) throw std::runtime_error("velquarion-cloud did not come up");
    keychain_ = std::make_shared<vq::KeychainService>(std::make_shared<vq::MemorySecretStore>());
    api_ = std::make_shared<vq::APIClient>(base());
    vq::installKeychainTokenHook(*api_, keychain_);
    auth_ = std::make_shared<vq::AuthService>(api_, keychain_);
    auth_->registerUser(kEmail, kPassword);
}

// Gives an empty string when the keychain holds no access token.
std::string CloudService::accessToken() const {
    return keychain_->load(vq::KeychainService::Key::accessToken).value_or("");
}

// The clients go before the server they talk to.
CloudService::~CloudService() {
    auth_.reset();
    api_.reset();
    server_.reset();
}

}  // namespace vqbench
