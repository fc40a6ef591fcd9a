/*
 * Gives the settings enumerations their stored texts and the performance levels their numeric
 * parameters. Everything is read from constant tables indexed by the enumerator's value, so a new
 * enumerator needs a row in the same place in each table of its enum. Parsing passes the same
 * table that rawValue reads, which keeps the two directions in step.
 */
#include "core/model/SettingsEnums.h"

namespace vq {

namespace {
// These are the texts kept in the settings, separate from the display names below, which can be
// reworded without affecting existing files.
constexpr std::string_view kLevels[] = {"low", "medium", "high", "max"};
constexpr std::string_view kLevelNames[] = {"Low", "Medium", "High", "Max"};
// Indexed by the level's position; description() reads the same rows as the components.
constexpr std::int64_t kFileConcurrency[] = {2, 4, 6, 10};
constexpr std::int64_t kMacroBatchSize[] = {20, 30, 50, 100};
constexpr std::int64_t kEmbeddingBatchSize[] = {4, 8, 12, 20};
// Low and medium share the value 1, so between those two levels only the other three parameters
// grow.
constexpr std::int64_t kConcurrentBatches[] = {1, 1, 2, 3};
// Upper case, unlike the other raw texts here; the spelling is part of the stored form.
constexpr std::string_view kStorageModes[] = {"CLOUD", "LOCAL"};
constexpr std::string_view kMenuSections[] = {"projects", "teamProjects", "services"};
constexpr std::string_view kDisplayModes[] = {"popover", "dock", "expandedDock"};
}  // namespace

// Listed from the lowest level to the highest, in the order of the table rows. The static array
// outlives every caller.
const std::array<PerformanceLevel, 4>& allPerformanceLevels() {
    static const std::array<PerformanceLevel, 4> all = {PerformanceLevel::low, PerformanceLevel::medium,
                                                        PerformanceLevel::high, PerformanceLevel::max};
    return all;
}
// Indexes without a range check, as do the parameter functions below, so the level must be a
// declared enumerator.
std::string_view rawValue(PerformanceLevel l) { return kLevels[std::size_t(l)]; }
std::optional<PerformanceLevel> performanceLevelFromRaw(std::string_view raw) {
    return jsonf::enumFromTable<PerformanceLevel>(kLevels, raw);
}
std::string_view displayName(PerformanceLevel l) { return kLevelNames[std::size_t(l)]; }
std::int64_t fileConcurrency(PerformanceLevel l) { return kFileConcurrency[std::size_t(l)]; }
std::int64_t macroBatchSize(PerformanceLevel l) { return kMacroBatchSize[std::size_t(l)]; }
std::int64_t embeddingBatchSize(PerformanceLevel l) { return kEmbeddingBatchSize[std::size_t(l)]; }
std::int64_t concurrentBatches(PerformanceLevel l) { return kConcurrentBatches[std::size_t(l)]; }
// Goes through the accessors, so the text follows any change to the tables: medium reads row 1 and
// gives "4 files, 8 embeddings per batch". The macro batch size and the number of concurrent
// batches are not mentioned in it.
std::string description(PerformanceLevel l) {
    return std::to_string(fileConcurrency(l)) + " files, " + std::to_string(embeddingBatchSize(l)) +
           " embeddings per batch";
}

const std::array<StorageMode, 2>& allStorageModes() {
    static const std::array<StorageMode, 2> all = {StorageMode::cloud, StorageMode::local};
    return all;
}
std::string_view rawValue(StorageMode m) { return kStorageModes[std::size_t(m)]; }
std::optional<StorageMode> storageModeFromRaw(std::string_view raw) {
    return jsonf::enumFromTable<StorageMode>(kStorageModes, raw);
}

const std::array<MenuSection, 3>& allMenuSections() {
    static const std::array<MenuSection, 3> all = {MenuSection::projects, MenuSection::teamProjects,
                                                   MenuSection::services};
    return all;
}
std::string_view rawValue(MenuSection s) { return kMenuSections[std::size_t(s)]; }
std::optional<MenuSection> menuSectionFromRaw(std::string_view raw) {
    return jsonf::enumFromTable<MenuSection>(kMenuSections, raw);
}

// The index is the enumerator's value, so expandedDock reads row 2.
std::string_view rawValue(DisplayMode m) { return kDisplayModes[std::size_t(m)]; }
std::optional<DisplayMode> displayModeFromRaw(std::string_view raw) {
    return jsonf::enumFromTable<DisplayMode>(kDisplayModes, raw);
}

}  // namespace vq
