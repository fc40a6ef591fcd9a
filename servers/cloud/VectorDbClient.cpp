/*
 * Sends HTTP requests to the vector database through libcurl, using three separate sets of
 * reusable handles, so that requests from send(), searches from query() and health probes do not
 * take each other's connections. A request passes admit(), borrows a handle in perform(), and
 * comes back as a reply or as an exception; an HTTP error status is still a reply. When a request
 * times out, a probe decides whether only that request was slow or the database is silent. The
 * silent state is shared by all callers: while it holds, they are refused without a request being
 * sent, until a later probe gets an answer.
 */
#include "VectorDbClient.h"

#include <curl/curl.h>

#include <algorithm>

#include "base/Log.h"

namespace vqcloud {

namespace {

const char* const kClientLog = "velquarion-cloud";

// What a reply's bytes go to: a string, up to a bound (0: none).
struct Sink {
    std::string* out;
    std::size_t max;
    bool over = false;
};

// libcurl calls this for each piece of a reply. A body of exactly `max` bytes is still taken: with
// max 10 and 8 bytes held, a piece of 2 fits, and a piece of 3 sets `over` and is dropped whole.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* to) {
    auto& sink = *static_cast<Sink*>(to);
    if (sink.max > 0 && sink.out->size() + size * count > sink.max) {
        sink.over = true;
        return 0;  // libcurl ends the transfer
    }
    sink.out->append(data, size * count);
    return size * count;
}

struct HeaderList {
    curl_slist* list = nullptr;
    void add(const std::string& line) {
        // A failed append returns null and leaves the old list as it was, so `list` is replaced
        // only on success and the destructor can still free it.
        curl_slist* more = curl_slist_append(list, line.c_str());
        if (!more) throw VectorDbUnavailable("out of memory for a request header");
        list = more;
    }
    ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

VectorDbClient::VectorDbClient(VectorDbOptions options) : options_(std::move(options)) {
    while (!options_.url.empty() && options_.url.back() == '/') options_.url.pop_back();
    // At least one handle each: with a size of 0, take() could never make one and every request
    // would wait out its time and fail.
    writes_.size = std::max<std::size_t>(1, options_.connections);
    searches_.size = std::max<std::size_t>(1, options_.searchConnections);
    probe_.size = 1;
    // Safe to call more than once; before any handle exists and before the request threads run.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

VectorDbClient::~VectorDbClient() {
    // Only idle handles are freed, so every request must have ended and given its handle back by
    // now.
    for (Handles* handles : {&writes_, &searches_, &probe_})
        for (void* h : handles->idle) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* VectorDbClient::take(Handles& handles, std::chrono::milliseconds wait) {
    std::unique_lock lock(handles.mutex);
    // Handles are made on demand, up to `size`. The lock is held until the new one is counted, so
    // threads arriving together cannot exceed that.
    const bool free =
        handles.freed.wait_for(lock, wait, [&] { return !handles.idle.empty() || handles.made < handles.size; });
    if (!free) throw VectorDbUnavailable("every connection to the vector database is busy");
    if (!handles.idle.empty()) {
        void* h = handles.idle.back();
        handles.idle.pop_back();
        return h;
    }
    CURL* h = curl_easy_init();
    if (!h) throw VectorDbUnavailable("cannot make a connection handle");
    // Counted only once it exists, so a failed init does not use up a place.
    ++handles.made;
    return h;
}

void VectorDbClient::give(Handles& handles, void* handle) {
    {
        std::lock_guard lock(handles.mutex);
        handles.idle.push_back(handle);
    }
    handles.freed.notify_one();
}

VectorDbClient::Outcome VectorDbClient::perform(Handles& handles, const char* method, const std::string& path,
                                                const std::string& body, std::chrono::milliseconds timeout,
                                                std::size_t maxReplyBytes) {
    // The wait for a handle and the transfer each get the full `timeout`, so a 5 s request may
    // take nearly 10 s.
    CURL* h = static_cast<CURL*>(take(handles, timeout));
    // Gives the handle back on every way out, including a throw from HeaderList::add().
    struct GiveBack {
        Handles& handles;
        CURL* handle;
        ~GiveBack() { give(handles, handle); }
    } giveBack{handles, h};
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
        // libcurl does not copy these bytes, so `body` must outlive the transfer. Setting them
        // also makes the request a POST.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    // GET is the default after a reset and POST comes with the body; other verbs, such as PUT,
    // must be named.
    if (verb != "GET" && verb != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    Sink sink{&out.reply.body, maxReplyBytes};
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // Keeps libcurl from using signals for its timeouts, which is not sound in a process with many
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(options_.connectTimeout, timeout).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    out.code = curl_easy_perform(h);
    if (out.code == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.reply.status);
    if (out.code == CURLE_WRITE_ERROR && sink.over) {
        // Cut off by our own bound: the database answered, the reply is only more than is taken.
        out.code = CURLE_OK;
        // The part already received is dropped and the status is 0, so a cut reply cannot be taken
        // for a whole one.
        out.reply = VectorDbReply{0, {}, true};
    }
    return out;
}

bool VectorDbClient::answersProbe() {
    try {
        // Any HTTP status counts as an answer, since only the transfer's result is looked at.
        return perform(probe_, "GET", "/healthz", {}, options_.probeTimeout).code == CURLE_OK;
    } catch (const VectorDbUnavailable&) {
        return false;  // the probe's handle is busy with another probe: ask again later
    }
}

bool VectorDbClient::admit() {
    if (!silent_.load()) return true;
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::int64_t due = nextProbe_.load();
    // One caller probes; the rest are told at once that the database does not answer.
    const std::int64_t next = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        options_.probeEvery + options_.probeTimeout)
                                        .count();
    // The exchange succeeds for one caller and moves the next probe past the time this one may
    // take. With probeEvery 5 s and probeTimeout 2 s, a probe started at 100 s sets 107 s; callers
    // before then are refused at once. If the probe fails, that time stands.
    if (now < due || !nextProbe_.compare_exchange_strong(due, next)) return false;
    if (!answersProbe()) return false;
    if (silent_.exchange(false)) vq::logInfo(kClientLog, "the vector database answers again");
    return true;
}

void VectorDbClient::judgeTimeOut() {
    // Requests that time out together need one probe: the others fail on their own account.
    if (silent_.load() || judging_.exchange(true)) return;
    const bool answers = answersProbe();
    if (!answers && !silent_.exchange(true)) {
        nextProbe_.store((std::chrono::steady_clock::now() + options_.probeEvery).time_since_epoch().count());
        vq::logWarning(kClientLog, "the vector database does not answer; index requests are refused until it answers");
    }
    judging_ = false;
}

VectorDbReply VectorDbClient::call(Handles& handles, const char* method, const std::string& path,
                                   const std::string& body, std::chrono::milliseconds timeout,
                                   std::size_t maxReplyBytes) {
    // Zero or less means the default; libcurl itself would read 0 as no limit at all.
    if (timeout.count() <= 0) timeout = options_.requestTimeout;
    if (!admit()) throw VectorDbUnavailable("the vector database has not answered since a request timed out");
    Outcome out = perform(handles, method, path, body, timeout, maxReplyBytes);
    // The query part is left out of messages: "/a/b?c=1" is reported as "/a/b".
    const std::string what = std::string(method) + " " + options_.url + path.substr(0, path.find('?'));
    if (out.code == CURLE_OPERATION_TIMEDOUT) {
        judgeTimeOut();
        // A caller whose judging was left to another thread may get here before the verdict, and
        // then reports a plain timeout.
        if (silent_.load()) throw VectorDbUnavailable(what + ": the database does not answer");
        vq::logWarning(kClientLog, what + " was not answered in time, though the database answers");
        throw VectorDbTimedOut(what + ": not answered in time");
    }
    if (out.code != CURLE_OK)
        throw VectorDbUnavailable(what + ": " + curl_easy_strerror(static_cast<CURLcode>(out.code)));
    // `out.reply` is a member, so without the move the whole body would be copied.
    return std::move(out.reply);
}

VectorDbReply VectorDbClient::send(const char* method, const std::string& path, const std::string& body,
                                   std::chrono::milliseconds timeout) {
    // The 0 means the reply's size is not bounded.
    return call(writes_, method, path, body, timeout, 0);
}

VectorDbReply VectorDbClient::query(const std::string& path, const std::string& body, std::chrono::milliseconds timeout,
                                    std::size_t maxReplyBytes) {
    return call(searches_, "POST", path, body, timeout, maxReplyBytes);
}

}  // namespace vqcloud
