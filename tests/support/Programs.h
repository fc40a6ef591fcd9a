#pragma once
// Programs the tests run for their set-up and end-to-end checks: git with a test identity, and the
// MCP SDK client talking to a project server through velquarion-mcp.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vqtest {

// Runs git in the folder with a fixed identity, no signing and "main" as the first branch; fails
// the test when git fails. Answers git's standard output.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Runs tests/bridge/mcp_sdk_client.mjs with node through velquarion-mcp against the project server
// on the port: it lists the tools, asks the query and expects the file among the hits. Succeeds when
// the client ends well and reports all its checks passed; the failure carries its output.
testing::AssertionResult runMcpSdkClient(int projectServerPort, const std::string& query,
                                         const std::string& expectedFile);

}  // namespace vqtest
