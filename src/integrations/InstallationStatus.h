#pragma once
// Whether one installable item (a local service, the command-line bridge) is present, and what went
// wrong when an attempt to install or start it failed. Plain values; any thread.

#include <optional>
#include <string>
#include <utility>

namespace vq::integrations {

struct ServiceError {
    std::string message;                  // shown to the user
    std::optional<std::string> recovery;  // a hint shown below the message
    bool operator==(const ServiceError&) const = default;
};

class InstallationStatus {
public:
    enum class Kind { error, checking, notInstalled, installed, installing };

    InstallationStatus() = default;  // checking: no check has run yet
    static InstallationStatus checking() { return InstallationStatus(Kind::checking); }
    static InstallationStatus notInstalled() { return InstallationStatus(Kind::notInstalled); }
    static InstallationStatus installed() { return InstallationStatus(Kind::installed); }
    static InstallationStatus installing() { return InstallationStatus(Kind::installing); }
    static InstallationStatus failed(std::string message, std::optional<std::string> recovery = std::nullopt) {
        InstallationStatus s(Kind::error);
        s.error_ = ServiceError{std::move(message), std::move(recovery)};
        return s;
    }

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    // Present only for Kind::error.
    const std::optional<ServiceError>& error() const { return error_; }
    bool operator==(const InstallationStatus&) const = default;

private:
    explicit InstallationStatus(Kind k) : kind_(k) {}
    Kind kind_ = Kind::checking;
    std::optional<ServiceError> error_;
};

// "error", "checking", "notInstalled", "installed", "installing": the names the screens bind to.
const char* statusName(InstallationStatus::Kind kind);

}  // namespace vq::integrations
