#include "core/settings/SettingsWriter.h"

#include <cassert>
#include <exception>

#include "base/Log.h"

namespace vq {

SettingsWriter::SettingsWriter(MainLoop& loop)
    : link_(std::make_shared<MainLoopLink>(loop)), thread_(std::make_unique<SerialExecutor>()) {}

SettingsWriter::~SettingsWriter() {
    link_->close();
    thread_.reset();  // writes what is still waiting
}

void SettingsWriter::write(AppSettings record, Done done) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        // A copy already waiting has a write queued for it; this one takes its place there.
        if (!waiting_) {
            waiting_.emplace();
            start = true;
        }
        waiting_->record = std::move(record);
        if (done) waiting_->done.push_back(std::move(done));
    }
    if (start) thread_->post([this] { writeWaiting(); });
}

void SettingsWriter::flush() {
    assert(!thread_->isCurrent());
    thread_->submit([] {}).wait();
}

void SettingsWriter::writeWaiting() {
    Waiting taken;
    {
        std::lock_guard lock(mutex_);
        if (!waiting_) return;
        taken = std::move(*waiting_);
        waiting_.reset();
    }
    AppSettings& record = taken.record;
    Outcome outcome;
    try {
        record.save();
    } catch (const std::exception& e) {
        outcome.error = std::string(kSettingsNotSavedPrefix) + e.what();
        logError("Settings", *outcome.error);
    }
    outcome.enterpriseAPIKey = std::move(record.enterpriseAPIKey);
    outcome.enterpriseKeyInStore = std::move(record.enterpriseKeyInStore);
    outcome.enterpriseKeyInFile = std::move(record.enterpriseKeyInFile);
    // Checked again when it runs: the writer may have gone after the outcome was posted.
    link_->post([link = link_, done = std::move(taken.done), outcome = std::move(outcome)] {
        for (const auto& d : done)
            if (!link->isClosed()) d(outcome);
    });
}

}  // namespace vq
