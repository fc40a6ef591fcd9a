#pragma once
// Change notification for the main-thread state objects (application state, request log,
// metrics). Observers get the name of the property that changed; the Qt layer turns these into
// its own signals. Not thread-safe by design: the objects that use it live on the main thread.

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace vq {

class Observable {
public:
    using Callback = std::function<void(std::string_view property)>;
    using Token = std::uint64_t;

    Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    Token observe(Callback callback) {
        observers_.emplace_back(++lastToken_, std::move(callback));
        return lastToken_;
    }
    void unobserve(Token token) {
        std::erase_if(observers_, [&](const auto& o) { return o.first == token; });
    }

protected:
    ~Observable() = default;

    void notify(std::string_view property) {
        // A callback may add or remove observers; iterate over a snapshot.
        auto snapshot = observers_;
        for (const auto& [token, callback] : snapshot) callback(property);
    }

    // Assigns and notifies only when the value differs.
    template <class T, class U>
    void assign(T& field, U&& value, std::string_view property) {
        if (field == value) return;
        field = std::forward<U>(value);
        notify(property);
    }

private:
    std::vector<std::pair<Token, Callback>> observers_;
    Token lastToken_ = 0;
};

}  // namespace vq
