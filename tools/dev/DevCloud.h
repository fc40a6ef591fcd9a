#pragma once
// The vector store of a registered project as the settings' storage mode says: the local Qdrant
// collection, or in CLOUD mode the account's personal cloud index. CLOUD mode signs in from the
// session stored in the Secret Service, else with the address in VELQUARION_DEV_CLOUD_EMAIL and
// the password read as one line from standard input.

#include <filesystem>
#include <memory>
#include <string>

#include "cloud/APIClient.h"
#include "core/settings/AppSettings.h"
#include "vectorstore/CloudVectorStore.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vqdev {

struct ProjectStore {
    std::shared_ptr<vq::VectorStoreProtocol> store;
    std::shared_ptr<vq::CloudVectorStore> cloud;  // set in CLOUD mode
    std::shared_ptr<vq::APIClient> api;           // set in CLOUD mode
};

// Throws std::runtime_error when CLOUD mode cannot sign in.
ProjectStore openProjectStore(const vq::AppSettings& settings, const vq::Project& project,
                              const std::filesystem::path& dir, const std::string& branch);

// After an index run in CLOUD mode: the post-index sync (statistics, synonyms, settings, feedback).
void syncAfterIndexing(const ProjectStore& store, const vq::Project& project, const std::filesystem::path& dir,
                       long long fileCount, long long chunkCount);

}  // namespace vqdev
