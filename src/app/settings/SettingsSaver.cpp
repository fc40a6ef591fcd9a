/*
 * Does the file work on one worker and brings the results back through the main-loop link. Saving
 * and reloading have the same shape: a job on the worker carries the state's pointer without using
 * it, then posts a second step that updates the state and calls back.
 */
#include "app/settings/SettingsSaver.h"

#include "base/Log.h"

namespace vq::app::settings {

namespace {
void takeLanguageServers(AppState& state, std::map<std::string, LSPServerConfig> servers) {
    if (state.settings().lspServers == servers) return;
    state.modifySettings([&](AppSettings& s) { s.lspServers = std::move(servers); });
}
}  // namespace

SettingsSaver::SettingsSaver(MainLoop& loop, AppState& state)
    : state_(state), link_(std::make_shared<MainLoopLink>(loop)), worker_(std::make_unique<SerialExecutor>()) {}

SettingsSaver::~SettingsSaver() {
    // Closed before the worker drains: the outcomes of those last jobs hold a raw state pointer
    // and must not run later.
    link_->close();
    worker_.reset();  // writes what is queued
}

void SettingsSaver::save(Done done) {
    // The capture copies the record now, so later edits to the state don't reach a queued save.
    worker_->post([record = state_.settings(), link = link_, state = &state_, done = std::move(done)]() mutable {
        std::optional<std::string> error;
        try {
            record.saveKeepingFileLanguageServers();
        } catch (const std::exception& e) {
            error = std::string("Could not save the settings: ") + e.what();
            logError("Settings", *error);
        }
        link->post([state, servers = std::move(record.lspServers), error, done = std::move(done)]() mutable {
            // After a failed write the state keeps its own section, and the callback still gets
            // the error.
            if (!error) takeLanguageServers(*state, std::move(servers));
            if (done) done(error);
        });
    });
}

void SettingsSaver::reloadLanguageServers(std::function<void()> done) {
    worker_->post([link = link_, state = &state_, done = std::move(done)]() mutable {
        auto servers = AppSettings::load().lspServers;
        link->post([state, servers = std::move(servers), done = std::move(done)]() mutable {
            takeLanguageServers(*state, std::move(servers));
            if (done) done();
        });
    });
}

}  // namespace vq::app::settings
