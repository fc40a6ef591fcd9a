#pragma once
// The dashboard's two lists, each a KeyedListModel fed the whole current list by the dashboard
// model and changing row by row. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>
#include <vector>

#include "app/KeyedListModel.h"
#include "core/model/Project.h"
#include "core/state/MCPRequestLogger.h"
#include "core/state/ProjectRuntimeState.h"

namespace vq::app {

// The sidebar's project rows in the settings' order: projectId, name, branches (the branch line),
// statusWord, statusTone ("accent", "danger", "success" or "muted") and selected.
class DashboardProjectListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard's project rows")
public:
    explicit DashboardProjectListModel(QObject* parent = nullptr);
    void update(const std::vector<std::pair<Project, ProjectRuntimeState>>& projects,
                const std::optional<Uuid>& selected);
};

// The recent-calls card's rows, oldest on top: callId, time ("HH:mm:ss"), tool (the call's
// request path as the log holds it, "/tools/find_symbol"), projectName, success, duration ("142ms")
// and shaded (every second row, counted from the top).
class RecentCallListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard's recent calls")
public:
    explicit RecentCallListModel(QObject* parent = nullptr);
    void update(const std::vector<MCPLogEntry>& oldestFirst);
};

}  // namespace vq::app
