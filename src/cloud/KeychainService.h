#pragma once
// The session's secrets and identity (access and refresh token, user id and e-mail) and the
// enterprise API key, one item each in the secret store under the application's service name.
// A thin layer: all policy (when to write, read or clear) belongs to the callers.
// Thread safety: an actor (one mutex); any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/settings/SecretStore.h"

namespace vq {

class KeychainError : public std::runtime_error {
public:
    enum class Kind { saveFailed, readFailed, encodingFailed };
    KeychainError(Kind kind, std::int32_t status);
    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }

private:
    Kind kind_;
    std::int32_t status_;
};

class KeychainService {
public:
    enum class Key { accessToken, refreshToken, userId, userEmail, enterpriseAPIKey };
    static std::string_view accountName(Key key);  // "access_token", ...

    explicit KeychainService(std::shared_ptr<SecretStore> store);

    // Replaces the item; text that is not UTF-8 fails with encodingFailed and changes nothing.
    // A refused write fails with saveFailed and leaves no item for the key.
    void save(std::string_view value, Key key);
    // The stored text; absent for a missing item, an unreachable store or bytes that are not UTF-8.
    std::optional<std::string> load(Key key);
    // Never fails; a missing item is fine.
    void remove(Key key);

private:
    std::mutex mutex_;
    std::shared_ptr<SecretStore> store_;
};

class APIClient;
// What start-up installs on the API client before the session is restored: every new pair of
// tokens is saved (access, then refresh) when both are present; failures are dropped, a failed
// first save skips the second, and a cleared pair writes nothing.
void installKeychainTokenHook(APIClient& api, std::shared_ptr<KeychainService> keychain);

}  // namespace vq
