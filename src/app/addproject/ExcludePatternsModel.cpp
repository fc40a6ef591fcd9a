#include "app/addproject/ExcludePatternsModel.h"

namespace vq::app {

namespace {
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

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
    for (const auto& p : list) {
        // No divider under the last entry, nor under any row with the same text.
        const bool divider = p != list.back();
        rows.push_back({qs(p), {qs(p), isBuiltInExcludePattern(p), divider}});
    }
    patternRows_.setRows(std::move(rows));
    std::vector<KeyedListModel::Row> presets;
    for (const auto& preset : excludePatternPresets())
        presets.push_back(
            {qs(preset.pattern), {qs(preset.displayName), qs(preset.pattern), editor_.isAdded(preset.pattern)}});
    presetRows_.setRows(std::move(presets));
    emit changed();
}

void ExcludePatternsModel::setNewPattern(const QString& text) {
    if (editor_.setNewPattern(text.toStdString())) emit changed();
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
    if (host_.save) host_.save(editor_.edited());
    return true;
}

void ExcludePatternsModel::cancel() {
    if (host_.cancel) host_.cancel();
}

}  // namespace vq::app
