#pragma once
// The secret store on the Secret Service (GNOME Keyring, KWallet...) through libsecret: generic
// items with the attributes "service" and "account" in the default collection.
// With no Secret Service reachable (no session bus, no keyring daemon) the store keeps values in
// memory for the rest of the run and says so once in the log: a session then works until quit
// but is not remembered. Lookups it cannot answer from memory report `unreachable`. A Secret
// Service that does not answer a call within a few seconds (a keyring waiting for its unlock or
// creation prompt) counts as unreachable: the call is cancelled and the store falls back the same way.

#include <memory>
#include <mutex>
#include <string>

#include "core/settings/SecretStore.h"

namespace vq {

class LibsecretStore : public SecretStore {
public:
    explicit LibsecretStore(std::string serviceName = std::string(kSecretServiceName));

    SecretWriteResult set(std::string_view account, std::string_view value) override;
    SecretLookup get(std::string_view account) override;
    SecretWriteResult remove(std::string_view account) override;

    // Whether this store has fallen back to memory for the run.
    bool inMemoryOnly() const;

private:
    void fallBack(const std::string& why);

    const std::string service_;
    mutable std::mutex mutex_;
    bool fallback_ = false;
    MemorySecretStore memory_;
};

}  // namespace vq
