/*
 * Serves a constant table from a local static; its string views point at literals, so they never
 * dangle.
 */
#include "server/ExcludePatternPresets.h"

namespace vq {

const std::vector<ExcludePatternPreset>& excludePatternPresets() {
    static const std::vector<ExcludePatternPreset> presets{
        {".git", ".git/**", "General"},
        {"dist", "dist/**", "General"},
        {"build", "build/**", "General"},
        {"coverage", "coverage/**", "General"},
        {"node_modules", "node_modules/**", "JavaScript"},
        {".next", ".next/**", "JavaScript"},
        {"Minified JS", "*.min.js", "JavaScript"},
        {"Source Maps", "*.map", "JavaScript"},
        {"__pycache__", "__pycache__/**", "Python"},
        {".venv", ".venv/**", "Python"},
        {"*.pyc", "*.pyc", "Python"},
        {"Pods", "Pods/**", "iOS/macOS"},
        {"DerivedData", "DerivedData/**", "iOS/macOS"},
        {"target (Rust)", "target/**", "Other"},
        {"vendor", "vendor/**", "Other"},
        {"generated", "**/generated/**", "General"},
        {"Lock files", "*.lock", "General"},
    };
    return presets;
}

}  // namespace vq
