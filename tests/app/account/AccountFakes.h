#pragma once
// An account service whose answers the test sets, for the failures the real cloud server cannot be
// made to give, and a project-manager handle that records removals.

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ProjectManagerHolder.h"
#include "app/account/AccountService.h"
#include "support/FakeProjectManager.h"

namespace accounttest {

class FakeAccount : public vq::app::AccountService {
public:
    std::optional<vq::User> currentUser() const override {
        std::lock_guard lock(mutex);
        return user;
    }
    bool isLoading() const override { return false; }
    std::optional<std::string> error() const override {
        std::lock_guard lock(mutex);
        return serviceError;
    }
    bool sessionExpired() const override { return false; }
    std::optional<std::string> storeError() const override {
        std::lock_guard lock(mutex);
        return keychainRefusal;
    }
    std::string deviceIdentifier() const override { return "THIS-DEVICE"; }
    void observe(std::function<void()> changed) override {
        std::lock_guard lock(mutex);
        observers.push_back(std::move(changed));
    }
    void login(const std::string& email, const std::string& password) override {
        record("login " + email);
        if (failure) throw std::runtime_error(*failure);
        (void)password;
        signIn(email);
    }
    void registerUser(const std::string& email, const std::string& password) override {
        record("register " + email);
        if (failure) throw std::runtime_error(*failure);
        (void)password;
        signIn(email);
    }
    void forgotPassword(const std::string& email) override {
        record("forgot " + email);
        if (failure) throw std::runtime_error(*failure);
    }
    std::vector<vq::Session> sessions() override {
        record("sessions");
        if (failure) throw std::runtime_error(*failure);
        return list;
    }
    void revokeSession(const std::string& id) override {
        record("revoke " + id);
        if (failure) throw std::runtime_error(*failure);
    }
    bool deletePersonalIndex(const std::string& id) override {
        record("delete " + id);
        return !failure;
    }
    void logout() override {
        record("logout");
        setUser(std::nullopt);
    }
    void startOAuth(const std::string& provider) override { record("oauth " + provider); }

    void signIn(const std::string& email) { setUser(vq::User{"u1", email, true, {}}); }
    void setUser(std::optional<vq::User> u) {
        std::vector<std::function<void()>> copy;
        {
            std::lock_guard lock(mutex);
            user = std::move(u);
            copy = observers;
        }
        for (auto& o : copy) o();
    }
    void setServiceError(std::optional<std::string> e) {
        std::vector<std::function<void()>> copy;
        {
            std::lock_guard lock(mutex);
            serviceError = std::move(e);
            copy = observers;
        }
        for (auto& o : copy) o();
    }
    void setStoreError(std::optional<std::string> e) {
        std::vector<std::function<void()>> copy;
        {
            std::lock_guard lock(mutex);
            keychainRefusal = std::move(e);
            copy = observers;
        }
        for (auto& o : copy) o();
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex);
        return made;
    }
    void record(std::string call) {
        std::lock_guard lock(mutex);
        made.push_back(std::move(call));
    }

    std::optional<std::string> failure;  // set before the call: every call fails with this text
    std::vector<vq::Session> list;

private:
    mutable std::mutex mutex;
    std::optional<vq::User> user;
    std::optional<std::string> serviceError;
    std::optional<std::string> keychainRefusal;
    std::vector<std::function<void()>> observers;
    std::vector<std::string> made;
};

class RecordingProjects : public vqtest::FakeProjectManager {
public:
    void removeProject(const vq::Uuid& id, std::function<void(std::optional<std::string>)> done) override {
        removed.push_back(id);
        done(std::nullopt);
    }
    std::vector<vq::Uuid> removed;
};

}  // namespace accounttest
