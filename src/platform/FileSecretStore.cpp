/*
 * Keeps secrets in a two-level JSON file, service then account, and holds no copy in memory
 * between calls. Both set and remove go through change, which reads the whole file under a lock,
 * edits one entry and writes everything back. The mutex orders the threads using one store, and
 * the lock file orders writers across stores and processes. Lookups take only the mutex, because a
 * rewrite replaces the file in one step.
 */
#include "platform/FileSecretStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/system/AtomicFile.h"
#include "core/system/HomeDirectory.h"

namespace vq {
namespace {

constexpr int kFailed = -1;

// Holds the advisory lock of the file's sibling ".lock" for one read-modify-write.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file) {
        // The lock sits on a separate file because each write replaces the secrets file by rename;
        // a lock on that file would stay with the replaced one and exclude nobody who opens the
        // new one.
        const std::string lockPath = file.string() + ".lock";
        fd_ = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = "cannot open " + lockPath + ": " + std::strerror(errno);
            return;
        }
        // Blocks until the current holder lets go. On failure the descriptor stays open for the
        // destructor to close, and the caller must check error() before relying on the lock.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = "cannot lock " + lockPath + ": " + std::strerror(errno);
            return;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// The whole file as a JSON object; an empty object when there is no file; absent when the file is
// not one (its bytes are then left alone).
std::optional<nlohmann::json> readAll(const std::filesystem::path& file) {
    const std::optional<std::string> bytes = readWholeFile(file);
    if (!bytes) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) return std::nullopt;  // there, but unreadable
        return nlohmann::json::object();
    }
    // With exceptions off, bad JSON comes back as a discarded value. A zero-length file ends here
    // too, so it counts as damaged, unlike a missing one.
    auto j = nlohmann::json::parse(*bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    // Checking both levels here lets get and change use the entries as objects and strings without
    // type errors.
    for (const auto& [service, items] : j.items()) {
        if (!items.is_object()) return std::nullopt;
        for (const auto& [account, value] : items.items())
            if (!value.is_string()) return std::nullopt;
    }
    return j;
}

std::string damaged(const std::filesystem::path& file) {
    return file.string() + " is not a secrets file this program wrote; it is left as it is";
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file, std::string serviceName)
    : file_(std::move(file)), service_(std::move(serviceName)) {}

std::filesystem::path FileSecretStore::defaultPath() { return velquarionDirectory() / "secrets.json"; }

SecretLookup FileSecretStore::get(std::string_view account) {
    std::lock_guard lock(mutex_);
    const auto all = readAll(file_);
    if (!all) return {SecretLookup::State::unreachable, {}, damaged(file_)};
    const auto service = all->find(service_);
    if (service == all->end()) return {};
    const auto item = service->find(std::string(account));
    if (item == service->end()) return {};
    return {SecretLookup::State::found, item->get<std::string>(), {}};
}

SecretWriteResult FileSecretStore::set(std::string_view account, std::string_view value) {
    const std::string copy(value);
    return change(account, &copy);
}

SecretWriteResult FileSecretStore::remove(std::string_view account) { return change(account, nullptr); }

// A null value means remove. The order matters: the directory must exist before the lock file can
// be created in it, and the file must be read after the lock is held, or another writer's change
// could be lost.
SecretWriteResult FileSecretStore::change(std::string_view account, const std::string* value) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return {kFailed, "cannot create " + file_.parent_path().string() + ": " + ec.message()};
    FileLock fileLock(file_);
    if (!fileLock.error().empty()) return {kFailed, fileLock.error()};
    auto all = readAll(file_);
    if (!all) return {kFailed, damaged(file_)};
    // For a service not in the file yet, the index operator inserts a null, which the next line
    // turns into an object.
    nlohmann::json& items = (*all)[service_];
    if (!items.is_object()) items = nlohmann::json::object();
    if (value) {
        items[std::string(account)] = *value;
    } else {
        // Removing an absent account succeeds without rewriting the file.
        if (!items.contains(std::string(account))) return {};
        items.erase(std::string(account));
    }
    // Removing the last account takes its service along: {"app":{"a":"1"}} without "a" becomes {}.
    // The items reference is dead after this.
    if (items.empty()) all->erase(service_);
    std::string bytes;
    try {
        // Serializing throws on text that is not valid UTF-8; as this happens before the write,
        // the file keeps its old content.
        bytes = all->dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return {kFailed, "the value is not UTF-8 text"};
    }
    try {
        writeFileAtomically(file_, bytes, 0600);
    } catch (const std::filesystem::filesystem_error& e) {
        return {kFailed, e.what()};
    }
    return {};
}

}  // namespace vq
