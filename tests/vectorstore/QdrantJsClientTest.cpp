// Qdrant's own JavaScript client (from node_modules) makes every request our stores send to a
// vector database against a real velquarion-vectordb, so a reply a real Qdrant client cannot read
// fails here, whichever of our own readers would have let it pass.

#include "core/system/Process.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(QdrantJsClient, DrivesEveryCallOurStoresMake) {
    const auto node = vq::findExecutable("node");
    ASSERT_TRUE(node) << "node is needed to run Qdrant's JavaScript client";
    vqtest::TempDir data;
    int port = 0;
    const auto database = vqtest::startVectorDatabase(port, data.path() / "db");

    vq::RunOptions o;
    o.process.argv = {node->string(), (vqtest::sourceDir() / "tests/vectorstore/qdrant_js_client.mjs").string()};
    o.process.environment = {{"VQ_NODE_MODULES", (vqtest::sourceDir() / "node_modules").string()},
                             {"VQ_VECTORDB_URL", "http://127.0.0.1:" + std::to_string(port)}};
    o.timeout = std::chrono::seconds(120);
    const vq::RunResult r = vq::runProcess(o);
    ASSERT_TRUE(r.success()) << "Qdrant's JavaScript client failed against velquarion-vectordb:\n" << r.out << r.err;
    EXPECT_NE(r.out.find("all checks passed"), std::string::npos) << "the script stopped early:\n" << r.out << r.err;
}

}  // namespace
