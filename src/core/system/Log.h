#pragma once
// Diagnostics: one plain line on standard output per message, "[Component] message".
// Never pass tokens, passwords, keys or request bodies that carry them.

#include <string_view>

namespace vq {

void logLine(std::string_view component, std::string_view message);

}  // namespace vq
