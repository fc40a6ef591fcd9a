#pragma once
// The cloud server's HTTP client of the vector database behind its indexes (any server that speaks
// Qdrant's REST API: our velquarion-vectordb, one Qdrant node or a cluster's entry point). libcurl
// directly: the servers link no library of the application's, and libcurl gives keep-alive
// connections, TLS for a remote cluster and time-outs without code of our own.
//
// Bounded pools of easy handles: each keeps its own connections alive between requests, so a
// busy server reuses a few dozen connections instead of opening one per call; a request that finds
// every handle of its pool busy waits for one (at most the request's time-out). Searches have a pool
// of their own, so writes waiting on a database that stopped answering never hold a search up; the
// health probe has its own handle. Any thread may call `send` and `query`.
//
// A database that stops answering (paused, hung, a network that drops packets) must not hold the
// callers for a whole time-out each: once the database itself does not answer, every call fails at
// once with VectorDbUnavailable until it answers again. A request that times out is not that by
// itself (one costly query is slow, not an outage): it asks at once whether the database answers a
// short GET /healthz, and only when it does not are calls refused. Whether it answers again is then
// asked by one caller at a time, at most every `probeEvery`; the first reply of any status ends the
// outage. A refused connection fails at once anyway and starts no outage.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vqcloud {

struct VectorDbOptions {
    std::string url = "http://127.0.0.1:6333";  // scheme, host, port and an optional path
    std::string apiKey;                         // sent as the "api-key" header when not empty
    std::size_t connections = 32;               // handles for writes and the rest, each with its own connections
    std::size_t searchConnections = 32;         // handles for searches (query)
    std::chrono::milliseconds connectTimeout{2000};
    std::chrono::milliseconds requestTimeout{30000};
    std::chrono::milliseconds probeEvery{1000};    // while the database does not answer
    std::chrono::milliseconds probeTimeout{1000};  // the wait for the answer to one probe
};

// The database could not be reached or did not answer in time (refused, reset, time-out, no handle
// free). The text is for the log; clients are told only that the database is unavailable.
struct VectorDbUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// One request was not answered in time by a database that still answers its health probe: that
// request alone fails.
struct VectorDbTimedOut : VectorDbUnavailable {
    using VectorDbUnavailable::VectorDbUnavailable;
};

struct VectorDbReply {
    long status = 0;
    std::string body;
    bool tooLarge = false;  // the reply passed the caller's bound and was not read further (no status)
};

class VectorDbClient {
public:
    explicit VectorDbClient(VectorDbOptions options);
    ~VectorDbClient();
    VectorDbClient(const VectorDbClient&) = delete;
    VectorDbClient& operator=(const VectorDbClient&) = delete;

    // One request; `path` starts with "/" and is appended to the base URL. Any HTTP status is a
    // reply; only a transport failure throws VectorDbUnavailable (VectorDbTimedOut for a request
    // that alone was not answered in time). A zero time-out takes the default.
    VectorDbReply send(const char* method, const std::string& path, const std::string& body = {},
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // A POST of a search, on the searches' own handles; a reply longer than `maxReplyBytes` is cut
    // off and answered as `tooLarge`.
    VectorDbReply query(const std::string& path, const std::string& body, std::chrono::milliseconds timeout,
                        std::size_t maxReplyBytes);

    const std::string& url() const { return options_.url; }
    // Whether the database has not answered its probe since (calls then fail at once).
    bool silent() const { return silent_.load(); }

private:
    // Easy handles of one kind, at most `size` of them.
    struct Handles {
        std::size_t size = 1;
        std::mutex mutex;
        std::condition_variable freed;
        std::vector<void*> idle;
        std::size_t made = 0;
    };
    struct Outcome {
        int code;  // libcurl's CURLcode
        VectorDbReply reply;
    };
    VectorDbReply call(Handles& handles, const char* method, const std::string& path, const std::string& body,
                       std::chrono::milliseconds timeout, std::size_t maxReplyBytes);
    Outcome perform(Handles& handles, const char* method, const std::string& path, const std::string& body,
                    std::chrono::milliseconds timeout, std::size_t maxReplyBytes = 0);
    // Whether a call may go to the database now: always while it answers; during an outage only
    // when this caller's probe got an answer.
    bool admit();
    // Whether GET /healthz is answered within the probe's time-out.
    bool answersProbe();
    // After a request timed out: an outage when the database does not answer its probe either.
    void judgeTimeOut();
    static void* take(Handles& handles, std::chrono::milliseconds wait);
    static void give(Handles& handles, void* handle);

    VectorDbOptions options_;
    std::atomic<bool> silent_{false};
    std::atomic<bool> judging_{false};        // a timed-out request is probing the database
    std::atomic<std::int64_t> nextProbe_{0};  // steady-clock ticks; the probe that moves it runs
    Handles writes_, searches_, probe_;
};

}  // namespace vqcloud
