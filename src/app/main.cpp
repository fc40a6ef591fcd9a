// velquarion: the desktop application. A second launch hands its URL (or a reopen) to the running
// one and exits.

#include <QApplication>
#include <QSocketNotifier>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "app/SingleInstance.h"
#include "app/VelquarionApp.h"
#include "platform/LibsecretStore.h"
#include "ui/design/AppIcon.h"

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM quit the application the way its Quit item does, so the servers it started stop.
void quitOnSignals(QObject* parent, std::function<void()> quit) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, [quit = std::move(quit)] {
        char bytes[16];
        [[maybe_unused]] const auto n = ::read(signalPipe[0], bytes, sizeof bytes);
        quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
    // Before Qt's platform plugin looks for a session bus: where none runs, none is launched.
    vq::keepFromLaunchingASessionBus();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velquarion"));
    QApplication::setApplicationVersion(QStringLiteral(VQ_APP_VERSION));
    // Every window and the taskbar show the application's icon; the desktop entry's name lets a
    // Wayland desktop match the windows to the entry (and its icon) the set-up installs.
    QApplication::setDesktopFileName(QStringLiteral("velquarion"));
    if (const QIcon icon = vq::ui::appIcon(); !icon.isNull()) QApplication::setWindowIcon(icon);
    QApplication::setQuitOnLastWindowClosed(false);

    QString error;
    const auto options = vq::app::parseCommandLine(QApplication::arguments(), &error);
    if (!options) {
        std::cerr << error.toStdString() << std::endl;
        return 2;
    }
    if (!options->reply.isEmpty()) {
        std::cout << options->reply.toStdString() << std::flush;
        return 0;
    }
    const QString socket = vq::app::instanceSocketPath();
    switch (vq::app::SingleInstance::forwardToRunning(socket, options->urls.value(0))) {
        case vq::app::SingleInstance::Forward::taken:
            return 0;
        case vq::app::SingleInstance::Forward::noAnswer:
            // Taking over the socket of a live instance would leave two running.
            std::cerr << "[AppDelegate] Velquarion is running but did not answer; try again in a moment" << std::endl;
            return 1;
        case vq::app::SingleInstance::Forward::noInstance:
            break;
    }

    std::optional<std::filesystem::path> relaunch;
    int rc = 0;
    {
        vq::app::VelquarionApp app(*options);
        quitOnSignals(&app, [&app] { app.requestQuit(); });
        auto instance =
            vq::app::SingleInstance::listen(socket, [&app](const QString& url) { app.handleLaunchRequest(url); });
        app.start();
        rc = QApplication::exec();
        relaunch = app.relaunchProgram();
    }
    if (relaunch) {
        // The new version outlives this process: it is started in a session of its own, not owned.
        const std::string program = relaunch->string();
        char* args[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, &attributes, args, environ) != 0)
            std::cerr << "[VelquarionApp] Could not start the updated version at " << program << std::endl;
        posix_spawnattr_destroy(&attributes);
    }
    return rc;
}
