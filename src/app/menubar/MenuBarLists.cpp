/*
 * Converts the current feed entries, projects and pipeline steps into keyed rows of Qt values.
 * Each update() builds the complete list and hands it to setRows(), so callers pass everything
 * that should show, not just what changed. A row's values stand in the order of the role names
 * given to its constructor, so a role added in one place must be added at the same position in the
 * other. The texts come from the plain functions in menubar, converted here with qtext.
 */
#include "app/menubar/MenuBarLists.h"

#include "app/QtText.h"
#include "app/menubar/MenuBarFigures.h"
#include "ui/design/Formatting.h"

namespace vq::app {

namespace {

// The switch has no default, so compilers that check enum switches can point out a tag added later
// without a variant here.
int tagVariant(menubar::ProjectTag tag) {
    switch (tag) {
        case menubar::ProjectTag::indexing:
            return ui::TagVariant::Indexing;
        case menubar::ProjectTag::stale:
            return ui::TagVariant::Stale;
        case menubar::ProjectTag::live:
            return ui::TagVariant::Live;
        case menubar::ProjectTag::none:
            break;
    }
    return -1;
}
}  // namespace

LiveFeedListModel::LiveFeedListModel(QObject* parent) : KeyedListModel({"id", "time", "call"}, parent) {}

void LiveFeedListModel::update(const std::vector<MCPLogEntry>& entries) {
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (const MCPLogEntry& e : entries) {
        // The id is converted once and used twice, as the row's key and as its first value.
        const QString id = qtext(e.id.string());
        rows.push_back({id, {id, qtext(menubar::clockTime(e.timestamp)), qtext(menubar::feedCallText(e))}});
    }
    setRows(std::move(rows));
}

MenuBarProjectListModel::MenuBarProjectListModel(QObject* parent)
    : KeyedListModel({"id", "name", "endpoint", "branch", "tag", "copied", "indexing"}, parent) {}

void MenuBarProjectListModel::update(const std::vector<std::pair<Project, ProjectRuntimeState>>& projects,
                                     const std::optional<Uuid>& copied) {
    std::vector<Row> rows;
    rows.reserve(projects.size());
    for (const auto& [project, runtime] : projects) {
        const QString id = qtext(project.id.string());
        // An empty `copied` compares unequal to every id, so no row is then marked; otherwise only
        // the project with that id is.
        rows.push_back({id,
                        {id, qtext(project.name), qtext(menubar::endpointText(project.port)),
                         qtext(runtime.currentBranch.value_or("")), tagVariant(menubar::projectTag(runtime)),
                         copied == project.id, runtime.status.isIndexing()}});
    }
    setRows(std::move(rows));
}

PipelineListModel::PipelineListModel(QObject* parent) : KeyedListModel({"label", "mark", "done", "active"}, parent) {}

void PipelineListModel::update(const std::vector<PipelineStep>& steps) {
    std::vector<Row> rows;
    rows.reserve(steps.size());
    for (const PipelineStep& s : steps) {
        // A step carries no id, so its label is the key; when the wording of a step changes, so
        // does the key of its row.
        const QString label = qtext(s.label);
        rows.push_back({label, {label, qtext(s.mark), s.done, s.active}});
    }
    setRows(std::move(rows));
}

}  // namespace vq::app
