#include "core/text/FloatJson.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vq {

std::string shortestFloatText(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

nlohmann::json floatJson(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The shortest float text, read back as a double, prints as that same text: it has at most 9
    // significant digits, well within what a double round-trips.
    const std::string text = shortestFloatText(value);
    return std::strtod(text.c_str(), nullptr);
}

nlohmann::ordered_json scoreJson(float score) {
    if (!std::isfinite(score)) throw JSONEncodingError();
    return nlohmann::ordered_json(floatJson(score).get<double>());
}

}  // namespace vq
