// The developer command's lsp verb: a project's language-server status, and a definition asked of
// a real server through the built program.
#include <gtest/gtest.h>

#include "LspTestSupport.h"
#include "core/system/Process.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspProtocol.h"
#include "support/TestSupport.h"

using namespace vq;

TEST(LSPDevVerb, StatusAndDefinition) {
    vqtest::TempDir dir;
    for (const auto& [rel, text] : lsptest::kPythonFiles) dir.write("p/" + rel, text);
    RunOptions o;
    o.process.argv = {vqtest::builtProgram("velquarion-dev").string(), "lsp", "status", (dir / "p").string()};
    auto r = runProcess(o);
    ASSERT_TRUE(r.success()) << r.err;
    Json status = Json::parse(r.out);
    EXPECT_EQ(status["languages"].size(), 7u);
    EXPECT_TRUE(status["statusDetails"].contains("Python"));
    // The status checks above hold with or without a Python server on the machine. Only the
    // definition request needs a real pylsp, so the skip comes after them and not at the start of
    // the test.
    if (!whichExecutable("pylsp")) GTEST_SKIP() << "pylsp not installed";
    // main.py is named relative to the project folder, and the answer names its file the same way,
    // as pkg/util.py without the temporary directory in front.
    o.process.argv = {vqtest::builtProgram("velquarion-dev").string(),
                      "lsp",
                      "definition",
                      (dir / "p").string(),
                      "main.py",
                      "3",
                      "7"};
    r = runProcess(o);
    ASSERT_TRUE(r.success()) << r.err;
    Json defs = Json::parse(r.out);
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0]["file"], "pkg/util.py");
}
