#pragma once
// One running application per user. The first launch listens on a local socket in a folder only
// this user can enter; a later launch hands it its URL (or a reopen) and exits.
//
// Main thread only (Qt objects).

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vq::app {

// The socket path: $XDG_RUNTIME_DIR/velquarion/instance.sock, else ~/.velquarion/run/instance.sock.
QString instanceSocketPath();

class SingleInstance : public QObject {
public:
    // What a later launch asked for: a URL, or a plain reopen (empty text).
    using Handler = std::function<void(const QString& url)>;

    enum class Forward { taken, noInstance, noAnswer };
    // Forwards `url` (empty: a reopen) to a running instance. noInstance when nobody listens (the
    // caller becomes the instance); noAnswer when one listens but did not take the request.
    static Forward forwardToRunning(const QString& socketPath, const QString& url);

    // Starts listening (replacing a stale socket no one answers on). Nullptr with a log line when
    // the socket cannot be set up; the application then runs without the single-instance rule.
    static std::unique_ptr<SingleInstance> listen(const QString& socketPath, Handler handler);

private:
    SingleInstance(Handler handler) : handler_(std::move(handler)) {}
    void accept();

    QLocalServer server_;
    Handler handler_;
};

}  // namespace vq::app
