#pragma once
// Saves the application state's settings record without blocking the main thread: the record is
// copied on the main thread, written on the saver's own worker under the settings write lock (one
// save after another, in the order asked), and the outcome comes back on the main loop. The write
// keeps the language-server section the file holds (its owner writes it directly); that section
// is then taken into the application state too, so the state never holds a stale copy of it.
//
// Main thread only. Saves still queued when the saver goes are written before it returns; their
// outcomes are dropped.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/state/AppState.h"
#include "core/system/MainLoop.h"
#include "core/system/SerialExecutor.h"

namespace vq::app::settings {

class SettingsSaver {
public:
    // The failure's text ("Could not save the settings: ..."), or nothing on success.
    using Done = std::function<void(const std::optional<std::string>& error)>;

    SettingsSaver(MainLoop& loop, AppState& state);
    ~SettingsSaver();
    SettingsSaver(const SettingsSaver&) = delete;
    SettingsSaver& operator=(const SettingsSaver&) = delete;

    void save(Done done);
    // Reads the language-server section from the file (on the worker) into the state.
    void reloadLanguageServers(std::function<void()> done = {});

private:
    AppState& state_;
    std::shared_ptr<MainLoopLink> link_;
    std::unique_ptr<SerialExecutor> worker_;
};

}  // namespace vq::app::settings
