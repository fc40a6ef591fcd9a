#include "cloud/KeychainService.h"

#include "cloud/APIClient.h"
#include "core/text/UnicodeText.h"

namespace vq {

namespace {

std::string errorText(KeychainError::Kind kind, std::int32_t status) {
    switch (kind) {
        case KeychainError::Kind::saveFailed: return "Failed to save to Keychain (status: " + std::to_string(status) + ")";
        case KeychainError::Kind::readFailed: return "Failed to read from Keychain (status: " + std::to_string(status) + ")";
        case KeychainError::Kind::encodingFailed: return "Failed to encode value for Keychain";
    }
    return {};
}

}  // namespace

KeychainError::KeychainError(Kind kind, std::int32_t status)
    : std::runtime_error(errorText(kind, status)), kind_(kind), status_(status) {}

std::string_view KeychainService::accountName(Key key) {
    switch (key) {
        case Key::accessToken: return "access_token";
        case Key::refreshToken: return "refresh_token";
        case Key::userId: return "user_id";
        case Key::userEmail: return "user_email";
        case Key::enterpriseAPIKey: return "enterprise_api_key";
    }
    return {};
}

KeychainService::KeychainService(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

void KeychainService::save(std::string_view value, Key key) {
    if (!isValidUtf8(value)) throw KeychainError(KeychainError::Kind::encodingFailed, 0);
    std::lock_guard lock(mutex_);
    store_->remove(accountName(key));
    const SecretWriteResult r = store_->set(accountName(key), value);
    if (!r.ok()) {
        store_->remove(accountName(key));
        throw KeychainError(KeychainError::Kind::saveFailed, r.status);
    }
}

std::optional<std::string> KeychainService::load(Key key) {
    std::lock_guard lock(mutex_);
    SecretLookup r = store_->get(accountName(key));
    if (!r.found() || !isValidUtf8(r.value)) return std::nullopt;
    return std::move(r.value);
}

void KeychainService::remove(Key key) {
    std::lock_guard lock(mutex_);
    store_->remove(accountName(key));
}

void installKeychainTokenHook(APIClient& api, std::shared_ptr<KeychainService> keychain) {
    api.setOnTokensUpdated([keychain](const std::optional<std::string>& access, const std::optional<std::string>& refresh) {
        if (!access || !refresh) return;
        try {
            keychain->save(*access, KeychainService::Key::accessToken);
            keychain->save(*refresh, KeychainService::Key::refreshToken);
        } catch (const std::exception&) {
            // The session still works for this run; it is not remembered.
        }
    });
}

}  // namespace vq
