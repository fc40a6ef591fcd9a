#pragma once
// Our rules and records hold UTF-8 std::strings; the screens hold QStrings. Every crossing from the
// first to the second goes through here. Any thread.

#include <QString>

#include <string_view>

namespace vq::app {

inline QString qtext(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace vq::app
