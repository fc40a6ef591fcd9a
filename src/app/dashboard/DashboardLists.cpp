/*
 * Turns projects and logged calls into rows of texts and flags for the two list models. Each
 * update builds the full list, keyed by id, and hands it to setRows. A row's values stand in the
 * order of the role names given to the constructor, so the two must change together.
 */
#include "app/dashboard/DashboardLists.h"

#include "app/QtText.h"
#include "app/dashboard/DashboardFigures.h"

namespace vq::app {

namespace {

QString toneName(StatusTone tone) {
    switch (tone) {
        case StatusTone::accent:
            return QStringLiteral("accent");
        case StatusTone::danger:
            return QStringLiteral("danger");
        case StatusTone::success:
            return QStringLiteral("success");
        case StatusTone::muted:
            break;
    }
    // Placed after the switch so that a value outside the enum also gets a tone.
    return QStringLiteral("muted");
}
}  // namespace

DashboardProjectListModel::DashboardProjectListModel(QObject* parent)
    : KeyedListModel({"projectId", "name", "branches", "statusWord", "statusTone", "selected"}, parent) {}

void DashboardProjectListModel::update(const std::vector<std::pair<Project, ProjectRuntimeState>>& projects,
                                       const std::optional<Uuid>& selected) {
    std::vector<Row> rows;
    rows.reserve(projects.size());
    for (const auto& [project, runtime] : projects) {
        const QString id = qtext(project.id.string());
        const RowStatus status = rowStatus(runtime);
        // The id is both the row's key and its first value. With nothing selected, the comparison
        // with the empty optional is false, so no row is marked.
        rows.push_back({id,
                        {id, qtext(project.name), qtext(branchSummary(project, runtime)), qtext(status.word),
                         toneName(status.tone), selected == project.id}});
    }
    setRows(std::move(rows));
}

RecentCallListModel::RecentCallListModel(QObject* parent)
    : KeyedListModel({"callId", "time", "tool", "projectName", "success", "duration", "shaded"}, parent) {}

void RecentCallListModel::update(const std::vector<MCPLogEntry>& oldestFirst) {
    std::vector<Row> rows;
    rows.reserve(oldestFirst.size());
    for (std::size_t k = 0; k < oldestFirst.size(); ++k) {
        const MCPLogEntry& e = oldestFirst[k];
        const QString id = qtext(e.id.string());
        // Shading follows the position, not the call: rows 0, 1, 2 give plain, shaded, plain. When
        // the oldest entry drops out, the one at 3 moves to 2 and turns plain, so kept rows can
        // change too.
        rows.push_back({id,
                        {id, qtext(clockText(e.timestamp)), qtext(e.toolName), qtext(e.projectName), e.success,
                         qtext(durationText(e.duration)), k % 2 == 1}});
    }
    setRows(std::move(rows));
}

}  // namespace vq::app
