#include "VectorDbClient.h"

#include <curl/curl.h>

namespace vqcloud {

namespace {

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

VectorDbReply VectorDbClient::send(const char* method, const std::string& path, const std::string& body,
                                   std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) timeout = options_.requestTimeout;
    CURL* h = static_cast<CURL*>(take(timeout));
    struct GiveBack {
        VectorDbClient& client;
        CURL* handle;
        ~GiveBack() { client.give(handle); }
    } giveBack{*this, h};
    // A reset keeps the handle's live connections, so the next request reuses one.
    curl_easy_reset(h);
    const std::string url = options_.url + path;
    VectorDbReply reply;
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
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        throw VectorDbUnavailable(verb + " " + options_.url + path.substr(0, path.find('?')) + ": " +
                                  curl_easy_strerror(rc));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace vqcloud
