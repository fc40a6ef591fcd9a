/*
 * Creates the settings' secret store on first use; the lock spans check and install, so concurrent
 * callers here share one store.
 */
#include "platform/SettingsSecretStore.h"

#include <mutex>

#include "core/settings/AppSettings.h"
#include "platform/LibsecretStore.h"

namespace vq {

std::shared_ptr<SecretStore> installSettingsSecretStore() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto installed = settingsSecretStore()) return installed;
    auto store = std::make_shared<LibsecretStore>();
    setSettingsSecretStore(store);
    return store;
}

}  // namespace vq
