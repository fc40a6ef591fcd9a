/*
 * Puts a scripted Python server in the place of a real language server and lets a test assert on
 * the messages in its log. The configuration hands the log path over through the environment, and
 * the readers parse the file afresh on each call, so a test can poll them until an expected
 * message shows up.
 */
#pragma once
// Shared pieces of the language-server tests: the scripted fake server and its message log.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lsp/LspClient.h"
#include "support/TestSupport.h"

namespace lsptest {

// A small Python package and a folder the servers must not index (.venv).
inline const std::vector<std::pair<std::string, std::string>> kPythonFiles = {
    {"pkg/__init__.py", ""},
    {"pkg/util.py", "def greet(name):\n    \"\"\"Say hello.\"\"\"\n    return \"hi \" + name\n"},
    {"main.py", "from pkg.util import greet\n\nprint(greet(\"x\"))\n"},
    {".venv/lib/site.py", "x = 1\n"},
};

inline std::string fakeServerScript() { return (vqtest::sourceDir() / "tests/lsp/fake_lsp_server.py").string(); }

// The environment is taken by value so that the log path can be added to it; an entry for
// FAKE_LSP_LOG passed by the caller is replaced.
inline vq::LSPServerConfiguration fakeConfig(const std::filesystem::path& log,
                                             std::map<std::string, std::string> env = {}) {
    vq::LSPServerConfiguration c;
    c.executable = "/usr/bin/python3";
    c.arguments = {fakeServerScript()};
    env["FAKE_LSP_LOG"] = log.string();
    c.environment = env;
    c.languageIds = {"python"};
    return c;
}

// Only text that ends in a newline is parsed, so a last line still being written is left out until
// a later call instead of failing as broken JSON.
inline std::vector<vq::Json> readLog(const std::filesystem::path& log) {
    std::vector<vq::Json> out;
    std::string text = vqtest::readFile(log);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(vq::Json::parse(text.substr(start, nl - start)));
    }
    return out;
}

inline std::vector<vq::Json> messagesWithMethod(const std::filesystem::path& log, const std::string& method) {
    std::vector<vq::Json> out;
    for (auto& m : readLog(log)) {
        if (m.contains("method") && m["method"] == method) out.push_back(m);
    }
    return out;
}

// Polls until pred holds or the limit passes.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more check after the deadline counts a condition that came true during the last sleep.
    return pred();
}

// The size is in bytes, as the header requires: a two-byte UTF-8 character adds 2.
inline std::string frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace lsptest
