#pragma once
// The update states the views show (root view, menu-bar window, settings' update section and
// banner) and the download progress one of them carries. Plain values, any thread.

#include <string>
#include <string_view>

namespace vq::update {

// Download progress as the views show it; "MB" means mebibytes (2^20 bytes) throughout.
struct DownloadProgress {
    double fraction = 0;  // received / expected, never above 1.0
    double receivedMB = 0;
    double totalMB = 0;
    double speedMBps = 0;  // receivedMB / seconds since the download started; 0 when unknown

    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// What the update machinery is doing now. Equal when the case and its payload are equal.
class UpdateState {
public:
    enum class Kind { available, downloading, readyToInstall, error, idle, checking, extracting };

    UpdateState() = default;  // idle
    static UpdateState idle() { return {}; }
    static UpdateState checking() { return UpdateState(Kind::checking); }
    static UpdateState extracting() { return UpdateState(Kind::extracting); }
    static UpdateState available(std::string version) { return UpdateState(Kind::available, std::move(version)); }
    static UpdateState readyToInstall(std::string version) {
        return UpdateState(Kind::readyToInstall, std::move(version));
    }
    static UpdateState error(std::string message) { return UpdateState(Kind::error, std::move(message)); }
    static UpdateState downloading(DownloadProgress progress) {
        UpdateState s(Kind::downloading);
        s.progress_ = progress;
        return s;
    }

    Kind kind() const { return kind_; }
    // The display version of `available` and `readyToInstall`; empty for the other cases.
    const std::string& version() const { return kind_ == Kind::error ? empty() : text_; }
    // The failure message of `error`; empty for the other cases.
    const std::string& message() const { return kind_ == Kind::error ? text_ : empty(); }
    // The progress of `downloading`; all zero for the other cases.
    const DownloadProgress& progress() const { return progress_; }

    // "available", "downloading", ... for logs and the QML layer.
    std::string_view name() const;

    friend bool operator==(const UpdateState&, const UpdateState&) = default;

private:
    explicit UpdateState(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
    static const std::string& empty() {
        static const std::string e;
        return e;
    }

    Kind kind_ = Kind::idle;
    std::string text_;           // version or message; empty for the cases without text
    DownloadProgress progress_;  // zero except for downloading
};

// Whether the application counts an update as under way for its "update available" flag: true
// for available, downloading, readyToInstall and extracting.
bool isUpdateAvailable(const UpdateState& state);

// The user's answer to a found update or to an update ready to install.
enum class UpdateChoice { skip = 0, install = 1, dismiss = 2 };

}  // namespace vq::update
