#pragma once
// Small enumerations of the settings record, written into the settings file by their raw texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/JsonFields.h"

namespace vq {

// How much of the machine indexing may use; also the table of indexing and embedding parameters.
enum class PerformanceLevel : std::uint8_t { low, medium, high, max };
const std::array<PerformanceLevel, 4>& allPerformanceLevels();
std::string_view rawValue(PerformanceLevel l);  // "low", "medium", "high", "max"
std::optional<PerformanceLevel> performanceLevelFromRaw(std::string_view raw);
std::string_view displayName(PerformanceLevel l);  // "Low", "Medium", "High", "Max"
std::int64_t fileConcurrency(PerformanceLevel l);
std::int64_t macroBatchSize(PerformanceLevel l);
std::int64_t embeddingBatchSize(PerformanceLevel l);
std::int64_t concurrentBatches(PerformanceLevel l);
// "6 files, 12 embeddings per batch": made from the same table the components apply.
std::string description(PerformanceLevel l);

enum class StorageMode : std::uint8_t { cloud, local };
const std::array<StorageMode, 2>& allStorageModes();
std::string_view rawValue(StorageMode m);  // "CLOUD", "LOCAL"
std::optional<StorageMode> storageModeFromRaw(std::string_view raw);

enum class MenuSection : std::uint8_t { projects, teamProjects, services };
const std::array<MenuSection, 3>& allMenuSections();
std::string_view rawValue(MenuSection s);
std::optional<MenuSection> menuSectionFromRaw(std::string_view raw);

enum class DisplayMode : std::uint8_t { popover, dock, expandedDock };
std::string_view rawValue(DisplayMode m);
std::optional<DisplayMode> displayModeFromRaw(std::string_view raw);

template <class J>
void to_json(J& j, PerformanceLevel v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, PerformanceLevel& v) {
    v = jsonf::asEnum<PerformanceLevel>(j, "performanceLevel", performanceLevelFromRaw);
}
template <class J>
void to_json(J& j, StorageMode v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, StorageMode& v) {
    v = jsonf::asEnum<StorageMode>(j, "storageMode", storageModeFromRaw);
}
template <class J>
void to_json(J& j, MenuSection v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, MenuSection& v) {
    v = jsonf::asEnum<MenuSection>(j, "collapsedSections", menuSectionFromRaw);
}
template <class J>
void to_json(J& j, DisplayMode v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, DisplayMode& v) {
    v = jsonf::asEnum<DisplayMode>(j, "displayMode", displayModeFromRaw);
}

}  // namespace vq
