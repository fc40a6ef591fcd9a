#pragma once
// The cloud server's HTTP client of the vector database behind its indexes (any server that speaks
// Qdrant's REST API: our velquarion-vectordb, one Qdrant node or a cluster's entry point). libcurl
// directly: the servers link no library of the application's, and libcurl gives keep-alive
// connections, TLS for a remote cluster and time-outs without code of our own.
//
// A bounded pool of easy handles: each keeps its own connections alive between requests, so a
// busy server reuses a few dozen connections instead of opening one per call; a request that finds
// every handle busy waits for one (at most the request's time-out). Any thread may call `send`.
//
// A database that stops answering (paused, hung, a network that drops packets) must not hold the
// callers for a whole time-out each: once a request times out, every call fails at once with
// VectorDbUnavailable until the database answers again. Whether it does is asked by one caller at
// a time, at most every `probeEvery`, with a short GET /healthz; the first reply of any status
// ends the outage. A refused connection fails at once anyway and starts no outage.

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
    std::size_t connections = 32;               // handles in the pool, each with its own connections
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

struct VectorDbReply {
    long status = 0;
    std::string body;
};

class VectorDbClient {
public:
    explicit VectorDbClient(VectorDbOptions options);
    ~VectorDbClient();
    VectorDbClient(const VectorDbClient&) = delete;
    VectorDbClient& operator=(const VectorDbClient&) = delete;

    // One request; `path` starts with "/" and is appended to the base URL. Any HTTP status is a
    // reply; only a transport failure throws VectorDbUnavailable. A zero time-out takes the default.
    VectorDbReply send(const char* method, const std::string& path, const std::string& body = {},
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

    const std::string& url() const { return options_.url; }
    // Whether the database has timed out and not answered since (calls then fail at once).
    bool silent() const { return silent_.load(); }

private:
    struct Outcome {
        int code;  // libcurl's CURLcode
        VectorDbReply reply;
    };
    Outcome perform(const char* method, const std::string& path, const std::string& body,
                    std::chrono::milliseconds timeout);
    // Whether a call may go to the database now: always while it answers; during an outage only
    // when this caller's probe got an answer.
    bool admit();
    void* take(std::chrono::milliseconds wait);
    void give(void* handle);

    VectorDbOptions options_;
    std::atomic<bool> silent_{false};
    std::atomic<std::int64_t> nextProbe_{0};  // steady-clock ticks; the probe that moves it runs
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<void*> idle_;
    std::size_t made_ = 0;
};

}  // namespace vqcloud
