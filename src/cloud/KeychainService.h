#pragma once
// The session's secrets and identity (access and refresh token, user id and e-mail) and the
// enterprise API key, one item each in the secret store under the application's service name.
// A thin layer: all policy (when to write, read or clear) belongs to the callers.
//
// Writes never wait for the keyring. A keyring that must be created or unlocked answers only once
// its prompt is answered, which on a fresh desktop may be never; so save() and remove() change this
// process's view at once and hand the store call to the service's own writer thread, in the order
// they were made. Until the store has taken a change, load() answers from it. A change the store
// refuses is kept in memory for the rest of the run, and never in silence: it is logged with its
// saveFailed text and reported to the observers of saves, who tell the user (the session's owner
// shows it on the account screen), since the next launch will not find it.
//
// Thread safety: an actor; any thread. The store is only ever called from the writer thread
// (changes) and from load() (reads of items with no change on its way).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings/SecretStore.h"
#include "core/system/SerialExecutor.h"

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
    // Lets the writer finish the changes already made (each store call is bounded by the store).
    ~KeychainService();
    KeychainService(const KeychainService&) = delete;
    KeychainService& operator=(const KeychainService&) = delete;

    // Replaces the item; returns before the store has it. Text that is not UTF-8 fails at once
    // with encodingFailed and changes nothing. A write the store refuses leaves no item in the
    // store and the value in memory for this run.
    void save(std::string_view value, Key key);
    // The latest value of this run's changes, else the stored text; absent for a missing item, an
    // unreachable store or bytes that are not UTF-8.
    std::optional<std::string> load(Key key);
    // Never fails; a missing item is fine. Returns before the store has removed it.
    void remove(Key key);
    // Returns once every change made before the call has reached the store (or was refused).
    void flush();

    // Told of every save once the store has answered it: `refused` is the saveFailed error when
    // the store would not keep the value, null when it did. Called on the writer thread, one
    // call at a time; an observer must not wait for this service's writes (flush()).
    using SaveObserver = std::function<void(Key key, const KeychainError* refused)>;
    using ObserverToken = std::uint64_t;
    ObserverToken observeSaves(SaveObserver observer);
    // Returns once no call of that observer runs; none is made afterwards. Never from an observer.
    void unobserveSaves(ObserverToken token);

private:
    // The latest change of an item that the store has not taken yet (value absent: removed), or
    // that it refused (kept for the run).
    struct Change {
        std::optional<std::string> value;
        std::uint64_t generation = 0;
        bool queued = false;  // a writer task for the item is waiting
    };
    void change(Key key, std::optional<std::string> value);
    void write(Key key);                                     // writer thread
    void reportSave(Key key, const KeychainError* refused);  // writer thread

    std::shared_ptr<SecretStore> store_;
    std::mutex mutex_;
    std::map<Key, Change> changes_;
    std::uint64_t generation_ = 0;
    std::mutex observersMutex_;  // held while an observer runs, so unobserving waits for it
    std::vector<std::pair<ObserverToken, SaveObserver>> observers_;
    ObserverToken lastToken_ = 0;
    // Last, so it is destroyed first: the queued writes run while everything above still exists.
    SerialExecutor writer_;
};

class APIClient;
// What start-up installs on the API client before the session is restored: every new pair of
// tokens is saved (access, then refresh) when both are present, and a cleared pair writes
// nothing. The saves only queue the keyring work, so the hook returns at once although the API
// client calls it under its lock. Before a refresh the client reads the stored pair, so a session
// another program (the developer command, the application) refreshed meanwhile is taken over
// rather than ended.
void installKeychainTokenHook(APIClient& api, std::shared_ptr<KeychainService> keychain);

}  // namespace vq
