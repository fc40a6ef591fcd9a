#pragma once
// The lists the screens show, one model per kind of record, each a KeyedListModel fed the whole
// current list by its owner and changing row by row. The role names are what a delegate declares
// as required properties. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <utility>
#include <vector>

#include "app/KeyedListModel.h"
#include "core/model/AccountRecords.h"
#include "core/model/PersonalIndex.h"
#include "core/model/Project.h"
#include "core/state/ProjectRuntimeState.h"
#include "embedding/ModelDownloadManager.h"
#include "lsp/LspCatalogue.h"

namespace vq::app {

// "indexing", "ready", "error" or "idle".
QString projectStatusText(const ProjectStatus& status);

// Registered projects in the settings' order: id, name, path, port, status (projectStatusText),
// serverRunning, fileCount, chunkCount.
class ProjectListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's project list")
public:
    explicit ProjectListModel(QObject* parent = nullptr);
    void update(const std::vector<std::pair<Project, ProjectRuntimeState>>& projects);
};

// The account's signed-in devices: id, deviceName, ipAddress, userAgent, lastUsedAt and createdAt
// (ISO 8601 texts).
class SessionListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account's session list")
public:
    explicit SessionListModel(QObject* parent = nullptr);
    void update(const std::vector<Session>& sessions);
};

// The account's personal cloud indexes: id, name, projectPath, vectorCount, fileCount, totalSize,
// lastIndexedAt (ISO 8601, empty when never) and createdAt.
class PersonalIndexListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account's personal index list")
public:
    explicit PersonalIndexListModel(QObject* parent = nullptr);
    void update(const std::vector<PersonalIndex>& indexes);
};

// One row per language's server: language (its raw value, the key), displayName, serverName,
// installed, connected, installCommand.
class LanguageServerListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The language server list")
public:
    explicit LanguageServerListModel(QObject* parent = nullptr);
    void update(const std::vector<LSPLanguageStatus>& servers);
};

// The model files: kind ("embedding" or "reranker", the key), name, filename, sizeMB,
// description, state ("notDownloaded", "downloading", "downloaded", "error"), progress, message.
class EmbeddingModelListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The model file list")
public:
    struct Entry {
        ModelKind kind = ModelKind::embedding;
        ModelInfo info;
        DownloadState state;
    };
    explicit EmbeddingModelListModel(QObject* parent = nullptr);
    void update(const std::vector<Entry>& models);
    // Both models as the download manager holds them now.
    void update(const ModelDownloadManager& downloads);
};

}  // namespace vq::app
