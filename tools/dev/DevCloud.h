#pragma once
// The account behind a registered project's store when the settings' storage mode is CLOUD. It
// signs in from the session the application stored (the Secret Service, or the owner-only file
// where none keeps secrets), else with the address in VELQUARION_DEV_CLOUD_EMAIL and the password
// read as one line from standard input; such a session is for this run alone and is signed out
// when the last user of its client lets go. A stored session the cloud server cannot be asked
// about (it is not running) is an error that says so, and the session stays stored.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "cloud/APIClient.h"
#include "core/settings/AppSettings.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vqdev {

// CLOUD storage mode with no way to sign in: no stored session and no VELQUARION_DEV_CLOUD_EMAIL.
class NoSignedInAccount : public std::runtime_error {
public:
    NoSignedInAccount();
};

// The signed-in account client the settings' storage mode needs: one in CLOUD mode, none in LOCAL
// mode. Throws NoSignedInAccount, or the sign-in's error, when CLOUD mode cannot sign in; with
// `required` false, CLOUD mode with neither a stored session nor VELQUARION_DEV_CLOUD_EMAIL answers
// none instead (the store then falls back to the local collection and says so, as the application
// does).
std::shared_ptr<vq::APIClient> storageModeClient(const vq::AppSettings& settings, bool required = true);

// After an index run in CLOUD mode (`api` set): the post-index sync (statistics, synonyms,
// settings, feedback) of the project's store.
void syncAfterIndexing(const std::shared_ptr<vq::APIClient>& api, const std::shared_ptr<vq::VectorStoreProtocol>& store,
                       const vq::Project& project, const std::filesystem::path& dir, long long fileCount,
                       long long chunkCount);

}  // namespace vqdev
