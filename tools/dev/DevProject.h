#pragma once
// What the project-level verbs (index, watch, search, tree, ...) share: the branch an index is
// named after, an embedding server that answers before any text is embedded, and the services of a
// registered project built as the project manager builds them.

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

#include "core/model/Project.h"
#include "core/settings/AppSettings.h"
#include "projects/ProjectServices.h"

namespace vq {
class APIClient;
class LlamaServerManager;
}  // namespace vq

namespace vqdev {

// The branch part of a project's collection and cache folder: "_default" outside a repository,
// "_detached" on a detached head, otherwise the branch with "/" and " " made "_".
std::string indexBranchName(const std::filesystem::path& projectDir);

// The embedding-server manager of the developer verbs, on the port in VQ_EMBEDDING_PORT (default
// 8384). It uses a server that already answers healthy there (the application's, or one an earlier
// verb left) and leaves it running; it never ends other processes on the port, which only the
// application's own start does. A server it had to launch itself is left running too, for the next
// verb and for any other program using it meanwhile; when the server it uses disappears, the next
// request starts one again.
vq::LlamaServerManager& embeddingServerManager();

// Makes sure a healthy embedding server answers on the manager's port: the running one, or one the
// manager launches with the built-in model. Answers the manager. Throws LlamaServerError.
vq::LlamaServerManager& ensureEmbeddingServer(std::ostream& log);

struct DevServicesRequest {
    vq::AppSettings settings;
    vq::Project project;  // registered; its path is the project folder
    // false: the branch's local collection whatever the storage mode, and no sign-in
    bool followStorageMode = true;
    // false: CLOUD mode without any way to sign in serves the local collection (with a log line)
    // instead of failing, as the application serves without an account
    bool requireAccount = true;
    bool withLanguageServers = false;
    int fileConcurrency = 4;
    int macroBatchSize = 30;
};

struct DevServices {
    std::string branch;  // from indexBranchName
    vq::ProjectServices services;
    std::shared_ptr<vq::APIClient> api;  // the signed-in account in CLOUD mode
};

// When the vector database `host` names is on this machine (127.0.0.1, localhost, [::1] with a
// port) and nothing answers there, starts our velquarion-vectordb (beside this program) on that port
// with the application's data folder, as ./scripts/run.sh does, waits until it answers, and leaves
// it running for the next verb. Anything else is left as it is. Throws std::runtime_error when the
// started server never answers.
void ensureVectorDatabase(const std::string& host, std::ostream& log);

// The services of the project's checked-out branch on `embeddingServer`, in the store its storage
// mode names; the local vector database is started first when it does not answer
// (ensureVectorDatabase). Throws std::runtime_error when CLOUD mode cannot sign in.
DevServices openProjectServices(const DevServicesRequest& request, vq::LlamaServerManager& embeddingServer);

}  // namespace vqdev
