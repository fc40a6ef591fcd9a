#pragma once
// Diagnostics: one plain line on standard error per message, "[Component] message". Standard
// output is left to the results a program prints, so `velquarion-dev search … | jq` reads only JSON.
// Never pass tokens, passwords, keys or request bodies that carry them.
//
// Any thread; lines written at the same time never interleave.

#include <string_view>

namespace vq {

void logLine(std::string_view component, std::string_view message);

// The same stream for the few lines that carry no component prefix.
void logText(std::string_view line);

}  // namespace vq
