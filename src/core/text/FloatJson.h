#pragma once
// 32-bit scores in JSON replies are written in their shortest float form (what std::to_chars
// gives for a float), not as the widened double with its trailing noise (0.62 rather than
// 0.6200000047683716). A score that is not a finite number has no JSON form: the record that
// holds it fails to encode, and the route answers its encoding-failure reply, never null.

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vq {

// The shortest decimal text of the float.
std::string shortestFloatText(float value);
// A JSON number that prints as shortestFloatText(value).
nlohmann::json floatJson(float value);

class JSONEncodingError : public std::runtime_error {
public:
    JSONEncodingError() : std::runtime_error("JSON encoding failed") {}
};

// A record's score as floatJson writes it. Throws JSONEncodingError when it is not finite.
nlohmann::ordered_json scoreJson(float score);

}  // namespace vq
