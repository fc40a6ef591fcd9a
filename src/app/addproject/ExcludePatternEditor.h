#pragma once
// The working state of the exclude-pattern editor, plain C++: the project as it was, the pattern
// list being edited, the text of the entry field, and the rules of adding, removing, the presets
// and the common set. It stores nothing: saving hands edited() to the host. The ready-made
// presets are the table the project servers also list (server/ExcludePatternPresets.h). Main
// thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Project.h"
#include "server/ExcludePatternPresets.h"

namespace vq::app {

// The preset whose glob is exactly `pattern`, or nothing.
std::optional<ExcludePatternPreset> excludePresetForPattern(std::string_view pattern);
// The globs "Add Common" adds, in the order it adds them.
const std::vector<std::string_view>& commonExcludePatterns();
// Whether a glob is one of the built-in patterns every new project starts with.
bool isBuiltInExcludePattern(std::string_view pattern);
// "1 pattern", "0 patterns", "13 patterns".
std::string patternCountText(std::size_t count);

class ExcludePatternEditor {
public:
    explicit ExcludePatternEditor(Project project)
        : original_(std::move(project)), patterns_(original_.excludePatterns) {}

    const Project& original() const { return original_; }
    const std::vector<std::string>& patterns() const { return patterns_; }
    const std::string& newPattern() const { return newPattern_; }
    // Each answers whether anything changed.
    bool setPatterns(std::vector<std::string> patterns);
    bool setNewPattern(std::string text);

    // The entry text, trimmed of spaces and tabs at both ends, is not empty and not listed yet.
    bool canAdd() const;
    // Appends the trimmed entry text and empties the field; nothing when canAdd() is false.
    bool addPattern();
    bool addPreset(std::string_view pattern);
    // Removes every entry equal to `pattern`.
    bool removePattern(std::string_view pattern);
    bool addCommonPresets();
    bool isAdded(std::string_view pattern) const;

    // Whether the set of patterns differs from the project's (order and repeats do not count).
    bool canSave() const;
    // The project as it was with its patterns replaced by the list, in list order.
    Project edited() const;

private:
    Project original_;
    std::vector<std::string> patterns_;
    std::string newPattern_;
};

}  // namespace vq::app
