#pragma once
// The records that cross the vector-store interface: stored points, search hits, and the scalar
// payload values of both.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vq {

// One JSON scalar of a payload.
class AnyCodableValue {
public:
    enum class Kind { string, int_, double_, bool_, null };

    AnyCodableValue() : v_(std::monostate{}) {}
    AnyCodableValue(std::string s) : v_(std::move(s)) {}
    AnyCodableValue(const char* s) : v_(std::string(s)) {}
    AnyCodableValue(int64_t i) : v_(i) {}
    AnyCodableValue(int i) : v_(int64_t(i)) {}
    AnyCodableValue(double d) : v_(d) {}
    AnyCodableValue(bool b) : v_(b) {}
    AnyCodableValue(std::nullptr_t) : v_(std::monostate{}) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    std::optional<int64_t> intValue() const;
    std::optional<double> doubleValue() const;  // the double case only
    std::optional<bool> boolValue() const;

    // Never fails: a string, an integer, a double, a Boolean, tried in that order; anything
    // else (null, a list, an object) reads as null. A whole-number JSON number reads as an int.
    static AnyCodableValue fromJson(const nlohmann::json& j);
    nlohmann::json toJson() const;

    bool operator==(const AnyCodableValue& o) const { return v_ == o.v_; }

private:
    std::variant<std::string, int64_t, double, bool, std::monostate> v_;
};

using Payload = std::map<std::string, AnyCodableValue>;

// One stored point; written as {"id", "vector", "payload"}.
struct VectorPoint {
    std::string id;
    std::vector<float> vector;
    Payload payload;

    nlohmann::json toJson() const;
    // Appends the same JSON as compact text, floats in their shortest 32-bit form.
    void appendJson(std::string& out) const;
};

// One search hit.
struct VectorSearchResult {
    std::string id;
    float score = 0;
    std::optional<Payload> payload;

    // "id" may be a string or an integer (read as its decimal text); "score" is required;
    // "payload" is optional. Throws DecodingError.
    static VectorSearchResult fromJson(const nlohmann::json& j);
};

// Condition objects of a filtered search, each in the store's condition syntax.
using FilterConditions = std::vector<nlohmann::json>;

// Writes a string as a JSON string literal.
void appendJsonString(std::string& out, const std::string& s);

// A vector holding a value JSON has no text for (NaN or an infinity): such a vector is never sent,
// neither as a stored point nor as a query.
class VectorEncodingError : public std::invalid_argument {
public:
    explicit VectorEncodingError(const std::string& message) : std::invalid_argument(message) {}
};

// Writes the vector as a JSON array: each value in its shortest 32-bit form, or widened to double
// (`widened`). Throws VectorEncodingError for a value that is not finite.
void appendVectorJson(std::string& out, const std::vector<float>& vector, bool widened = false);

// The body of an upsert of `points`: {"points":[...]}. Throws VectorEncodingError as above.
std::string encodeUpsertBody(const std::vector<VectorPoint>& points);
// The same, written over `out` (whose room is kept).
void encodeUpsertBody(const std::vector<VectorPoint>& points, std::string& out);

}  // namespace vq
