// Which store a project's services are built on under each storage mode: the account's cloud index
// in cloud mode, the branch's own local collection otherwise (also in cloud mode with no account).

#include <gtest/gtest.h>

#include "cloud/APIClient.h"
#include "embedding/LlamaServerManager.h"
#include "indexing/SemanticProjectIndexer.h"
#include "projects/ProjectServices.h"
#include "support/TestSupport.h"
#include "vectorstore/CloudVectorStore.h"
#include "vectorstore/VectorStore.h"

// Each case goes the way the caller would: storageModeStore picks a store or null, the request
// carries it, and buildProjectServices either takes it or makes a local one. A dynamic cast then
// shows which kind the services ended up with.
TEST(ProjectServices, TheStorageModeChoosesTheStoreTheServicesUse) {
    vqtest::TempDir folder;
    const vq::Project project = vq::Project::create("app", folder.path().string(), 3333);
    vq::LlamaServerManager::Options options;
    options.port = vqtest::freePort();
    vq::LlamaServerManager embeddingServer(options);
    const auto api = std::make_shared<vq::APIClient>();

    struct Case {
        const char* name;
        vq::StorageMode mode;
        bool withAccount;
        // Serves as the expectation twice: for the store handed in with the request and for the
        // one the finished services use.
        bool cloud;  // whether the services use the cloud index
    } cases[] = {
        {"local", vq::StorageMode::local, true, false},
        {"cloud", vq::StorageMode::cloud, true, true},
        {"cloud without an account", vq::StorageMode::cloud, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vq::ProjectServicesRequest request;
        request.project = project;
        request.branchPart = "main";
        request.qdrantHost = "http://127.0.0.1:" + std::to_string(vqtest::freePort());
        request.withLanguageServers = false;
        // Null here means that no cloud store was chosen, which leaves buildProjectServices to
        // create the branch's local store. Local mode gives null even though an account is passed.
        request.store = vq::storageModeStore(c.mode, project, c.withAccount ? api : nullptr);
        EXPECT_EQ(request.store != nullptr, c.cloud);

        const vq::ProjectServices services = vq::buildProjectServices(request, embeddingServer);
        ASSERT_TRUE(services.vectorStore);
        EXPECT_EQ(std::dynamic_pointer_cast<vq::CloudVectorStore>(services.vectorStore) != nullptr, c.cloud);
        if (c.cloud) {
            // The store handed in is used itself, not a second one built like it, and the local
            // store's field stays empty.
            EXPECT_EQ(services.vectorStore, request.store);
            EXPECT_FALSE(services.store);
        } else {
            ASSERT_TRUE(services.store);
            // Locally both fields point to one object, so work done through either reaches the
            // same collection.
            EXPECT_EQ(services.vectorStore, services.store);
            EXPECT_EQ(services.collectionName, vq::branchCollectionName(project, "main"));
        }
        services.indexer->stopWatching();
    }
}

// Every project's client shares the one embedding server: 12 texts a request, 2 requests in flight.
TEST(ProjectServices, AProjectsEmbeddingClientKeepsTwoRequestsInFlight) {
    vqtest::TempDir folder;
    vq::LlamaServerManager::Options options;
    options.port = vqtest::freePort();
    vq::LlamaServerManager embeddingServer(options);
    vq::ProjectServicesRequest request;
    request.project = vq::Project::create("app", folder.path().string(), 3333);
    request.branchPart = "main";
    request.qdrantHost = "http://127.0.0.1:" + std::to_string(vqtest::freePort());
    request.withLanguageServers = false;
    request.indexerOnly = true;
    const vq::ProjectServices services = vq::buildProjectServices(request, embeddingServer);
    // Stops the test before the null pointer would be dereferenced below.
    ASSERT_TRUE(services.embedding);
    EXPECT_EQ(services.embedding->batchSize(), 12);
    // With 12 texts a request, one project has at most 2 x 12 = 24 texts under way at the
    // embedding server.
    EXPECT_EQ(services.embedding->concurrentBatches(), 2);
}
