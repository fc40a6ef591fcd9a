/*
 * Keeps keychain items usable in memory while a single writer thread carries them to the secret
 * store. Saving or removing records the latest change under mutex_ and queues a write; load looks
 * at those changes before it asks the store. The write copies the change out, calls the store
 * without the lock, drops the change once it is settled and reports saves to the observers. The
 * hook at the end connects this to the API client's tokens.
 */
#include "cloud/KeychainService.h"

#include "base/Log.h"
#include "cloud/APIClient.h"
#include "core/text/UnicodeText.h"

namespace vq {

namespace {

constexpr std::string_view kKeychainLog = "Keychain";

std::string errorText(KeychainError::Kind kind, std::int32_t status) {
    switch (kind) {
        case KeychainError::Kind::saveFailed:
            return "Failed to save to Keychain (status: " + std::to_string(status) + ")";
        case KeychainError::Kind::readFailed:
            return "Failed to read from Keychain (status: " + std::to_string(status) + ")";
        case KeychainError::Kind::encodingFailed:
            return "Failed to encode value for Keychain";
    }
    return {};
}

}  // namespace

KeychainError::KeychainError(Kind kind, std::int32_t status)
    : std::runtime_error(errorText(kind, status)), kind_(kind), status_(status) {}

// These names identify the items in the store, so changing one would leave items saved under the
// old name unfound.
std::string_view KeychainService::accountName(Key key) {
    switch (key) {
        case Key::accessToken:
            return "access_token";
        case Key::refreshToken:
            return "refresh_token";
        case Key::userId:
            return "user_id";
        case Key::userEmail:
            return "user_email";
        case Key::enterpriseAPIKey:
            return "enterprise_api_key";
    }
    return {};
}

KeychainService::KeychainService(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

KeychainService::~KeychainService() = default;

void KeychainService::save(std::string_view value, Key key) {
    // Checked before change() so that a bad value leaves the earlier one in place; the status is 0
    // because no store was asked.
    if (!isValidUtf8(value)) throw KeychainError(KeychainError::Kind::encodingFailed, 0);
    change(key, std::string(value));
}

void KeychainService::remove(Key key) { change(key, std::nullopt); }

// Saving A, B and C before the writer runs gives generations 1, 2 and 3 but posts one task, since
// queued is already true for B and C; that task writes C.
void KeychainService::change(Key key, std::optional<std::string> value) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        Change& c = changes_[key];
        c.value = std::move(value);
        c.generation = ++generation_;
        post = !c.queued;
        c.queued = true;
    }
    // One task per item however many changes arrive before it runs: it writes the latest.
    if (post) writer_.post([this, key] { write(key); });
}

void KeychainService::write(Key key) {
    std::optional<std::string> value;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = changes_.find(key);
        if (it == changes_.end()) return;
        // Cleared under the same lock that copies the value, so a change made while the store is
        // busy posts a task of its own and is not lost. The store calls below run without the
        // lock, so a keyring prompt does not block save().
        it->second.queued = false;
        value = it->second.value;
        generation = it->second.generation;
    }
    const std::string_view account = accountName(key);
    std::optional<KeychainError> refused;
    if (value) {
        store_->remove(account);
        const SecretWriteResult r = store_->set(account, *value);
        if (!r.ok()) {
            // No older item may outlive the refused one; the value stays usable for this run.
            store_->remove(account);
            refused.emplace(KeychainError::Kind::saveFailed, r.status);
            logError(kKeychainLog, std::string(refused->what()) + " for " + std::string(account) + ": " + r.message +
                                       "; it is kept in memory for this run only");
        }
    } else {
        store_->remove(account);
    }
    {
        std::lock_guard lock(mutex_);
        const auto it = changes_.find(key);
        // A newer change is queued; a refused one stays here for the rest of the run.
        if (!refused && it != changes_.end() && it->second.generation == generation) changes_.erase(it);
    }
    // Removals are not reported. The error is a local, so an observer may use the pointer only
    // during the call.
    if (value) reportSave(key, refused ? &*refused : nullptr);
}

KeychainService::ObserverToken KeychainService::observeSaves(SaveObserver observer) {
    std::lock_guard lock(observersMutex_);
    // The first token is 1, so 0 names no observer.
    observers_.emplace_back(++lastToken_, std::move(observer));
    return lastToken_;
}

void KeychainService::unobserveSaves(ObserverToken token) {
    // reportSave holds this mutex while observers run, which makes this call wait for them; from
    // inside an observer it would lock the same mutex twice. An unknown token removes nothing.
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [&](const auto& o) { return o.first == token; });
}

void KeychainService::reportSave(Key key, const KeychainError* refused) {
    std::lock_guard lock(observersMutex_);
    for (const auto& [token, observer] : observers_) observer(key, refused);
}

std::optional<std::string> KeychainService::load(Key key) {
    {
        std::lock_guard lock(mutex_);
        // A pending removal answers absent here, although the store may still hold the old item.
        if (const auto it = changes_.find(key); it != changes_.end()) return it->second.value;
    }
    SecretLookup r = store_->get(accountName(key));
    if (!r.found() || !isValidUtf8(r.value)) return std::nullopt;
    return std::move(r.value);
}

void KeychainService::flush() {
    // The writer runs its tasks in order, so this empty one ends after the writes queued before
    // it. Called on the writer thread, it would wait for itself.
    writer_.submit([] {}).wait();
}

void installKeychainTokenHook(APIClient& api, std::shared_ptr<KeychainService> keychain) {
    api.setOnTokensUpdated(
        [keychain](const std::optional<std::string>& access, const std::optional<std::string>& refresh) {
            if (!access || !refresh) return;
            try {
                keychain->save(*access, KeychainService::Key::accessToken);
                keychain->save(*refresh, KeychainService::Key::refreshToken);
            } catch (const std::exception&) {
                // Not text the keyring can hold: the session still works for this run, unremembered.
            }
        });
    // Half a pair counts as no stored session. Both lambdas hold the shared pointer, so the
    // keychain lives as long as the client keeps them.
    api.setStoredTokens([keychain]() -> std::optional<std::pair<std::string, std::string>> {
        auto access = keychain->load(KeychainService::Key::accessToken);
        auto refresh = keychain->load(KeychainService::Key::refreshToken);
        if (!access || !refresh) return std::nullopt;
        return std::pair{std::move(*access), std::move(*refresh)};
    });
}

}  // namespace vq
