// Reading the embedding server's replies and shaping the vectors handed out.

#include "embedding/EmbeddingsReply.h"
#include "embedding/LocalLlamaEmbedding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using vq::EmbeddingVector;

// Entries of the data form are sorted by index, and equal indexes keep their order of arrival. In
// the third case the indexes are 1, absent and "x"; the last two count as 0, so their vectors come
// first and the result is {1}, {2}, {9}. The legacy form is a bare array and keeps its own order.
TEST(EmbeddingsReply, ReadsTheAcceptedForms) {
    struct Case {
        const char* name;
        const char* body;
        std::vector<EmbeddingVector> want;
    } cases[] = {
        {"data form in index order",
         R"({"data":[{"index":0,"embedding":[1,2]},{"index":1,"embedding":[3]}]})",
         {{1, 2}, {3}}},
        {"data form reversed",
         R"({"data":[{"index":2,"embedding":[3]},{"index":1,"embedding":[2]},{"index":0,"embedding":[1]}]})",
         {{1}, {2}, {3}}},
        {"missing index counts as 0, stable",
         R"({"data":[{"index":1,"embedding":[9]},{"embedding":[1]},{"index":"x","embedding":[2]}]})",
         {{1}, {2}, {9}}},
        {"nested embedding takes the first", R"({"data":[{"index":0,"embedding":[[0.5,0.25],[7]]}]})", {{0.5f, 0.25f}}},
        {"empty data", R"({"data":[]})", {}},
        {"empty embedding", R"({"data":[{"index":0,"embedding":[]}]})", {{}}},
        {"legacy nested", R"([{"embedding":[[1,2]]},{"embedding":[[3]]}])", {{1, 2}, {3}}},
        {"legacy flat", R"([{"embedding":[4,5e-1]}])", {{4, 0.5f}}},
        {"escapes and spaces",
         " { \"data\" : [ { \"index\" : 0 , \"embedding\" : [ -1.5E+1 ] , \"o\\u00e9\\n\" : null } ] } ",
         {{-15}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact float equality works here because the values, such as 0.25 and -15, have exact
        // binary forms.
        EXPECT_EQ(vq::parseEmbeddingsResponse(c.body), c.want);
    }
}

// The message tells how far reading got. A body that is not JSON, or whose top level has no usable
// shape (42 or [1,2]), is "Invalid JSON"; so is 01, since JSON forbids leading zeros. An entry
// object with a bad embedding names the array it sits in. Other objects are quoted back as
// unrecognised, including a data array whose entry is not an object.
TEST(EmbeddingsReply, RejectsWhatItCannotRead) {
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"", "Invalid response: Invalid JSON"},
        {"{\"data\":[", "Invalid response: Invalid JSON"},
        {"42", "Invalid response: Invalid JSON"},
        {"[1,2]", "Invalid response: Invalid JSON"},
        {"{\"data\":[{\"index\":0}]}", "Invalid response: Invalid embedding format in data array"},
        {"{\"data\":[{\"index\":0,\"embedding\":[\"a\"]}]}",
         "Invalid response: Invalid embedding format in data array"},
        {"[{\"embedding\":\"x\"}]", "Invalid response: Invalid embedding format in legacy array"},
        {"{\"error\":\"boom\"}", "Invalid response: Unrecognized response format: {\"error\":\"boom\"}"},
        {"{\"data\":[1]}", "Invalid response: Unrecognized response format: {\"data\":[1]}"},
        {"{\"data\":[01]}", "Invalid response: Invalid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            vq::parseEmbeddingsResponse(c.body);
            // ADD_FAILURE records the failure without throwing, so the remaining bodies are still
            // tried.
            ADD_FAILURE() << "accepted";
        } catch (const vq::EmbeddingServiceError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.kind(), vq::EmbeddingServiceError::Kind::invalidResponse);
        }
    }
    // An unrecognised body is quoted with its first 200 characters only.
    std::string big = "{\"x\":\"" + std::string(500, 'a') + "\"}";
    // The body is 508 characters long, so the quoted part is the 6 opening characters and 194 of
    // the letters, without the closing quote and brace.
    try {
        vq::parseEmbeddingsResponse(big);
        ADD_FAILURE() << "accepted";
    } catch (const vq::EmbeddingServiceError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid response: Unrecognized response format: " + big.substr(0, 200));
    }
}

TEST(EmbeddingsReply, AgreesWithAFullJsonParserOnNumbers) {
    nlohmann::json j = {{"data", nlohmann::json::array()}};
    EmbeddingVector want;
    // The exponent runs from -4 to 4, which mixes signs and magnitudes and makes the serialiser
    // write many digits. The values come from a formula, so a failure can be repeated.
    for (int i = 0; i < 300; ++i) want.push_back(static_cast<float>(std::sin(i) * std::pow(10.0, (i % 9) - 4)));
    j["data"].push_back({{"index", 0}, {"embedding", want}});
    auto got = vq::parseEmbeddingsResponse(j.dump());
    ASSERT_EQ(got.size(), 1u);
    // Floats are written out through double and must read back as the same float, so no tolerance
    // is allowed.
    EXPECT_EQ(got[0], want);
}

TEST(EmbeddingsReply, CutsTo768AndNormalises) {
    EmbeddingVector longer(1024, 1.0f);
    vq::cutAndNormalize(longer, 768);
    ASSERT_EQ(longer.size(), 768u);
    // The cut has to come before the scaling: 768 ones give about 0.0361 each, while scaling all
    // 1024 first would leave 0.03125.
    EXPECT_NEAR(longer[0], 1.0 / std::sqrt(768.0), 1e-6);

    EmbeddingVector shorter(512, 2.0f);
    vq::cutAndNormalize(shorter, 768);
    ASSERT_EQ(shorter.size(), 512u);
    // A vector under the limit is not padded, but it is still scaled, from 2 to about 0.0442.
    EXPECT_NEAR(shorter[5], 1.0 / std::sqrt(512.0), 1e-6);

    EmbeddingVector zero(1024, 0.0f);
    vq::cutAndNormalize(zero, 768);
    // A zero vector has no length to divide by; it is cut and stays zero instead of turning into
    // NaN.
    EXPECT_EQ(zero, EmbeddingVector(768, 0.0f));
}

// A batch closes when the next text would exceed either the count or the 120000 characters. Six
// texts of 20000 fill the budget exactly and still fit, so the seventh starts a new batch. A text
// of 130000 is over the budget by itself and goes alone rather than being dropped.
TEST(LocalEmbeddingBatches, SplitsByCountAndCharacterBudget) {
    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;
        std::size_t batchSize;
        std::vector<std::size_t> want;
    } cases[] = {
        {"thirteen texts, batch 12", std::vector<std::size_t>(13, 10), 12, {12, 1}},
        {"seven full-length texts", std::vector<std::size_t>(7, 20000), 12, {6, 1}},
        {"budget reached exactly", {60000, 60000, 1}, 12, {2, 1}},
        {"one over the budget alone", {130000, 5}, 12, {1, 1}},
        {"batch of one", {1, 2, 3}, 1, {1, 1, 1}},
        {"nothing", {}, 12, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vq::LocalLlamaEmbedding::makeBatches(c.lengths, c.batchSize, 120000), c.want);
    }
}
