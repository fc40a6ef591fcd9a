#include "DevCloud.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "cloud/AuthService.h"
#include "platform/SettingsSecretStore.h"
#include "search/PostIndexSync.h"
#include "vectorstore/CloudVectorStore.h"

namespace vqdev {

NoSignedInAccount::NoSignedInAccount()
    : std::runtime_error("CLOUD storage needs a signed-in account: run velquarion-dev cloud login EMAIL, "
                         "or set VELQUARION_DEV_CLOUD_EMAIL and give the password on standard input") {}

namespace {

std::shared_ptr<vq::APIClient> signedInClient(bool required) {
    auto api = std::make_shared<vq::APIClient>();
    auto keychain = std::make_shared<vq::KeychainService>(vq::installSettingsSecretStore());
    vq::installKeychainTokenHook(*api, keychain);
    vq::AuthService auth(api, keychain);
    auth.restoreSession();
    if (auth.isAuthenticated()) return api;
    const char* email = std::getenv("VELQUARION_DEV_CLOUD_EMAIL");
    if ((!email || !*email) && !required) return nullptr;
    if (!email || !*email) throw NoSignedInAccount();
    std::string password;
    if (!std::getline(std::cin, password)) throw std::runtime_error("expected the password as one line on standard input");
    auth.login(email, password);
    return api;
}

}  // namespace

std::shared_ptr<vq::APIClient> storageModeClient(const vq::AppSettings& settings, bool required) {
    if (settings.storageMode != vq::StorageMode::cloud) return nullptr;
    return signedInClient(required);
}

void syncAfterIndexing(const std::shared_ptr<vq::APIClient>& api, const std::shared_ptr<vq::VectorStoreProtocol>& store,
                       const vq::Project& project, const std::filesystem::path& dir, long long fileCount,
                       long long chunkCount) {
    if (!api) return;
    vq::PostIndexSyncRequest r;
    r.api = api;
    r.cloudStore = std::dynamic_pointer_cast<vq::CloudVectorStore>(store);
    r.fileCount = fileCount;
    r.chunkCount = chunkCount;
    r.projectId = project.id;
    r.projectPath = dir.string();
    vq::runPostIndexSync(r);
}

}  // namespace vqdev
