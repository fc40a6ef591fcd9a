#include "DevCloud.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "cloud/AuthService.h"
#include "platform/SettingsSecretStore.h"
#include "search/PostIndexSync.h"
#include "vectorstore/VectorStore.h"
#include "projects/ProjectServices.h"

namespace vqdev {

namespace {

std::shared_ptr<vq::APIClient> signedInClient() {
    auto api = std::make_shared<vq::APIClient>();
    auto keychain = std::make_shared<vq::KeychainService>(vq::installSettingsSecretStore());
    vq::installKeychainTokenHook(*api, keychain);
    vq::AuthService auth(api, keychain);
    auth.restoreSession();
    if (auth.isAuthenticated()) return api;
    const char* email = std::getenv("VELQUARION_DEV_CLOUD_EMAIL");
    if (!email || !*email)
        throw std::runtime_error("CLOUD storage needs a signed-in account: run velquarion-dev cloud login EMAIL, "
                                 "or set VELQUARION_DEV_CLOUD_EMAIL and give the password on standard input");
    std::string password;
    if (!std::getline(std::cin, password)) throw std::runtime_error("expected the password as one line on standard input");
    auth.login(email, password);
    return api;
}

}  // namespace

ProjectStore openProjectStore(const vq::AppSettings& settings, const vq::Project& project, const std::filesystem::path& dir,
                              const std::string& branch) {
    ProjectStore out;
    if (settings.storageMode == vq::StorageMode::cloud) {
        out.api = signedInClient();
        out.cloud = std::make_shared<vq::CloudVectorStore>(out.api, project.name, dir.string());
        out.store = out.cloud;
    } else {
        out.store = std::make_shared<vq::VectorStore>(settings.qdrantHost, vq::branchCollectionName(project, branch));
    }
    return out;
}

void syncAfterIndexing(const ProjectStore& store, const vq::Project& project, const std::filesystem::path& dir,
                       long long fileCount, long long chunkCount) {
    if (!store.api) return;
    vq::PostIndexSyncRequest r;
    r.api = store.api;
    r.cloudStore = store.cloud;
    r.fileCount = fileCount;
    r.chunkCount = chunkCount;
    r.projectId = project.id;
    r.projectPath = dir.string();
    vq::runPostIndexSync(r);
}

}  // namespace vqdev
