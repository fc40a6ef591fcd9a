#pragma once
// 32-bit scores in JSON replies are written in their shortest float form (what std::to_chars
// gives for a float), not as the widened double with its trailing noise (0.62 rather than
// 0.6200000047683716).

#include <string>

#include <nlohmann/json.hpp>

namespace vq {

// The shortest decimal text of the float.
std::string shortestFloatText(float value);
// A JSON number that prints as shortestFloatText(value).
nlohmann::json floatJson(float value);

}  // namespace vq
