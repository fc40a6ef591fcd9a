#include "platform/LibsecretStore.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/Log.h"

namespace vq {
namespace {

// Items are matched by their attributes only, so an item written by another tool with the same
// service and account (secret-tool, a previous version) is the same item.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.velquarion.velquarion.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

struct Attributes {
    GHashTable* table;
    std::string service, account;
    Attributes(const std::string& svc, std::string_view acct) : service(svc), account(acct) {
        table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// How long one call may wait for the Secret Service. A keyring that must be created or unlocked
// answers only once its prompt is answered, which on a fresh desktop may be never; past this the
// call is cancelled (the prompt goes away) and the store keeps secrets in memory for the run.
constexpr auto kAnswerLimit = std::chrono::seconds(5);
constexpr std::string_view kNoAnswer = "no answer within 5 s: a keyring prompt may be waiting";

// The cancellable of one call, cancelled by a timer of its own when the call outlasts the limit.
class AnswerDeadline {
public:
    AnswerDeadline() : cancellable_(g_cancellable_new()) {
        timer_ = std::jthread([this](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            if (wake.wait_for(lock, stop, kAnswerLimit, [&] { return stop.stop_requested(); })) return;
            expired_ = true;
            g_cancellable_cancel(cancellable_);
        });
    }
    ~AnswerDeadline() {
        timer_.request_stop();
        timer_.join();
        g_object_unref(cancellable_);
    }
    AnswerDeadline(const AnswerDeadline&) = delete;
    AnswerDeadline& operator=(const AnswerDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return expired_; }

private:
    GCancellable* cancellable_;
    std::atomic<bool> expired_{false};
    std::jthread timer_;
};

struct Error {
    GError* e = nullptr;
    ~Error() {
        if (e) g_error_free(e);
    }
    // No bus, no daemon owning the Secret Service name, or the connection broke: the store is
    // unreachable, which is not the same as the item being absent or the store refusing.
    bool unreachable() const {
        return e && (e->domain == G_IO_ERROR || e->domain == G_DBUS_ERROR) &&
               !(e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED);
    }
    // Why the store keeps secrets in memory from now on: nobody answers, or not in time. None for
    // an answer (a refusal, a missing item).
    std::optional<std::string> unreachableBecause(const AnswerDeadline& deadline) const {
        if (e && deadline.expired() && e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED)
            return std::string(kNoAnswer);
        if (unreachable()) return text();
        return std::nullopt;
    }
    std::string text() const { return e && e->message ? e->message : "unknown error"; }
    int code() const { return e ? (e->code != 0 ? e->code : -1) : 0; }
};

// The session bus as libsecret will use it. GLib's shared session connection ends the whole
// process with SIGTERM when the bus goes away; a keyring is not worth that, so that is switched
// off, and a reference is kept so the setting stays on the one shared connection.
// Returns an error text when there is no session bus at all.
std::optional<std::string> sessionBusProblem() {
    static std::mutex mutex;
    static GDBusConnection* bus = nullptr;
    std::lock_guard lock(mutex);
    if (bus && !g_dbus_connection_is_closed(bus)) return std::nullopt;
    if (bus) {
        g_object_unref(bus);
        bus = nullptr;
    }
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string why = error && error->message ? error->message : "no session bus";
        if (error) g_error_free(error);
        return why;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return std::nullopt;
}

}  // namespace

LibsecretStore::LibsecretStore(std::string serviceName) : service_(std::move(serviceName)) {}

bool LibsecretStore::inMemoryOnly() const {
    std::lock_guard lock(mutex_);
    return fallback_;
}

void LibsecretStore::fallBack(const std::string& why) {
    if (fallback_) return;
    fallback_ = true;
    logWarning("SecretStore",
               "No Secret Service reachable (" + why + "); secrets are kept in memory for this run only");
}

SecretWriteResult LibsecretStore::set(std::string_view account, std::string_view value) {
    std::lock_guard lock(mutex_);
    if (fallback_) return memory_.set(account, value);
    if (auto why = sessionBusProblem()) {
        fallBack(*why);
        return memory_.set(account, value);
    }
    Attributes attrs(service_, account);
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    const std::string label = service_ + " " + std::string(account);
    Error err;
    AnswerDeadline deadline;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                           label.c_str(), secret, deadline.cancellable(), &err.e);
    secret_value_unref(secret);
    if (ok) return {};
    if (auto why = err.unreachableBecause(deadline)) {
        fallBack(*why);
        return memory_.set(account, value);
    }
    return {err.code(), err.text(), true};
}

SecretLookup LibsecretStore::get(std::string_view account) {
    std::lock_guard lock(mutex_);
    if (fallback_) {
        auto found = memory_.get(account);
        if (found.found()) return found;
        return {SecretLookup::State::unreachable, {}, "no Secret Service reachable"};
    }
    if (auto why = sessionBusProblem()) {
        fallBack(*why);
        return {SecretLookup::State::unreachable, {}, *why};
    }
    Attributes attrs(service_, account);
    Error err;
    AnswerDeadline deadline;
    SecretValue* secret = secret_password_lookupv_binary_sync(schema(), attrs.table, deadline.cancellable(), &err.e);
    if (!secret) {
        if (!err.e) return {};
        if (auto why = err.unreachableBecause(deadline)) {
            fallBack(*why);
            return {SecretLookup::State::unreachable, {}, *why};
        }
        return {SecretLookup::State::unreachable, {}, err.text()};
    }
    gsize len = 0;
    const gchar* data = secret_value_get(secret, &len);
    SecretLookup result{SecretLookup::State::found, std::string(data, len), {}};
    secret_value_unref(secret);
    return result;
}

SecretWriteResult LibsecretStore::remove(std::string_view account) {
    std::lock_guard lock(mutex_);
    if (fallback_) return memory_.remove(account);
    if (auto why = sessionBusProblem()) {
        fallBack(*why);
        return memory_.remove(account);
    }
    Attributes attrs(service_, account);
    Error err;
    AnswerDeadline deadline;
    secret_password_clearv_sync(schema(), attrs.table, deadline.cancellable(), &err.e);
    if (!err.e) return {};
    if (auto why = err.unreachableBecause(deadline)) {
        fallBack(*why);
        return memory_.remove(account);
    }
    return {err.code(), err.text(), true};
}

}  // namespace vq
