/*
 * Carries a later launch's URL to the running process as one UTF-8 line over a local socket,
 * answered with "ok". The later launch calls forwardToRunning, which blocks with timeouts; on
 * noInstance the caller goes on to listen, and from then on accept() serves each connection from
 * the event loop. The order matters: listen removes a socket it cannot bind, relying on the caller
 * having found nobody there.
 */
#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/stat.h>

#include <filesystem>

#include "base/Log.h"
#include "core/system/HomeDirectory.h"

namespace vq::app {

namespace {
constexpr std::string_view kInstanceLog = "AppDelegate";
constexpr int kConnectTimeoutMs = 1000;
// Upper bound on the unread bytes of one connection; accept() drops a client that exceeds it.
constexpr qint64 kMaxMessage = 64 * 1024;
}  // namespace

QString instanceSocketPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // A runtime directory that is set but does not exist counts as unset, and the home folder is
    // used.
    const std::filesystem::path base = !runtime.isEmpty() && std::filesystem::is_directory(runtime.toStdString())
                                           ? std::filesystem::path(runtime.toStdString()) / "velquarion"
                                           : homeDirectory() / ".velquarion" / "run";
    return QString::fromStdString((base / "instance.sock").string());
}

SingleInstance::Forward SingleInstance::forwardToRunning(const QString& socketPath, const QString& url) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return Forward::noInstance;
    // An empty url still sends the newline, which the other side reads as an empty line: a reopen.
    socket.write(url.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(kConnectTimeoutMs)) return Forward::noAnswer;
    // The running instance answers once it has taken the request.
    if (!socket.waitForReadyRead(kConnectTimeoutMs * 10)) return Forward::noAnswer;
    // Comparing the prefix leaves the reply's newline out of it. An empty or different reply
    // counts as noAnswer.
    return socket.readAll().startsWith("ok") ? Forward::taken : Forward::noAnswer;
}

std::unique_ptr<SingleInstance> SingleInstance::listen(const QString& socketPath, Handler handler) {
    const std::filesystem::path path = socketPath.toStdString();
    std::error_code ec;
    // The error code is not read: if the folder is missing afterwards, the chmod below fails and
    // ends the set-up.
    std::filesystem::create_directories(path.parent_path(), ec);
    // The folder decides who may connect: this user only.
    if (::chmod(path.parent_path().c_str(), 0700) != 0) {
        logWarning(kInstanceLog,
                   "Cannot restrict the instance socket folder; running without the single-instance check");
        return nullptr;
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(handler)));
    instance->server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!instance->server_.listen(socketPath)) {
        // Nobody answered on it (the caller tried), so it is a leftover of an ended run.
        QLocalServer::removeServer(socketPath);
        if (!instance->server_.listen(socketPath)) {
            logWarning(kInstanceLog,
                       "Cannot listen for other launches: " + instance->server_.errorString().toStdString());
            return nullptr;
        }
    }
    QObject::connect(&instance->server_, &QLocalServer::newConnection, instance.get(),
                     [p = instance.get()] { p->accept(); });
    return instance;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaxMessage) return socket->abort();
            // readyRead can fire with half a line; the bytes stay buffered until a later signal
            // finds the newline.
            if (!socket->canReadLine()) return;
            const QString url = QString::fromUtf8(socket->readLine()).trimmed();
            // Answered and flushed before the handler runs, so a slow handler does not use up the
            // sender's wait.
            socket->write("ok\n");
            socket->flush();
            handler_(url);
        });
    }
}

}  // namespace vq::app
