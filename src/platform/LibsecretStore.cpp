#include "platform/LibsecretStore.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/Log.h"
#include "core/system/HomeDirectory.h"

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
// call is cancelled (the prompt goes away) and the store keeps secrets in its file from then on.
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
    // Why the store keeps secrets in its file from now on: nobody answers, or not in time. None for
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

// What keepFromLaunchingASessionBus sets: a bus address that can never be a socket.
constexpr std::string_view kNoBus = "unix:path=/dev/null/no-session-bus";

// Whether a session bus can be reached without starting one: its address is given, or the
// per-user bus socket exists. Otherwise GLib would run "dbus-launch --autolaunch", whose bus daemon
// outlives us (and only ever holds a keyring nobody unlocked).
std::optional<std::string> noSessionBusWithoutLaunching() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return std::nullopt;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        if (std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec)) return std::nullopt;
    }
    return std::string("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
}

// The session bus as libsecret will use it. GLib's shared session connection ends the whole
// process with SIGTERM when the bus goes away; a keyring is not worth that, so that is switched
// off, and a reference is kept so the setting stays on the one shared connection.
// Sets `why` and answers null when there is no session bus at all.
GDBusConnection* sessionBus(std::string& why) {
    static std::mutex mutex;
    static GDBusConnection* bus = nullptr;
    std::lock_guard lock(mutex);
    if (bus && !g_dbus_connection_is_closed(bus)) return bus;
    if (bus) {
        g_object_unref(bus);
        bus = nullptr;
    }
    if (auto none = noSessionBusWithoutLaunching()) {
        why = *none;
        return nullptr;
    }
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && std::string_view(address) == kNoBus) {
        why = "no session bus";
        return nullptr;
    }
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        why = error && error->message ? error->message : "no session bus";
        if (error) g_error_free(error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

std::optional<std::string> sessionBusProblem() {
    std::string why;
    if (!sessionBus(why)) return why;
    return std::nullopt;
}

// One method call on the bus, bounded by the answer limit and never activating a service.
GVariant* callOnBus(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                    const char* method, GVariant* parameters, const char* replyType, std::string& why) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, destination, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<gint>(std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerLimit).count()), nullptr,
        &error);
    if (!reply) {
        why = error && error->message ? error->message : "no answer";
        if (error) g_error_free(error);
    }
    return reply;
}

}  // namespace

bool keepFromLaunchingASessionBus() {
    if (!noSessionBusWithoutLaunching()) return false;
    // "/dev/null/..." can never be a socket, so nothing mistakes it for a bus that went away.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", std::string(kNoBus).c_str(), 1);
    return true;
}

std::optional<std::string> secretServiceCannotKeepSecrets() {
    std::string why;
    GDBusConnection* bus = sessionBus(why);
    if (!bus) return why;
    // Asked of the bus itself, so a keyring daemon that could be activated by name is not started.
    GVariant* owned = callOnBus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)", why);
    if (!owned) return "the session bus does not answer: " + why;
    gboolean running = FALSE;
    g_variant_get(owned, "(b)", &running);
    g_variant_unref(owned);
    if (!running) return std::string("no Secret Service is running");
    // Storing in a keyring that does not exist yet, or is locked, brings up the keyring's prompt.
    GVariant* alias =
        callOnBus(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                  "ReadAlias", g_variant_new("(s)", "default"), "(o)", why);
    if (!alias) return "the Secret Service does not answer: " + why;
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    const std::string collection = path ? path : "/";
    g_variant_unref(alias);
    if (collection == "/") return std::string("the Secret Service has no default keyring");
    GVariant* locked =
        callOnBus(bus, "org.freedesktop.secrets", collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)", why);
    if (!locked) return "the Secret Service does not answer: " + why;
    GVariant* value = nullptr;
    g_variant_get(locked, "(v)", &value);
    const bool isLocked = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(locked);
    if (isLocked) return std::string("the default keyring is locked");
    return std::nullopt;
}

LibsecretStore::LibsecretStore(std::string serviceName) : service_(std::move(serviceName)) {}

std::optional<LibsecretStore::FileBacking> LibsecretStore::fileBacking() {
    std::lock_guard lock(mutex_);
    fileStore();
    return backing_;
}

SecretStore* LibsecretStore::fileStore() {
    if (!probed_) {
        probed_ = true;
        if (auto why = secretServiceCannotKeepSecrets()) fallBack(*why);
    }
    return file_.get();
}

void LibsecretStore::fallBack(const std::string& why) {
    if (file_) return;
    file_ = std::make_unique<FileSecretStore>(FileSecretStore::defaultPath(), service_);
    backing_ = FileBacking{file_->path(), why};
    logWarning("SecretStore", "No Secret Service keeps secrets here (" + why + "); the session is kept in " +
                                  abbreviateHome(file_->path().string()) + ", readable only by you");
}

SecretWriteResult LibsecretStore::set(std::string_view account, std::string_view value) {
    std::lock_guard lock(mutex_);
    if (SecretStore* file = fileStore()) return file->set(account, value);
    if (auto why = sessionBusProblem()) {
        fallBack(*why);
        return file_->set(account, value);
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
        return file_->set(account, value);
    }
    return {err.code(), err.text(), true};
}

SecretLookup LibsecretStore::get(std::string_view account) {
    std::lock_guard lock(mutex_);
    if (SecretStore* file = fileStore()) return file->get(account);
    if (auto why = sessionBusProblem()) {
        fallBack(*why);
        return file_->get(account);
    }
    Attributes attrs(service_, account);
    Error err;
    AnswerDeadline deadline;
    SecretValue* secret = secret_password_lookupv_binary_sync(schema(), attrs.table, deadline.cancellable(), &err.e);
    if (!secret) {
        if (!err.e) return {};
        if (auto why = err.unreachableBecause(deadline)) {
            fallBack(*why);
            return file_->get(account);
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
    if (SecretStore* file = fileStore()) return file->remove(account);
    if (auto why = sessionBusProblem()) {
        fallBack(*why);
        return file_->remove(account);
    }
    Attributes attrs(service_, account);
    Error err;
    AnswerDeadline deadline;
    secret_password_clearv_sync(schema(), attrs.table, deadline.cancellable(), &err.e);
    if (!err.e) return {};
    if (auto why = err.unreachableBecause(deadline)) {
        fallBack(*why);
        return file_->remove(account);
    }
    return {err.code(), err.text(), true};
}

}  // namespace vq
