#pragma once
// Claude Code itself (the Linux binary npm puts in node_modules) run as a user runs it, in a home
// folder of the test's choosing, and a scripted stand-in for the model's API it talks to: with it
// a test sees what Claude Code really does with the configuration we tell people to write.
//
// Thread rules: the stand-in answers on its server's workers; its accessors take a lock, any thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HttpServer.h"
#include "core/system/Process.h"

namespace claudecode {

// The binary from node_modules; none when setup has not installed it.
std::optional<std::filesystem::path> binary();

// Runs the binary with these arguments in `workDir`, with HOME at `home` and nothing of the
// machine's own Claude Code settings (its configuration folder, keys, base address) coming through;
// `environment` adds to that.
vq::RunResult run(const std::filesystem::path& home, const std::filesystem::path& workDir,
                  const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& environment = {});

// The line `claude mcp list` prints for the server (it starts "NAME: "); empty when there is none.
std::string listedServer(const std::string& listOutput, const std::string& name);

// Answers the Messages API as the model would for one scripted turn: the first request that lists
// `toolName` (among its deferred tools) gets a tool_use of it with `input`; the request carrying
// that call's tool_result gets `finalText` and ends the turn; anything else a short text. Replies
// are the server-sent events Claude Code streams, or one JSON message when it asks for no stream.
class ModelStandIn {
public:
    ModelStandIn(std::string toolName, nlohmann::json input, std::string finalText);
    ~ModelStandIn();
    ModelStandIn(const ModelStandIn&) = delete;
    ModelStandIn& operator=(const ModelStandIn&) = delete;

    std::string baseUrl() const;
    // The tool_result block that came back for our call, once it has.
    std::optional<nlohmann::json> toolResult() const;
    // Whether a request listed the tool and got our call.
    bool toolCalled() const;

private:
    vqhttp::HttpAnswer answer(const std::string& target, const std::string& body);

    std::string toolName_;
    nlohmann::json input_;
    std::string finalText_;
    mutable std::mutex mutex_;
    bool called_ = false;
    std::optional<nlohmann::json> result_;
    vqhttp::HttpServer server_;
    std::thread thread_;
};

}  // namespace claudecode
