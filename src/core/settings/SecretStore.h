#pragma once
// Where session secrets (tokens, the enterprise API key) live: the Secret Service, or where none
// can keep them a file only the user can read (never the settings file). The store keeps one value
// per (service, account). A store that cannot be reached is reported as such and
// never as "absent", so no caller clears or overwrites a session because the keyring was down.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vq {

// The service attribute of every item the application keeps.
inline constexpr std::string_view kSecretServiceName = "com.velquarion.velquarion";

struct SecretLookup {
    enum class State { found, absent, unreachable };
    State state = State::absent;
    std::string value;      // the stored bytes when found
    std::string message;    // why, when unreachable (never contains the secret)
    bool persisted = true;  // false when the value found lives only in this process's memory
    bool found() const { return state == State::found; }
};

struct SecretWriteResult {
    int status = 0;         // 0 on success; otherwise the store's error code
    std::string message;    // why, on failure
    bool persisted = true;  // false when only kept in memory for this run
    bool ok() const { return status == 0; }
};

// An actor: implementations serialise their own calls and may be used from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Replaces the value of `account` (there is never more than one item per account).
    virtual SecretWriteResult set(std::string_view account, std::string_view value) = 0;
    virtual SecretLookup get(std::string_view account) = 0;
    // Removing a missing item is not an error.
    virtual SecretWriteResult remove(std::string_view account) = 0;
};

// Values in this process's memory only: for tests, and sessions meant to end with the process.
class MemorySecretStore : public SecretStore {
public:
    SecretWriteResult set(std::string_view account, std::string_view value) override {
        std::lock_guard lock(mutex_);
        values_[std::string(account)] = std::string(value);
        return {0, {}, false};
    }
    SecretLookup get(std::string_view account) override {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(std::string(account));
        if (it == values_.end()) return {};
        return {SecretLookup::State::found, it->second, {}, false};
    }
    SecretWriteResult remove(std::string_view account) override {
        std::lock_guard lock(mutex_);
        values_.erase(std::string(account));
        return {0, {}, false};
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

}  // namespace vq
