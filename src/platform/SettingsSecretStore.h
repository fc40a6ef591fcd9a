#pragma once
// The one step every program that loads or saves the settings file takes first (in main, before
// any settings are read): it installs the Secret Service store that holds the settings' secrets.
// Without it a save cannot move an earlier release's enterprise key out of the file (the file
// then keeps it), and the key cannot be read back from the keyring.

#include <memory>

#include "core/settings/SecretStore.h"

namespace vq {

// Installs a LibsecretStore as the settings' secret store unless one is installed already (a
// test's fake, or an earlier call), and answers the installed store, which the program may share
// with other users of the keyring. Contacts nothing yet. Any thread.
std::shared_ptr<SecretStore> installSettingsSecretStore();

}  // namespace vq
