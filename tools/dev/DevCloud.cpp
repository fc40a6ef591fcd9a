/*
 * Finds the cloud connection for a run of the development tool and passes the finished index on to
 * the cloud. A client is made when the settings ask for cloud storage; the stored session is tried
 * first, then a login for this run from an environment variable and standard input. A null client
 * stands for no cloud, and the sync step returns at once when given one.
 */
#include "DevCloud.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "cloud/AuthService.h"
#include "cloud/CloudRecords.h"
#include "platform/SettingsSecretStore.h"
#include "search/PostIndexSync.h"
#include "vectorstore/CloudVectorStore.h"

namespace vqdev {

NoSignedInAccount::NoSignedInAccount()
    : std::runtime_error(
          "CLOUD storage needs a signed-in account: run velquarion-dev cloud login EMAIL, "
          "or set VELQUARION_DEV_CLOUD_EMAIL and give the password on standard input") {}

namespace {

// A session signed in for this run alone: its tokens stay in memory (the stored session is neither
// used nor replaced), and it is signed out when the last user of the client lets go of it.
std::shared_ptr<vq::APIClient> oneRunSession(const std::string& email) {
    std::string password;
    if (!std::getline(std::cin, password))
        throw std::runtime_error("expected the password as one line on standard input");
    // A line ending in CR LF leaves the CR in the password after getline.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    auto api = std::make_shared<vq::APIClient>();
    vq::AuthService(api, std::make_shared<vq::KeychainService>(std::make_shared<vq::MemorySecretStore>()))
        .login(email, password);
    // The deleter signs out and holds a copy of api, so the client outlives its last user until
    // the logout is done. It catches exceptions because one leaving a deleter during release would
    // end the program.
    return std::shared_ptr<vq::APIClient>(api.get(), [api](vq::APIClient* client) {
        try {
            client->executeRequest(vq::AuthEndpoint::logout());
        } catch (const std::exception& e) {
            std::cerr << "velquarion-dev: the cloud session of this run could not be signed out: " << e.what()
                      << std::endl;
        }
    });
}

// Without a stored session or an email, required decides between an exception and null. A stored
// session that the server neither confirms nor rejects throws in both cases.
std::shared_ptr<vq::APIClient> signedInClient(bool required) {
    auto api = std::make_shared<vq::APIClient>();
    auto keychain = std::make_shared<vq::KeychainService>(vq::installSettingsSecretStore());
    vq::installKeychainTokenHook(*api, keychain);
    vq::AuthService auth(api, keychain);
    auth.restoreSession();
    if (auth.isAuthenticated()) return api;
    // A session is stored but the server did not say whether it still holds: it is not there.
    if (!auth.sessionExpired() && keychain->load(vq::KeychainService::Key::refreshToken))
        throw std::runtime_error("the cloud server at " + api->baseURL() +
                                 " does not answer, so the stored session cannot be used (./scripts/run.sh starts it)");
    const char* email = std::getenv("VELQUARION_DEV_CLOUD_EMAIL");
    if ((!email || !*email) && !required) return nullptr;
    if (!email || !*email) throw NoSignedInAccount();
    return oneRunSession(email);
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
    // Null when the store is of another type, so the request can go out without a cloud store.
    r.cloudStore = std::dynamic_pointer_cast<vq::CloudVectorStore>(store);
    r.fileCount = fileCount;
    r.chunkCount = chunkCount;
    r.projectId = project.id;
    r.projectPath = dir.string();
    vq::runPostIndexSync(r);
}

}  // namespace vqdev
