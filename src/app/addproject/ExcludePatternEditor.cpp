/*
 * Holds the working list of exclude patterns beside the project as it was handed in, and compares
 * the two to tell whether a save is due. Every comparison here is on exact text; no glob is ever
 * matched against a path. The changing methods return true only when the list or the entry text
 * really changed, and ExcludePatternsModel relies on that to decide whether to rebuild its rows.
 */
#include "app/addproject/ExcludePatternEditor.h"

#include <algorithm>
#include <set>

#include "core/text/Text.h"

namespace vq::app {

std::optional<ExcludePatternPreset> excludePresetForPattern(std::string_view pattern) {
    for (const auto& preset : excludePatternPresets())
        if (preset.pattern == pattern) return preset;
    return std::nullopt;
}

const std::vector<std::string_view>& commonExcludePatterns() {
    static const std::vector<std::string_view> common{".git/**",     "node_modules/**", "dist/**", "build/**",
                                                      "coverage/**", "__pycache__/**",  ".venv/**"};
    return common;
}

bool isBuiltInExcludePattern(std::string_view pattern) {
    const auto& builtIn = defaultExcludePatterns();
    return std::find(builtIn.begin(), builtIn.end(), pattern) != builtIn.end();
}

std::string patternCountText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " pattern" : " patterns");
}

bool ExcludePatternEditor::setPatterns(std::vector<std::string> patterns) {
    // Order and repeats count here, unlike in canSave(): a mere reordering is a change to show but
    // not one to save.
    if (patterns == patterns_) return false;
    patterns_ = std::move(patterns);
    return true;
}

bool ExcludePatternEditor::setNewPattern(std::string text) {
    if (text == newPattern_) return false;
    newPattern_ = std::move(text);
    return true;
}

bool ExcludePatternEditor::isAdded(std::string_view pattern) const {
    return std::find(patterns_.begin(), patterns_.end(), pattern) != patterns_.end();
}

bool ExcludePatternEditor::canAdd() const {
    const std::string_view trimmed = text::trimWhitespace(newPattern_);
    return !trimmed.empty() && !isAdded(trimmed);
}

bool ExcludePatternEditor::addPattern() {
    if (!canAdd()) return false;
    // The trimmed text must be copied into the list before clear() empties the field it is taken
    // from.
    patterns_.emplace_back(text::trimWhitespace(newPattern_));
    newPattern_.clear();
    return true;
}

bool ExcludePatternEditor::addPreset(std::string_view pattern) {
    if (isAdded(pattern)) return false;
    patterns_.emplace_back(pattern);
    return true;
}

bool ExcludePatternEditor::removePattern(std::string_view pattern) {
    // `pattern` must not view a string inside patterns_, because std::remove moves the elements
    // while it is still comparing against it.
    const auto end = std::remove(patterns_.begin(), patterns_.end(), pattern);
    const bool removed = end != patterns_.end();
    patterns_.erase(end, patterns_.end());
    return removed;
}

bool ExcludePatternEditor::addCommonPresets() {
    bool added = false;
    // addPreset() stands left of || so that it runs for each pattern; the other way round, the
    // loop would add nothing more after the first success.
    for (const std::string_view pattern : commonExcludePatterns()) added = addPreset(pattern) || added;
    return added;
}

bool ExcludePatternEditor::canSave() const {
    // As sets, {a, b, a} equals {b, a}, and removing a pattern and adding it back leaves nothing
    // to save.
    const std::set<std::string> now(patterns_.begin(), patterns_.end());
    const std::set<std::string> stored(original_.excludePatterns.begin(), original_.excludePatterns.end());
    return now != stored;
}

Project ExcludePatternEditor::edited() const {
    Project project = original_;
    project.excludePatterns = patterns_;
    return project;
}

}  // namespace vq::app
