/*
 * Runs a language server as a child process and exchanges JSON-RPC messages with it over its
 * standard pipes. start() launches the child inside a Session, whose writer thread sends queued
 * frames and whose reader thread cuts the output into messages for onMessage(). sendRequest()
 * blocks on a slot in pending_ until a reply, a time-out, the server's exit or close() settles it.
 * mutex_ guards the connection state and pending_, and whoever removes a slot there decides its
 * outcome. The usual order is start(), initialize(), requests, then stop(); after close() or a
 * server's exit, start() may be called again.
 */
#include "lsp/LspClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>

#include "base/Log.h"
#include "core/system/Process.h"
#include "core/system/ProjectPath.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspUtil.h"

namespace vq {

namespace {

constexpr const char* kComponent = "LSPClient";

std::string frame(const std::string& body) {
    // The length counts bytes, not characters: {"a":"é"} has 9 characters but is announced as 10,
    // because é takes two bytes in UTF-8.
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Gives a descriptor that becomes readable when the child exits, so ioLoop() can wait for output
// and exit in one poll. The result is -1 where the kernel or the headers lack the call; ioLoop()
// then checks for the exit at intervals.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Resetting to -1 makes a second call harmless; otherwise it could close an unrelated
    // descriptor that was given the same number meanwhile.
    fd = -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Framing

std::optional<long long> LSPFrameReader::parseContentLength(const std::string& header) {
    size_t start = 0;
    while (start <= header.size()) {
        size_t end = header.find("\r\n", start);
        std::string line = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string lower = line;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        static const std::string name = "content-length:";
        // The first Content-Length line decides and later ones are not looked at. The name matches
        // in any letter case, and other header lines, such as Content-Type, are passed over.
        if (lower.compare(0, name.size(), name) == 0) {
            std::string value(text::trimBlanks(line.substr(name.size())));
            if (value.empty()) return std::nullopt;
            size_t i = 0;
            bool negative = false;
            if (value[0] == '+' || value[0] == '-') {
                negative = value[0] == '-';
                i = 1;
            }
            // At most 18 digits are accepted, so the largest value, 999999999999999999, still fits
            // a long long and the loop below cannot overflow. A sign with no digits after it is
            // refused here too.
            if (i >= value.size() || value.size() - i > 18) return std::nullopt;
            long long n = 0;
            for (; i < value.size(); ++i) {
                if (value[i] < '0' || value[i] > '9') return std::nullopt;
                n = n * 10 + (value[i] - '0');
            }
            // A negative length is returned as such; next() is what rejects it.
            return negative ? -n : n;
        }
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return std::nullopt;
}

void LSPFrameReader::append(const char* data, size_t size) { buffer_.append(data, size); }

std::optional<std::string> LSPFrameReader::next() {
    size_t sep = buffer_.find("\r\n\r\n");
    if (sep == std::string::npos) {
        // Without a separator the header may just be incomplete, so the bytes are kept for the
        // next append() until they exceed the limit; this bounds the memory spent on output that
        // is not protocol at all.
        if (buffer_.size() > kMaxHeaderBytes) {
            logWarning(kComponent,
                       "Dropping " + std::to_string(buffer_.size()) + " bytes from the server: no message header end");
            buffer_.clear();
        }
        return std::nullopt;
    }
    std::string header = buffer_.substr(0, sep);
    auto length = isValidUtf8(header) ? parseContentLength(header) : std::nullopt;
    if (!length || *length < 0 || static_cast<unsigned long long>(*length) > kMaxMessageBytes) {
        logWarning(kComponent, "Dropping " + std::to_string(buffer_.size()) +
                                   " bytes from the server: message header without a usable Content-Length");
        // The length is the only way to tell where the next message starts. Without it there is
        // nothing to resume from, so everything buffered goes, including messages that may follow.
        buffer_.clear();
        return std::nullopt;
    }
    const size_t bodyStart = sep + 4;
    const size_t len = static_cast<size_t>(*length);
    // The body has not arrived in full: header and partial body both stay, and the header is
    // parsed again on the next call. For "Content-Length: 2", blank line, "{}", the separator is
    // at 17, the body starts at 21, and 23 bytes are erased once it is complete.
    if (buffer_.size() - bodyStart < len) return std::nullopt;
    std::string body = buffer_.substr(bodyStart, len);
    buffer_.erase(0, bodyStart + len);
    return body;
}

// ---------------------------------------------------------------------------------------------
// Session: one child process with its pipes, a reader thread and a writer thread.

class LSPClient::Session {
public:
    // child_ is declared before in_, out_ and err_, so it is already in place when its descriptors
    // are read. Those three are borrowed from child_ and are not closed through these copies.
    Session(LSPClient* owner, ChildProcess child)
        : owner_(owner),
          child_(std::move(child)),
          in_(child_.stdinFd()),
          out_(child_.stdoutFd()),
          err_(child_.stderrFd()) {
        pid_ = child_.pid();
        pidfd_ = openPidfd(pid_);
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) == 0) {
            wakeRead_ = wake[0];
            wakeWrite_ = wake[1];
        }
        // The threads start last, because ioLoop() reads pidfd_ and wakeRead_ without a lock and
        // needs their final values.
        io_ = std::thread([this] { ioLoop(); });
        writer_ = std::thread([this] { writeLoop(); });
    }

    ~Session() { shutdown(); }

    pid_t pid() const { return pid_; }

    // Only queues the bytes, so callers may hold the client's mutex_ without waiting for a slow
    // server to read its input. Messages leave in the order queued; after shutdown() has begun
    // they are dropped.
    void write(std::string bytes) {
        std::lock_guard lock(queueMutex_);
        if (inputClosed_) return;
        queue_.push_back(std::move(bytes));
        queueCv_.notify_one();
    }

    bool running() {
        std::lock_guard lock(reapMutex_);
        return !reaped_;
    }

    // Polite termination of the server and anything it started in its process group.
    void terminate() { signal(SIGTERM); }

    // Closes the server's input, stops both threads and makes sure the child is reaped:
    // a short grace period for it to leave on its own, then SIGTERM, then SIGKILL.
    void shutdown() {
        // close() calls this and the destructor calls it again, so the second call has to do
        // nothing.
        if (shutDown_) return;
        shutDown_ = true;
        {
            std::lock_guard lock(queueMutex_);
            inputClosed_ = true;
            queueCv_.notify_one();
        }
        // The writer goes first: it empties the queue, so a last "exit" still leaves, and then
        // closes the input, which the server sees as end of file. The reader is still running
        // meanwhile, so output goes on being read and the server is not held up by a full pipe.
        if (writer_.joinable()) writer_.join();
        stopping_ = true;
        // The reader may be sleeping in poll without a time limit and would not notice stopping_;
        // a byte in the wake pipe makes poll return.
        if (wakeWrite_ >= 0) {
            char b = 1;
            [[maybe_unused]] auto n = ::write(wakeWrite_, &b, 1);
        }
        if (io_.joinable()) io_.join();
        // The reader is gone by now, so the child's exit is collected from this thread, with a
        // check every 10 ms for up to 1.5 seconds before force is used.
        if (!waitExit(std::chrono::milliseconds(1500))) {
            std::lock_guard lock(reapMutex_);
            child_.terminate(std::chrono::milliseconds(1000));
            reaped_ = true;
        }
        closeFd(pidfd_);
        closeFd(wakeRead_);
        closeFd(wakeWrite_);
    }

private:
    void signal(int sig) {
        // Once the child is reaped, the system may give its number to another process. Checking
        // reaped_ and signalling under the same lock keeps the signal from reaching a stranger.
        std::lock_guard lock(reapMutex_);
        // The server leads its own process group; its helpers (tsserver, workers) go with it.
        if (!reaped_) child_.signalGroup(sig);
    }

    bool tryReap(bool block) {
        std::lock_guard lock(reapMutex_);
        if (reaped_) return true;
        // Blocking is meant for the case where pidfd_ has reported the exit, so the wait ends at
        // once. Otherwise reapMutex_ would be held for the server's whole life, and running() and
        // terminate() would hang on it.
        if (block) {
            child_.wait();
            reaped_ = true;
        } else {
            reaped_ = child_.tryWait().has_value();
        }
        return reaped_;
    }

    bool waitExit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!tryReap(false)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    void feed(const char* data, size_t n) {
        reader_.append(data, n);
        while (auto body = reader_.next()) owner_->onMessage(this, *body);
    }

    void drainStdout() {
        if (out_ < 0) return;
        // A helper process may have inherited the pipe and keep it open, so end of file might not
        // come after the server's exit. Non-blocking reads stop as soon as the pipe is empty
        // instead of waiting for the helper.
        int flags = ::fcntl(out_, F_GETFL);
        ::fcntl(out_, F_SETFL, flags | O_NONBLOCK);
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n > 0) {
                feed(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    }

    void ioLoop() {
        bool outOpen = out_ >= 0, errOpen = err_ >= 0, exited = false;
        char buf[65536];
        while (!stopping_) {
            pollfd fds[4];
            nfds_t count = 0;
            // The set of descriptors changes from pass to pass as pipes close, so each position is
            // noted when its entry is added; -1 means it is not watched this time.
            int outIdx = -1, errIdx = -1, pidIdx = -1, wakeIdx = -1;
            if (outOpen) {
                outIdx = static_cast<int>(count);
                fds[count++] = {out_, POLLIN, 0};
            }
            if (errOpen) {
                errIdx = static_cast<int>(count);
                fds[count++] = {err_, POLLIN, 0};
            }
            if (!exited && pidfd_ >= 0) {
                pidIdx = static_cast<int>(count);
                fds[count++] = {pidfd_, POLLIN, 0};
            }
            if (wakeRead_ >= 0) {
                wakeIdx = static_cast<int>(count);
                fds[count++] = {wakeRead_, POLLIN, 0};
            }
            // With a pidfd the exit wakes poll and no time limit is needed. Without one the loop
            // comes round every 100 ms to ask whether the child has ended.
            const int timeout = (!exited && pidfd_ < 0) ? 100 : -1;
            int r = ::poll(fds, count, timeout);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Checked before the pipes: once shutdown() asks, the loop leaves even if more output
            // is ready.
            if (wakeIdx >= 0 && fds[wakeIdx].revents) break;
            if (outIdx >= 0 && fds[outIdx].revents) {
                ssize_t n = ::read(out_, buf, sizeof buf);
                if (n > 0)
                    feed(buf, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    outOpen = false;
            }
            if (errIdx >= 0 && fds[errIdx].revents) {
                ssize_t n = ::read(err_, buf, sizeof buf);
                if (n > 0) {
                    std::string text(buf, static_cast<size_t>(n));
                    if (isValidUtf8(text)) {
                        if (!text.empty() && text.back() == '\n') text.pop_back();
                        logInfo("LSP stderr", text);
                    }
                } else if (n == 0 || errno != EINTR) {
                    errOpen = false;
                }
            }
            bool childGone = false;
            if (pidIdx >= 0 && fds[pidIdx].revents)
                childGone = tryReap(true);
            else if (!exited && pidfd_ < 0)
                childGone = tryReap(false);
            if (childGone) {
                // Clearing the way for a single onTermination(): with exited set, neither the
                // pidfd nor the 100 ms check is used again. Draining comes before that call, so a
                // reply written just before the exit still finds its slot in pending_ and is not
                // failed as a lost connection.
                exited = true;
                // Whatever the server wrote before it left is still read and delivered.
                drainStdout();
                outOpen = false;
                owner_->onTermination(this);
            }
            // A closed output pipe alone does not end the loop, since the exit must still be seen
            // and reported. After the exit, error output is read until its pipe closes or
            // shutdown() wakes the loop.
            if (!outOpen && !errOpen && exited) break;
        }
    }

    void writeLoop() {
        // A server that has gone away must not take the application down with SIGPIPE.
        sigset_t pipeSet;
        // Blocking applies to this thread alone, which is where a SIGPIPE caused by its own write
        // is delivered.
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
        bool broken = false;
        for (;;) {
            std::string bytes;
            {
                std::unique_lock lock(queueMutex_);
                queueCv_.wait(lock, [&] { return !queue_.empty() || inputClosed_; });
                // Reached with an empty queue only when the input has been closed, so messages
                // queued before shutdown() are still taken out first.
                if (queue_.empty()) break;
                bytes = std::move(queue_.front());
                queue_.pop_front();
            }
            size_t off = 0;
            while (!broken && off < bytes.size()) {
                ssize_t n = ::write(in_, bytes.data() + off, bytes.size() - off);
                if (n > 0) {
                    off += static_cast<size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    // From here on messages are taken from the queue and thrown away, so it does
                    // not grow while the server is gone. The zero-time sigtimedwait() removes the
                    // SIGPIPE left pending by the failed write.
                    broken = true;
                    timespec zero{0, 0};
                    sigtimedwait(&pipeSet, nullptr, &zero);
                }
            }
        }
        // reapMutex_ is taken because the reader or a caller of terminate() may be using child_ at
        // the same time.
        std::lock_guard lock(reapMutex_);
        child_.closeStdin();
    }

    LSPClient* owner_;
    ChildProcess child_;
    pid_t pid_ = 0;
    int in_, out_, err_;
    int pidfd_ = -1, wakeRead_ = -1, wakeWrite_ = -1;
    // Touched by the reader thread alone, through feed(), and so needs no lock.
    LSPFrameReader reader_;

    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<std::string> queue_;
    bool inputClosed_ = false;

    // Guards child_ and reaped_. It may be taken while the client's mutex_ is held, as stop()
    // does; the reverse order must not occur, which is why the reader releases it before calling
    // onTermination().
    std::mutex reapMutex_;
    bool reaped_ = false;
    std::atomic<bool> stopping_{false};
    bool shutDown_ = false;
    std::thread io_, writer_;
};

// ---------------------------------------------------------------------------------------------

std::vector<LSPCapability> uniqueCapabilities(const std::vector<LSPCapability>& caps) {
    // The first occurrence keeps its place: hover, definition, hover becomes hover, definition.
    std::vector<LSPCapability> out;
    for (auto c : caps) {
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

LSPClient::LSPClient(LSPServerConfiguration configuration, std::string projectPath)
    : configuration_(std::move(configuration)), projectPath_(std::move(projectPath)) {}

LSPClient::~LSPClient() { close(); }

bool LSPClient::isConnected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

std::optional<LSPServerCapabilities> LSPClient::serverCapabilities() const {
    std::lock_guard lock(mutex_);
    return capabilities_;
}

pid_t LSPClient::pid() const {
    std::lock_guard lock(mutex_);
    // After a server exits on its own, its session stays until start() or close(), so this still
    // returns the old number; isConnected() tells whether the server is there.
    return session_ ? session_->pid() : 0;
}

std::string LSPClient::rootUri() const { return fileUriForPath(projectPath_); }

std::string LSPClient::documentUri(const std::string& relativePath) const {
    return fileUriForPath(projectPath_ + "/" + relativePath);
}

std::pair<std::string, std::vector<std::string>> LSPClient::resolveLaunchCommand() const {
    const std::string& exe = configuration_.executable;
    const auto& args = configuration_.arguments;
    auto resolve = [](const std::string& name) {
        auto path = whichExecutable(name);
        if (!path) throw LSPError::serverNotFound(name);
        return *path;
    };
    // With "--stdio" as the configured argument, npx is run with --no, --, the package's command
    // and --stdio, in that order.
    if (exe == "npx") {
        const std::string package = npxServerCommand(configuration_.languageIds);
        // "--no": run only what is installed; npx never downloads a server on our behalf. "--":
        // the server's own options ("--stdio") are not npm's.
        std::vector<std::string> full{"--no", "--", package};
        full.insert(full.end(), args.begin(), args.end());
        // pyright-langserver has to be told its transport, so the option is added when the
        // configuration leaves it out; if it is there already it is not repeated.
        if (package == "pyright-langserver" && std::find(args.begin(), args.end(), "--stdio") == args.end()) {
            full.push_back("--stdio");
        }
        return {resolve("npx"), full};
    }
    if (!exe.empty() && exe.front() == '/') return {exe, args};
    return {resolve(exe), args};
}

void LSPClient::start() {
    std::unique_ptr<Session> stale;
    {
        std::lock_guard lock(mutex_);
        if (connected_) return;
        // Taken out under the lock but destroyed after it: destroying joins the reader thread,
        // which may itself be waiting for mutex_ in onMessage() or onTermination().
        stale = std::move(session_);
    }
    // A server that exited on its own still has its pipes and threads until now.
    stale.reset();

    auto [path, args] = resolveLaunchCommand();
    if (!lsputil::isExecutableFile(path)) throw LSPError::serverNotFound(path);

    ProcessOptions options;
    options.argv.push_back(path);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.workingDirectory = projectPath_;
    std::optional<std::string> pathValue;
    if (const char* p = std::getenv("PATH")) pathValue = p;
    for (const auto& [k, v] : configuration_.environment) {
        options.environment.emplace_back(k, v);
        if (k == "PATH") pathValue = v;
    }
    // Many servers are scripts that look for node on the search path, so node's folder goes in
    // front. With node in /opt/node/bin and a PATH of /usr/bin the result is
    // /opt/node/bin:/usr/bin. A PATH from the configuration is the base if present, else the
    // application's own.
    if (auto node = findNodeExecutable()) {
        std::string dir = std::filesystem::path(*node).parent_path().string();
        options.environment.emplace_back("PATH", dir + ":" + pathValue.value_or("/usr/bin:/bin"));
    }
    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(this, ChildProcess(options, {Stdio::Pipe, Stdio::Pipe, Stdio::Pipe}));
    } catch (const ProcessError& e) {
        throw LSPError::processStartFailed(e.what());
    }
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
    connected_ = true;
}

Json LSPClient::sendRequest(const std::string& method, const std::optional<Json>& params) {
    // The slot is shared between this call and pending_, so it outlives its removal from the map.
    // Replies arrive on the session's reader thread; a request made on that thread would wait for
    // itself until the time-out.
    auto slot = std::make_shared<Slot>();
    auto future = slot->get_future();
    int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!connected_ || !session_) throw LSPError::connectionLost();
        id = ++requestId_;
        std::string body = makeLSPRequest(id, method, params).dump();
        // Registered before it is written, so no reply can overtake its entry.
        pending_[id] = slot;
        session_->write(frame(body));
    }
    if (future.wait_for(requestTimeout_.load()) != std::future_status::ready) {
        std::unique_lock lock(mutex_);
        // Erasing the entry settles who wins. If it was still there, the request has timed out and
        // a late reply will find no slot and be ignored; if not, another thread has taken it and
        // is about to set the value.
        if (pending_.erase(id) > 0) throw LSPError::timeout();
        lock.unlock();
        // Completed by someone else at the very moment of the time-out.
        future.wait();
    }
    Outcome outcome = future.get();
    if (outcome.error) throw *outcome.error;
    return outcome.result ? *outcome.result : Json();
}

void LSPClient::sendNotification(const std::string& method, const std::optional<Json>& params) {
    std::string body;
    try {
        body = makeLSPNotification(method, params).dump();
    } catch (const std::exception&) {
        // Notifications have no reply and no error path: one that cannot be serialised, or that
        // comes while disconnected, is dropped silently.
        return;
    }
    std::lock_guard lock(mutex_);
    if (!connected_ || !session_) return;
    session_->write(frame(body));
}

LSPInitializeResult LSPClient::initialize() {
    LSPInitializeParams params;
    params.processId = static_cast<int32_t>(::getpid());
    params.rootUri = rootUri();
    params.capabilities = LSPClientCapabilities::standard();
    params.workspaceFolders = std::vector<LSPWorkspaceFolder>{{rootUri(), ProjectPath::folderName(projectPath_)}};
    params.initializationOptions = configuration_.initializationOptions;
    Json result = sendRequest("initialize", toJson(params));
    LSPInitializeResult decoded = decodeInitializeResult(result);
    // Sent only after the reply has been decoded; if the request fails or the decoding throws, the
    // server gets no "initialized" and capabilities_ keeps its earlier value.
    if (isConnected()) sendNotification("initialized", Json::object());
    std::lock_guard lock(mutex_);
    capabilities_ = decoded.capabilities;
    return decoded;
}

void LSPClient::stop() {
    if (!isConnected()) return;
    bool shutdownOk = false;
    try {
        sendRequest("shutdown", std::nullopt);
        shutdownOk = true;
    } catch (const std::exception&) {
    }
    // "exit" follows only a "shutdown" that was answered. If that failed or timed out, the server
    // is left to the signal below and to close().
    if (shutdownOk && isConnected()) sendNotification("exit", std::nullopt);
    // Gives the server a moment to act on "exit" by itself before it is sent SIGTERM.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(mutex_);
        if (session_ && session_->running()) session_->terminate();
    }
    close();
}

void LSPClient::close() {
    std::unique_ptr<Session> session;
    std::map<int64_t, std::shared_ptr<Slot>> pending;
    {
        std::lock_guard lock(mutex_);
        // With session_ empty and pending_ swapped out, the old reader thread can no longer
        // complete a request or report a termination: onMessage() and onTermination() compare
        // their session with session_ and return.
        session = std::move(session_);
        connected_ = false;
        capabilities_.reset();
        pending.swap(pending_);
    }
    failAll(pending, LSPError::serverShutdown());
    // Runs without mutex_, since it waits for the reader thread, which may need that lock to
    // finish. Waiting requests were failed first, so their callers are not held up by the server's
    // grace period.
    if (session) session->shutdown();
}

void LSPClient::failAll(std::map<int64_t, std::shared_ptr<Slot>>& pending, const LSPError& error) {
    // A slot may be given a value only once; a second set_value() throws. Callers therefore swap
    // the map out under mutex_ first, which leaves no other path to these slots.
    for (auto& [id, slot] : pending) slot->set_value(Outcome{std::nullopt, error});
    pending.clear();
}

void LSPClient::onTermination(Session* session) {
    std::map<int64_t, std::shared_ptr<Slot>> pending;
    {
        std::lock_guard lock(mutex_);
        // A close() that came first has already failed the requests and detached this session, so
        // its exit is no news.
        if (session_.get() != session || !connected_) return;
        // The session itself stays in place: this runs on its own reader thread, which cannot join
        // itself. start() or close() frees it later.
        connected_ = false;
        pending.swap(pending_);
    }
    failAll(pending, LSPError::connectionLost());
}

namespace {

// Answers to the requests servers commonly send their client; anything else is refused with
// "method not found" so that the server never waits on us.
std::optional<Json> answerServerRequest(const std::string& method, const Json& params, const std::string& rootUri,
                                        const std::string& folderName) {
    if (method == "workspace/configuration") {
        Json out = Json::array();
        if (params.is_object() && params.contains("items") && params["items"].is_array()) {
            // The server expects one value per item asked for, in order; null says there is no
            // setting. Two items give [null, null].
            for (size_t i = 0; i < params["items"].size(); ++i) out.push_back(nullptr);
        }
        return out;
    }
    if (method == "client/registerCapability" || method == "client/unregisterCapability" ||
        method == "window/workDoneProgress/create" || method == "window/showMessageRequest") {
        // A null result still counts as an answer, unlike the nullopt at the end, which makes
        // onMessage() send an error.
        return Json();
    }
    if (method == "workspace/workspaceFolders") return Json::array({Json{{"uri", rootUri}, {"name", folderName}}});
    return std::nullopt;
}

}  // namespace

void LSPClient::onMessage(Session* session, const std::string& body) {
    Json msg = Json::parse(body, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return;
    auto idIt = msg.find("id");
    auto methodIt = msg.find("method");
    if (methodIt != msg.end()) {
        // A request or notification from the server, never the reply to one of ours.
        if (idIt == msg.end() || !(idIt->is_number_integer() || idIt->is_string())) return;
        std::string method = methodIt->is_string() ? methodIt->get<std::string>() : std::string();
        Json params = msg.contains("params") ? msg["params"] : Json();
        Json reply = Json::object();
        reply["jsonrpc"] = "2.0";
        reply["id"] = *idIt;
        if (auto result = answerServerRequest(method, params, rootUri(), ProjectPath::folderName(projectPath_))) {
            reply["result"] = *result;
        } else {
            reply["error"] = Json{{"code", -32601}, {"message", "Method not found: " + method}};
        }
        // Goes to the session the request came from, not to session_, so no lock is needed. The
        // pointer is valid because this runs on that session's reader thread, which is joined
        // before the session is destroyed.
        session->write(frame(reply.dump()));
        return;
    }
    if (idIt == msg.end() || !idIt->is_number_integer()) return;
    const int64_t id = idIt->get<int64_t>();
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mutex_);
        if (session_.get() != session) return;
        auto it = pending_.find(id);
        // No entry means the request has timed out or the id was never ours; the reply is ignored.
        // Taking the slot out under the lock makes this thread the one that must set its value,
        // which each path below does.
        if (it == pending_.end()) return;
        slot = it->second;
        pending_.erase(it);
    }
    auto errIt = msg.find("error");
    // An error object wins over a result if both are present; "error": null does not count as one.
    // A missing or non-integer code becomes -1.
    if (errIt != msg.end() && errIt->is_object()) {
        const Json& e = *errIt;
        int64_t code = e.contains("code") && e["code"].is_number_integer() ? e["code"].get<int64_t>() : -1;
        std::string message = e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>()
                                                                                : std::string("Unknown error");
        slot->set_value(Outcome{std::nullopt, LSPError::serverError(code, message)});
        return;
    }
    auto resIt = msg.find("result");
    // Presence is what counts: "result": null is a valid answer and reaches the caller as a null
    // value, while a reply with neither field fails the request below instead of leaving its
    // caller waiting.
    if (resIt != msg.end()) {
        slot->set_value(Outcome{*resIt, std::nullopt});
        return;
    }
    slot->set_value(Outcome{std::nullopt, LSPError::invalidResponse("reply without result")});
}

}  // namespace vq
