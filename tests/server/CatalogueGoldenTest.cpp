// The tool catalogue pinned byte for byte: for every combination of the optional parts that change
// it (search service, project manager, documents, language-server tools), the exact body GET /tools
// answers (names, descriptions, schemas, key order and layout) against a golden file under
// tests/server/catalogue/. Agents read these texts to choose a tool, so a change here is a change
// of what every agent sees and must be made on purpose: with VQ_WRITE_GOLDEN=1 the test rewrites
// the files instead, to be reviewed in the diff. Also the list of tool names the configuration
// reports, in its order.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServerFixture.h"
#include "server/HttpReply.h"
#include "server/ToolCatalogue.h"
#include "support/TestSupport.h"

namespace {

using namespace servertest;

std::filesystem::path goldenDir() { return vqtest::sourceDir() / "tests/server/catalogue"; }

// "none", or the parts present joined by '+', in the order of CatalogueConditions.
std::string goldenName(const vq::CatalogueConditions& c) {
    std::string name;
    auto add = [&](bool on, const char* part) {
        if (!on) return;
        if (!name.empty()) name += '+';
        name += part;
    };
    add(c.searchService, "search");
    add(c.projectManager, "projects");
    add(c.documentIndexer, "documents");
    add(c.lspTools, "lsp");
    return (name.empty() ? std::string("none") : name) + ".json";
}

std::vector<vq::CatalogueConditions> everyConfiguration() {
    std::vector<vq::CatalogueConditions> out;
    for (int bits = 0; bits < 16; ++bits)
        out.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
    return out;
}

bool rewriting() {
    const char* v = std::getenv("VQ_WRITE_GOLDEN");
    return v && std::string(v) == "1";
}

TEST(CatalogueGolden, EveryConfigurationByteForByte) {
    for (const auto& c : everyConfiguration()) {
        const vq::HttpReply reply = vq::jsonReply(vq::toolCatalogue(c));
        ASSERT_EQ(reply.status, 200);
        const auto path = goldenDir() / goldenName(c);
        if (rewriting()) {
            std::filesystem::create_directories(goldenDir());
            std::ofstream(path, std::ios::binary) << reply.body;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(reply.body, vqtest::readFile(path)) << goldenName(c);
    }
}

// The body a real server answers is the golden's, for the configurations a test server can have
// without an indexed project (the others are checked end to end in ServerEndToEndTest).
TEST(CatalogueGolden, ServedBodyIsTheGolden) {
    vqtest::TempDir dir;
    for (const bool withComponents : {false, true}) {
        LiveServer::Setup setup;
        setup.projectPath = dir.path().string();
        setup.options.withToolComponents = withComponents;
        LiveServer live(setup);
        const Reply r = call(live.port(), "GET", "/tools");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.body, vqtest::readFile(goldenDir() / "none.json")) << "components " << withComponents;
    }
}

// The configuration names one fixed list of tools, in one fixed order, whatever the project has:
// here a project with tool components but no index, which still names the symbol-editing and
// language-server tools it cannot answer.
TEST(ServedTools, ConfigurationListsTheFixedNamesInOrder) {
    const std::vector<std::string> fixed{"search_codebase",
                                         "search_documents",
                                         "get_file_context",
                                         "index_status",
                                         "find_symbol",
                                         "get_symbol_tree",
                                         "find_references",
                                         "create_text_file",
                                         "replace_content",
                                         "replace_symbol_body",
                                         "insert_after_symbol",
                                         "insert_before_symbol",
                                         "rename_symbol",
                                         "find_definition",
                                         "get_type_info",
                                         "enhanced_find_references",
                                         "lsp_status",
                                         "find_referencing_symbols",
                                         "list_memories",
                                         "read_memory",
                                         "write_memory",
                                         "edit_memory",
                                         "delete_memory",
                                         "execute_shell_command",
                                         "get_current_config",
                                         "activate_project",
                                         "check_onboarding_performed",
                                         "onboarding",
                                         "manage_exclude_patterns"};
    vqtest::TempDir dir;
    LiveServer::Setup setup;
    setup.projectPath = dir.path().string();
    LiveServer live(setup);
    const Reply r = call(live.port(), "GET", "/tools/get_current_config");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(nlohmann::json::parse(r.body)["available_tools"].get<std::vector<std::string>>(), fixed);
}

}  // namespace
