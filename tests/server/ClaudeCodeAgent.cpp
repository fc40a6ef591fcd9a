#include "ClaudeCodeAgent.h"

#include <unistd.h>

#include <sstream>

#include "support/TestSupport.h"

namespace claudecode {

namespace {

using nlohmann::json;

// Sent out in the tool_use block and looked for again in `toolResultIn`; the two must match or the
// turn never reaches its final text.
constexpr const char* kToolUseId = "toolu_standin_1";

// Each event is named after its own "type" field, so every object in the list needs one as a
// string; the blank line is what ends an event for the reader.
std::string events(const std::vector<json>& list) {
    std::string out;
    for (const json& e : list) out += "event: " + e["type"].get<std::string>() + "\ndata: " + e.dump() + "\n\n";
    return out;
}

// One assistant message as the stream of events the Messages API sends: its start, one block
// (text, or a tool_use whose input arrives as JSON text), the stop reason and its end.
std::string streamedMessage(const json& block, const std::string& stopReason) {
    json start = block;
    json delta;
    if (block["type"] == "tool_use") {
        // The opening block carries an empty input because the delta brings the whole of it, as a
        // string: {"a":1} travels as "{\"a\":1}".
        start["input"] = json::object();
        delta = {{"type", "input_json_delta"}, {"partial_json", block["input"].dump()}};
    } else {
        start["text"] = "";
        delta = {{"type", "text_delta"}, {"text", block["text"]}};
    }
    const json usage = {{"input_tokens", 10}, {"output_tokens", 1}};
    return events({
        {{"type", "message_start"},
         {"message",
          {{"id", "msg_standin"},
           {"type", "message"},
           {"role", "assistant"},
           {"model", "claude-standin"},
           {"content", json::array()},
           {"stop_reason", nullptr},
           {"stop_sequence", nullptr},
           {"usage", usage}}}},
        {{"type", "content_block_start"}, {"index", 0}, {"content_block", start}},
        {{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}},
        {{"type", "content_block_stop"}, {"index", 0}},
        {{"type", "message_delta"},
         {"delta", {{"stop_reason", stopReason}, {"stop_sequence", nullptr}}},
         {"usage", {{"output_tokens", 5}}}},
        {{"type", "message_stop"}},
    });
}

std::optional<json> toolResultIn(const json& request) {
    for (const json& message : request.value("messages", json::array())) {
        const json content = message.value("content", json());
        // A message's content may also be a plain string, which can hold no tool_result block.
        if (!content.is_array()) continue;
        for (const json& block : content)
            if (block.value("type", "") == "tool_result" && block.value("tool_use_id", "") == kToolUseId) return block;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> binary() {
    const auto path = vqtest::sourceDir() / "node_modules/@anthropic-ai/claude-code-linux-x64/claude";
    if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

vq::RunResult run(const std::filesystem::path& home, const std::filesystem::path& workDir,
                  const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& environment) {
    vq::RunOptions o;
    // Without an installed binary the bare name "claude" is what gets launched, so callers should
    // check `binary()` first.
    o.process.argv = {binary().value_or("claude").string()};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    o.process.workingDirectory = workDir;
    o.process.unsetEnvironment = {"CLAUDE_CONFIG_DIR",     "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN",
                                  "ANTHROPIC_BASE_URL",    "ANTHROPIC_MODEL",   "CLAUDECODE",
                                  "CLAUDE_CODE_ENTRYPOINT"};
    o.process.environment = {{"HOME", home.string()},
                             {"DISABLE_TELEMETRY", "1"},
                             {"DISABLE_AUTOUPDATER", "1"},
                             {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
    o.process.environment.insert(o.process.environment.end(), environment.begin(), environment.end());
    o.timeout = std::chrono::seconds(90);
    return vq::runProcess(o);
}

std::string listedServer(const std::string& listOutput, const std::string& name) {
    std::istringstream lines(listOutput);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + ": ", 0) == 0) return line;
    return {};
}

ModelStandIn::ModelStandIn(std::string toolName, nlohmann::json input, std::string finalText)
    : toolName_(std::move(toolName)),
      input_(std::move(input)),
      finalText_(std::move(finalText)),
      server_([this](const std::string&, const std::string& target,
                     const std::string& body) { return answer(target, body); },
              vqhttp::ServerOptions{}) {
    std::string error;
    // Port 0 lets the system pick a free port, which `baseUrl` reads back. A failed bind throws
    // before the thread exists, so there is nothing to join.
    if (!server_.bind("127.0.0.1", 0, error)) throw std::runtime_error(error);
    thread_ = std::thread([this] { server_.run(); });
}

ModelStandIn::~ModelStandIn() {
    // Stopping comes first so that `run` returns and the join can finish; the wait then gives
    // answers still in progress time to end before the members they use are destroyed.
    server_.stop();
    thread_.join();
    server_.waitIdle(std::chrono::seconds(30));
}

std::string ModelStandIn::baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

std::optional<nlohmann::json> ModelStandIn::toolResult() const {
    std::lock_guard lock(mutex_);
    return result_;
}

bool ModelStandIn::toolCalled() const {
    std::lock_guard lock(mutex_);
    return called_;
}

vqhttp::HttpAnswer ModelStandIn::answer(const std::string& target, const std::string& body) {
    // A prefix test, so a target with a query string after the path is accepted too.
    if (target.rfind("/v1/messages", 0) != 0) return {404, R"({"type":"error"})"};
    const json request = json::parse(body, nullptr, false);
    json block = {{"type", "text"}, {"text", "Nothing to do."}};
    std::string stop = "end_turn";
    {
        // Held across both the test and the setting of `called_`, so two simultaneous requests
        // cannot both receive the tool call.
        std::lock_guard lock(mutex_);
        // Checked before the tool name, and on every request: a later one whose history still
        // holds the result gets the final text again and stores the result anew.
        if (const auto result = toolResultIn(request)) {
            result_ = result;
            block["text"] = finalText_;
        } else if (!called_ && body.find(toolName_) != std::string::npos) {
            called_ = true;
            block = {{"type", "tool_use"}, {"id", kToolUseId}, {"name", toolName_}, {"input", input_}};
            stop = "tool_use";
        }
    }
    if (request.value("stream", false)) return {200, streamedMessage(block, stop), "text/event-stream"};
    return {200, json{{"id", "msg_standin"},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", "claude-standin"},
                      {"content", {block}},
                      {"stop_reason", stop},
                      {"stop_sequence", nullptr},
                      {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}}
                     .dump()};
}

}  // namespace claudecode
