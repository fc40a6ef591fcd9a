#pragma once
// An X server (Xvfb) of the test's own, without a window manager or a tray. Ours rather than
// xvfb-run's: the application must be stopped (and stop its embedding server) before its display
// goes, or it dies on the lost connection and leaves the server behind.

#include <chrono>
#include <optional>
#include <string>

#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace apptest {

class XServer {
public:
    XServer() {
        const auto xvfb = vq::findExecutable("Xvfb");
        if (!xvfb) return;
        vq::ProcessOptions o;
        o.argv = {xvfb->string(), "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        server_.emplace(o, vq::ChildProcess::Stdios{vq::Stdio::Null, vq::Stdio::Pipe, vq::Stdio::Null});
        // Xvfb writes the display number it took, then a newline, once it accepts clients.
        std::string number;
        if (vqtest::readUntil(server_->stdoutFd(), number, "\n", std::chrono::seconds(30)))
            display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~XServer() {
        if (server_) server_->terminate(std::chrono::seconds(5));
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // Empty when no X server could be started.
    const std::string& display() const { return display_; }

private:
    std::optional<vq::ChildProcess> server_;
    std::string display_;
};

}  // namespace apptest
