#pragma once
// The lists of the menu-bar window, each a KeyedListModel fed the whole current list and changing
// row by row: the live feed of tool calls, the projects screen's rows and the indexing pipeline.
// Main thread only.

#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>
#include <vector>

#include "app/IndexingPipeline.h"
#include "app/KeyedListModel.h"
#include "core/state/MCPRequestLogger.h"
#include "core/state/ProjectRuntimeState.h"

namespace vq::app {

// The feed rows, oldest first: id (the entry's, the key), time ("HH:mm:ss"), call (`tool("project")`).
class LiveFeedListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The menu-bar window's live feed")
public:
    explicit LiveFeedListModel(QObject* parent = nullptr);
    void update(const std::vector<MCPLogEntry>& oldestFirst);
};

// The projects screen: id (the key), name, endpoint ("localhost:3334"), branch (empty: none),
// tag (a TagVariant, -1 for none), copied, indexing.
class MenuBarProjectListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The menu-bar window's project rows")
public:
    explicit MenuBarProjectListModel(QObject* parent = nullptr);
    void update(const std::vector<std::pair<Project, ProjectRuntimeState>>& projects,
                const std::optional<Uuid>& copiedProjectId);
};

// The pipeline rows: label (the key), mark, done, active.
class PipelineListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An indexing pipeline")
public:
    explicit PipelineListModel(QObject* parent = nullptr);
    void update(const std::vector<PipelineStep>& steps);
};

}  // namespace vq::app
