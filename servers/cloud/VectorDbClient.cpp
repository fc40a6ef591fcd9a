#include "VectorDbClient.h"

#include <curl/curl.h>

#include <algorithm>

#include "base/Log.h"

namespace vqcloud {

namespace {

const char* const kClientLog = "velquarion-cloud";

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct HeaderList {
    curl_slist* list = nullptr;
    void add(const std::string& line) {
        curl_slist* more = curl_slist_append(list, line.c_str());
        if (!more) throw VectorDbUnavailable("out of memory for a request header");
        list = more;
    }
    ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

VectorDbClient::VectorDbClient(VectorDbOptions options) : options_(std::move(options)) {
    while (!options_.url.empty() && options_.url.back() == '/') options_.url.pop_back();
    if (options_.connections == 0) options_.connections = 1;
    // Safe to call more than once; before any handle exists and before the request threads run.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

VectorDbClient::~VectorDbClient() {
    for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* VectorDbClient::take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    const bool free = freed_.wait_for(lock, wait, [&] { return !idle_.empty() || made_ < options_.connections; });
    if (!free) throw VectorDbUnavailable("every connection to the vector database is busy");
    if (!idle_.empty()) {
        void* h = idle_.back();
        idle_.pop_back();
        return h;
    }
    CURL* h = curl_easy_init();
    if (!h) throw VectorDbUnavailable("cannot make a connection handle");
    ++made_;
    return h;
}

void VectorDbClient::give(void* handle) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(handle);
    }
    freed_.notify_one();
}

VectorDbClient::Outcome VectorDbClient::perform(const char* method, const std::string& path, const std::string& body,
                                                std::chrono::milliseconds timeout) {
    CURL* h = static_cast<CURL*>(take(timeout));
    struct GiveBack {
        VectorDbClient& client;
        CURL* handle;
        ~GiveBack() { client.give(handle); }
    } giveBack{*this, h};
    // A reset keeps the handle's live connections, so the next request reuses one.
    curl_easy_reset(h);
    const std::string url = options_.url + path;
    Outcome out{CURLE_OK, {}};
    HeaderList headers;
    if (!options_.apiKey.empty()) headers.add("api-key: " + options_.apiKey);
    const std::string verb = method;
    if (!body.empty() || verb == "POST" || verb == "PUT") {
        headers.add("Content-Type: application/json");
        headers.add("Expect:");  // the whole body at once: no round trip for "100 Continue"
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (verb != "GET" && verb != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.reply.body);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(options_.connectTimeout, timeout).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    out.code = curl_easy_perform(h);
    if (out.code == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.reply.status);
    return out;
}

bool VectorDbClient::admit() {
    if (!silent_.load()) return true;
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::int64_t due = nextProbe_.load();
    // One caller probes; the rest are told at once that the database does not answer.
    const std::int64_t next = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        options_.probeEvery + options_.probeTimeout)
                                        .count();
    if (now < due || !nextProbe_.compare_exchange_strong(due, next)) return false;
    try {
        if (perform("GET", "/healthz", {}, options_.probeTimeout).code != CURLE_OK) return false;
    } catch (const VectorDbUnavailable&) {
        return false;  // every handle busy: ask again later
    }
    if (silent_.exchange(false)) vq::logInfo(kClientLog, "the vector database answers again");
    return true;
}

VectorDbReply VectorDbClient::send(const char* method, const std::string& path, const std::string& body,
                                   std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) timeout = options_.requestTimeout;
    if (!admit()) throw VectorDbUnavailable("the vector database has not answered since a request timed out");
    Outcome out = perform(method, path, body, timeout);
    if (out.code == CURLE_OPERATION_TIMEDOUT && !silent_.exchange(true)) {
        nextProbe_.store((std::chrono::steady_clock::now() + options_.probeEvery).time_since_epoch().count());
        vq::logWarning(kClientLog,
                       "the vector database did not answer in time; index requests are refused until it answers");
    }
    if (out.code != CURLE_OK)
        throw VectorDbUnavailable(std::string(method) + " " + options_.url + path.substr(0, path.find('?')) + ": " +
                                  curl_easy_strerror(static_cast<CURLcode>(out.code)));
    return std::move(out.reply);
}

}  // namespace vqcloud
