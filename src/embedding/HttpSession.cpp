/*
 * Performs blocking HTTP requests on pooled libcurl handles. Each send borrows an idle handle or
 * creates one, sets it up from scratch, runs the transfer and gives the handle back before it
 * returns or reports the outcome. The pool's mutex is held only while the idle list is touched, so
 * sends on several threads run side by side. An HTTP error status comes back as an ordinary reply;
 * a failed transfer throws.
 */
#include "embedding/HttpSession.h"

#include <curl/curl.h>

#include <mutex>

namespace vq::embeddinghttp {
namespace {

std::once_flag curlInit;

// May run many times for one reply, so it appends. Returning any other count than the bytes
// offered would make libcurl fail the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which send reports as
// cancelled.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* stop = static_cast<std::stop_token*>(user);
    return stop->stop_requested() ? 1 : 0;
}

}  // namespace

struct Session::Pool {
    std::mutex mu;
    std::vector<CURL*> idle;
    // Frees idle handles only; one borrowed by send is not in the list, so no send may still be
    // running.
    ~Pool() {
        for (CURL* c : idle) curl_easy_cleanup(c);
    }
};

Session::Session() : pool_(std::make_unique<Pool>()) {
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Session::~Session() = default;

Reply Session::send(const Request& request, std::stop_token stop) {
    CURL* curl = nullptr;
    {
        std::lock_guard lock(pool_->mu);
        if (!pool_->idle.empty()) {
            curl = pool_->idle.back();
            pool_->idle.pop_back();
        }
    }
    if (!curl) curl = curl_easy_init();
    if (!curl) throw HttpTransportError("cannot create an HTTP handle");
    // Clears the previous request's options but keeps the handle's open connections, which is what
    // makes pooling worthwhile.
    curl_easy_reset(curl);

    Reply reply;
    curl_slist* headers = nullptr;
    for (auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    // A POST body goes out at once, without waiting for "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
    // libcurl calls the progress function only with this set to 0; without it a stop request would
    // go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so the body must outlive the transfer. The
        // explicit size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // The handle outlives this call, so it must let go of the header list before that is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    {
        std::lock_guard lock(pool_->mu);
        if (pool_->idle.size() < 16)
            pool_->idle.push_back(curl);
        else
            curl_easy_cleanup(curl);
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw HttpTransportError("Cancelled", true);
    if (rc != CURLE_OK) throw HttpTransportError(curl_easy_strerror(rc));
    return reply;
}

// "base//" and "/v1/models" give "base/v1/models"; an empty path leaves "base/".
std::string joinUrl(const std::string& base, const std::string& path) {
    std::string b = base;
    while (!b.empty() && b.back() == '/') b.pop_back();
    std::string p = path;
    while (!p.empty() && p.front() == '/') p.erase(p.begin());
    return b + "/" + p;
}

}  // namespace vq::embeddinghttp
