#pragma once
// What the two simdjson readers of request bodies share: the general one in JsonText.cpp, which
// builds a Json tree, and the upsert reader, which goes straight to points. Both give up (throw
// SimdGiveUp, or answer nullopt) on anything simdjson might read differently from the strict
// reader, which then reads the text again and says what is wrong.

#include <simdjson.h>

#include <memory>
#include <string_view>
#include <vector>

namespace vqdb {

struct SimdGiveUp {};

// The most nested value the readers take (the strict reader's limit).
constexpr int kSimdMaxDepth = 128;

// simdjson's DOM of one text, by a parser taken from a pool for as long as this lives. Requests are
// answered on threads of their own, so a parser per thread would grow its buffers anew for every
// body. `maxDepth` is the deepest nesting taken (one less than the readers' limit for a whole body;
// less again for a value that sits deeper in one). Any thread.
class SimdDocument {
public:
    explicit SimdDocument(std::string_view text, int maxDepth = kSimdMaxDepth - 1);
    ~SimdDocument();
    SimdDocument(const SimdDocument&) = delete;
    SimdDocument& operator=(const SimdDocument&) = delete;
    bool ok() const { return ok_; }
    // Whether the text holds no \u escape of a surrogate: one of those alone reads differently in
    // simdjson, so the strict reader decides (a document of such a text is never ok).
    static bool surrogateFree(std::string_view text);
    simdjson::dom::element root() const { return root_; }

    struct Slot;

private:
    std::unique_ptr<Slot> slot_;
    int maxDepth_;
    simdjson::dom::element root_;
    bool ok_ = false;
};

// An array of numbers as 32-bit floats. Answers false when it is empty or holds anything but
// numbers; throws SimdGiveUp where the strict reader could read a different float. Sets `zero` when
// a value is zero (the text "-0" reads as -0.0 there).
bool simdFloats(simdjson::dom::array arr, std::vector<float>& out, bool& zero);
// Throws SimdGiveUp unless s is valid UTF-8.
void simdCheckUtf8(std::string_view s);
// Whether the text may hold the integer -0, which simdjson reads as 0.
bool mayHoldNegativeZero(std::string_view text);

}  // namespace vqdb
