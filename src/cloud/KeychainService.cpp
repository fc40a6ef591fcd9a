#include "cloud/KeychainService.h"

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

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        unsigned min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        unsigned cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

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

}  // namespace vq
