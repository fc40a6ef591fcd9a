#pragma once
// The menu-bar model over a real application state (settings file in the test's HOME), a real
// model downloader on a loopback address that refuses, a main loop whose clock the test moves, a
// recording clipboard and a project manager whose index runs the test completes.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../ManualLoop.h"
#include "app/menubar/MenuBarModel.h"
#include "support/FakeProjectManager.h"
#include "support/TestSupport.h"

namespace menubartest {

class RecordingClipboard final : public vq::app::ClipboardWriter {
public:
    void setText(const QString& text) override { texts.push_back(text.toStdString()); }
    std::vector<std::string> texts;
};

// Keeps each index request; the test answers it.
class IndexingManager final : public vqtest::FakeProjectManager {
public:
    struct Request {
        vq::Uuid id;
        bool force = false;
        std::function<void(std::optional<std::string>)> done;
    };
    void startIndexing(const vq::Uuid& id, bool force, std::function<void(std::optional<std::string>)> done) override {
        requests.push_back({id, force, std::move(done)});
    }
    std::vector<Request> requests;
};

class MenuBarFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void makeModel();
    // Registers a project in the application state (saved to the settings file).
    vq::Project addProject(const std::string& name, int port, const std::optional<std::string>& branch = {},
                           vq::ProjectStatus status = vq::ProjectStatus::ready(), bool running = true);
    vq::MCPLogEntry logCall(const std::string& tool, const std::string& project, vq::Date when);

    apptest::ManualLoop loop;
    vqtest::TempDir models;
    std::unique_ptr<vq::AppState> state;
    std::unique_ptr<vq::ModelDownloadManager> downloads;
    vq::app::ProjectManagerHolder holder;
    RecordingClipboard clipboard;
    vq::Date now = std::chrono::system_clock::now();
    std::vector<vq::app::AppAction> opened;  // what the buttons asked of the application, in order
    std::unique_ptr<vq::app::MenuBarModel> model;
};

}  // namespace menubartest
