#pragma once
// The one writer of the application's settings record (~/.velquarion/config.json, see
// AppSettings). The record's truth is the copy the application state keeps on the main thread; a
// save hands a copy of it here, and the writer puts it on disk on its own thread, so the main
// thread never waits for the disk or for the settings write lock.
//
// Copies that arrive while a write is under way wait as one: a newer copy replaces the one still
// waiting, so a burst of saves costs one write more, not one write each, and since copies are
// written in the order they were handed over the file never goes back to an older record. Each
// write puts the whole record down under the settings write lock. Nothing else in the application
// writes the file: a change made elsewhere (a worker, the language-server manager) goes into the
// state's record first, so no write ever undoes another's.
//
// write() and flush() from any thread; outcomes are posted to the main loop (and run only while
// the writer lives). Destroying the writer writes what is still waiting, with its outcomes
// dropped.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/AppSettings.h"
#include "core/system/MainLoop.h"
#include "core/system/SerialExecutor.h"

namespace vq {

// The title of the banner a failed save without a caller of its own ends in.
inline constexpr std::string_view kSettingsNotSavedTitle = "Settings Not Saved";
// A failed save's text starts so ("Could not save the settings: <reason>").
inline constexpr std::string_view kSettingsNotSavedPrefix = "Could not save the settings: ";

class SettingsWriter {
public:
    struct Outcome {
        std::optional<std::string> error;  // absent when the record is on disk
        // What the write learnt about the secret store and the enterprise key of an earlier
        // release's file (see AppSettings), for the record it wrote.
        std::optional<std::string> enterpriseAPIKey;
        AppSettings::SecretState enterpriseKeyInStore;
        std::optional<std::string> enterpriseKeyInFile;
    };
    // Called on the main loop. Saves that were written as one share that write's outcome.
    using Done = std::function<void(const Outcome&)>;

    explicit SettingsWriter(MainLoop& loop);
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    // Puts `record` on disk after everything handed over before it.
    void write(AppSettings record, Done done);
    // Returns once everything handed over before the call is on disk or has failed (outcomes may
    // still be on their way to the main loop). For the quit and for tests that read the file;
    // never on the writer's own thread.
    void flush();

private:
    struct Waiting {
        AppSettings record;
        std::vector<Done> done;
    };
    void writeWaiting();  // the writer's thread

    std::shared_ptr<MainLoopLink> link_;
    std::mutex mutex_;
    std::optional<Waiting> waiting_;  // under mutex_: the newest copy not yet taken by a write
    std::unique_ptr<SerialExecutor> thread_;
};

}  // namespace vq
