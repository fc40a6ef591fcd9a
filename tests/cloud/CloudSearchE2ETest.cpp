// A project indexed and searched in CLOUD storage mode, through the real indexer, our embedding
// server and velquarion-cloud, finds the same files as in LOCAL mode.

#include <gtest/gtest.h>

#include "../search/SearchFixture.h"
#include "CloudFixture.h"
#include "cloud/AccountData.h"
#include "projects/ProjectServices.h"
#include "search/PostIndexSync.h"
#include "search/SearchFeedbackTracker.h"
#include "search/SemanticMCPServer.h"
#include "search/SynonymManager.h"
#include "vectorstore/CloudVectorStore.h"

using namespace vq;
using namespace vqtest;

// Indexes one small repository twice through the same embedding server, first into a local store
// and then through a registered account into a cloud store. The same queries then go to a search
// server over each store, with the local answers as the yardstick for the cloud ones. The
// account's API and the cloud store carry on into a closing sync, whose reported counts are read
// back from the account and checked against the indexer's.
TEST(CloudSearch, CloudModeFindsTheFilesLocalModeFinds) {
    searchtest::Servers servers;
    TempDir repo;
    searchtest::writeAppRepository(repo);
    const auto local = searchtest::indexProject(servers, repo.path());

    CloudServer cloudServer;
    auto ada = CloudAccount::registered(cloudServer, "ada@example.com");
    auto store = std::make_shared<CloudVectorStore>(ada->api, "app", local.path.string());
    SemanticProjectIndexer::Options o;
    o.projectId = branchIndexerId(Project::create("app", local.path.string(), 0), "main");  // a cache of its own
    o.projectPath = local.path.string();
    auto indexer = SemanticProjectIndexer::create(servers.embedding, store, o);
    const int symbols = indexer->indexProject(local.path).symbols;
    indexer->stopWatching();
    ASSERT_GT(symbols, 0);
    // Catches chunks lost or stored twice on the way to the cloud, which the top results alone
    // could miss.
    EXPECT_EQ(store->pointCount(), local.store->pointCount());

    SynonymManager synonyms;
    SearchFeedbackTracker feedback;
    // Both servers share the embedding server, synonyms and feedback, so a difference in results
    // has to come from the store or the indexer.
    SemanticMCPServer cloudSearch(servers.embedding, store, indexer, local.path.string(), nullptr, synonyms, feedback);
    SemanticMCPServer localSearch(servers.embedding, local.store, local.indexer, local.path.string(), nullptr, synonyms,
                                  feedback);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"refresh the user session token", "src/auth/session.ts"},
        {"calculate the invoice total with tax", "src/payments/invoice.ts"},
        {"resize an image to a thumbnail", "tools/resize_image.py"},
    };
    for (const auto& [query, file] : cases) {
        // The zero threshold lets a weak match through, so this part tests the ranking and not the
        // cut-off.
        const auto inCloud = cloudSearch.search(query, 5, std::nullopt, std::nullopt, 0.0f);
        const auto inLocal = localSearch.search(query, 5, std::nullopt, std::nullopt, 0.0f);
        // Calling front() on an empty vector is undefined, so an empty result must end the test
        // here.
        ASSERT_FALSE(inCloud.empty()) << query;
        ASSERT_FALSE(inLocal.empty()) << query;
        EXPECT_EQ(inCloud.front().file, file) << query;
        EXPECT_EQ(inCloud.front().file, inLocal.front().file) << query;
        // At the search tool's own defaults (top_k 5, threshold 0.5) both give the same answer:
        // the same results in the same order with the same scores.
        const auto cloudDefault = cloudSearch.search(query, 5, std::nullopt, std::nullopt, 0.5f);
        const auto localDefault = localSearch.search(query, 5, std::nullopt, std::nullopt, 0.5f);
        ASSERT_FALSE(localDefault.empty()) << query;
        // The loop below indexes both vectors by the local size, so the sizes have to match first.
        ASSERT_EQ(cloudDefault.size(), localDefault.size()) << query;
        for (std::size_t i = 0; i < localDefault.size(); ++i) {
            EXPECT_EQ(cloudDefault[i].file, localDefault[i].file) << query << " #" << i;
            EXPECT_EQ(cloudDefault[i].line, localDefault[i].line) << query << " #" << i;
            // Compared without a tolerance: a score rounded on its way through the cloud would
            // fail.
            EXPECT_EQ(cloudDefault[i].score, localDefault[i].score) << query << " #" << i;
        }
    }

    PostIndexSyncRequest sync;
    sync.api = ada->api;
    sync.cloudStore = store;
    sync.fileCount = indexer->indexedFileCount();
    sync.chunkCount = symbols;
    sync.projectPath = local.path.string();
    // The request holds plain pointers to these locals, which must outlive the sync.
    sync.synonyms = &synonyms;
    sync.feedback = &feedback;
    runPostIndexSync(sync);
    const auto indexes = fetchPersonalIndexes(*ada->api);
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes[0].projectPath, local.path.string());
    EXPECT_EQ(indexes[0].fileCount, indexer->indexedFileCount());
    // The size follows from the chunk count at 512 each: 10 symbols would give 5120.
    EXPECT_EQ(indexes[0].totalSize, symbols * 512);
}
