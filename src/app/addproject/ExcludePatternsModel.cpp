/*
 * Bridges the pattern editor to QML: each action goes to ExcludePatternEditor, and only when that
 * reports a change are the rows rebuilt and `changed` emitted. Both row models are derived from
 * the editor's list, so any new way of changing that list has to end in refresh().
 */
#include "app/addproject/ExcludePatternsModel.h"

#include "app/QtText.h"

namespace vq::app {

ExcludePatternsModel::ExcludePatternsModel(Project project, Host host, QObject* parent)
    : QObject(parent),
      editor_(std::move(project)),
      host_(std::move(host)),
      patternRows_({"pattern", "builtIn", "divider"}),
      presetRows_({"name", "pattern", "added"}) {
    refresh();
}

void ExcludePatternsModel::refresh() {
    const auto& list = editor_.patterns();
    std::vector<KeyedListModel::Row> rows;
    rows.reserve(list.size());
    // On an empty list the body never runs, so back() is not called on it. For {a, b, a} only b
    // gets a divider.
    for (const auto& p : list) {
        // No divider under the last entry, nor under any row with the same text.
        const bool divider = p != list.back();
        // The pattern text is the row's key as well as its first value; the values follow the
        // order of the role names given in the constructor.
        rows.push_back({qtext(p), {qtext(p), isBuiltInExcludePattern(p), divider}});
    }
    patternRows_.setRows(std::move(rows));
    std::vector<KeyedListModel::Row> presets;
    for (const auto& preset : excludePatternPresets())
        presets.push_back({qtext(preset.pattern),
                           {qtext(preset.displayName), qtext(preset.pattern), editor_.isAdded(preset.pattern)}});
    presetRows_.setRows(std::move(presets));
    // Emitted after both row models are set, so a handler that reads them finds the new rows.
    Q_EMIT changed();
}

void ExcludePatternsModel::setNewPattern(const QString& text) {
    // No row shows the entry text, so the signal alone is enough and the rows stay as they are.
    if (editor_.setNewPattern(text.toStdString())) Q_EMIT changed();
}

void ExcludePatternsModel::addPattern() {
    if (editor_.addPattern()) refresh();
}

void ExcludePatternsModel::addPreset(const QString& pattern) {
    if (editor_.addPreset(pattern.toStdString())) refresh();
}

void ExcludePatternsModel::removePattern(const QString& pattern) {
    if (editor_.removePattern(pattern.toStdString())) refresh();
}

void ExcludePatternsModel::addCommonPresets() {
    if (editor_.addCommonPresets()) refresh();
}

void ExcludePatternsModel::clearAll() {
    if (editor_.setPatterns({})) refresh();
}

bool ExcludePatternsModel::save() {
    if (!editor_.canSave()) return false;
    // The editor's original project is not replaced here, so canSave() stays true after a save.
    // The result is true even when the host gave no save action.
    if (host_.save) host_.save(editor_.edited());
    return true;
}

void ExcludePatternsModel::cancel() {
    if (host_.cancel) host_.cancel();
}

}  // namespace vq::app
