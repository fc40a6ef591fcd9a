/*
 * Each update() turns records into keyed rows of display values and hands them to setRows(), which
 * works out the row signals. The record's id, language or kind is both the row's key and its first
 * value, so it must stay the same between updates for the row to be kept. Values are matched to
 * role names by position alone: the list in each constructor and the row built in the matching
 * update() must agree in order and length. Missing texts and dates become empty strings.
 */
#include "app/ListModels.h"

#include "core/text/Date.h"

namespace vq::app {

namespace {
QString text(const std::string& s) { return QString::fromStdString(s); }
QString text(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }
QString dateText(Date d) { return QString::fromStdString(encodeISO8601Date(d)); }
QString dateText(const std::optional<Date>& d) { return d ? dateText(*d) : QString(); }

// There is no default branch, so a compiler can warn when a case is added and not handled; a value
// matching none still reads as notDownloaded.
QString downloadStateText(DownloadState::Case c) {
    switch (c) {
        case DownloadState::Case::downloading:
            return QStringLiteral("downloading");
        case DownloadState::Case::downloaded:
            return QStringLiteral("downloaded");
        case DownloadState::Case::error:
            return QStringLiteral("error");
        case DownloadState::Case::notDownloaded:
            break;
    }
    return QStringLiteral("notDownloaded");
}
}  // namespace

QString projectStatusText(const ProjectStatus& s) {
    if (s.isIndexing()) return QStringLiteral("indexing");
    if (std::holds_alternative<ProjectStatus::Ready>(s.value)) return QStringLiteral("ready");
    if (std::holds_alternative<ProjectStatus::Error>(s.value)) return QStringLiteral("error");
    // Whatever is neither indexing, ready nor an error reads as idle.
    return QStringLiteral("idle");
}

ProjectListModel::ProjectListModel(QObject* parent)
    : KeyedListModel({"id", "name", "path", "port", "status", "serverRunning", "fileCount", "chunkCount"}, parent) {}

// The status and serverRunning come from the runtime state, the other values from the project
// record.
void ProjectListModel::update(const std::vector<std::pair<Project, ProjectRuntimeState>>& projects) {
    std::vector<Row> rows;
    rows.reserve(projects.size());
    for (const auto& [project, runtime] : projects) {
        const QString id = text(project.id.string());
        rows.push_back({id,
                        {id, text(project.name), text(project.path), project.port, projectStatusText(runtime.status),
                         runtime.serverRunning, project.fileCount, project.chunkCount}});
    }
    setRows(std::move(rows));
}

SessionListModel::SessionListModel(QObject* parent)
    : KeyedListModel({"id", "deviceName", "ipAddress", "userAgent", "lastUsedAt", "createdAt"}, parent) {}

// Two sessions with the same id would show as one row, the first of them.
void SessionListModel::update(const std::vector<Session>& sessions) {
    std::vector<Row> rows;
    rows.reserve(sessions.size());
    for (const Session& s : sessions) {
        const QString id = text(s.id);
        rows.push_back({id,
                        {id, text(s.deviceName), text(s.ipAddress), text(s.userAgent), dateText(s.lastUsedAt),
                         dateText(s.createdAt)}});
    }
    setRows(std::move(rows));
}

PersonalIndexListModel::PersonalIndexListModel(QObject* parent)
    : KeyedListModel(
          {"id", "name", "projectPath", "vectorCount", "fileCount", "totalSize", "lastIndexedAt", "createdAt"},
          parent) {}

void PersonalIndexListModel::update(const std::vector<PersonalIndex>& indexes) {
    std::vector<Row> rows;
    rows.reserve(indexes.size());
    for (const PersonalIndex& p : indexes) {
        const QString id = text(p.id);
        // The counts are cast to qint64 because QVariant has no constructor for a plain long,
        // which would make the conversion ambiguous for such a type.
        rows.push_back({id,
                        {id, text(p.name), text(p.projectPath), qint64(p.vectorCount), qint64(p.fileCount),
                         qint64(p.totalSize), dateText(p.lastIndexedAt), dateText(p.createdAt)}});
    }
    setRows(std::move(rows));
}

LanguageServerListModel::LanguageServerListModel(QObject* parent)
    : KeyedListModel({"language", "displayName", "serverName", "installed", "connected", "installCommand"}, parent) {}

void LanguageServerListModel::update(const std::vector<LSPLanguageStatus>& servers) {
    std::vector<Row> rows;
    rows.reserve(servers.size());
    for (const LSPLanguageStatus& s : servers) {
        // The raw value is the key, not the display name, so a reworded display name changes one
        // value and keeps the row.
        const QString language = QString::fromUtf8(rawValue(s.language));
        rows.push_back({language,
                        {language, text(languageDisplayName(s.language)), text(s.serverName), s.isInstalled,
                         s.isConnected, text(s.installCommand)}});
    }
    setRows(std::move(rows));
}

EmbeddingModelListModel::EmbeddingModelListModel(QObject* parent)
    : KeyedListModel({"kind", "name", "filename", "sizeMB", "description", "state", "progress", "message"}, parent) {}

void EmbeddingModelListModel::update(const std::vector<Entry>& models) {
    std::vector<Row> rows;
    rows.reserve(models.size());
    for (const Entry& m : models) {
        // Any kind but embedding reads as reranker, so a third kind would share that key and be
        // dropped by setRows() as a repeat.
        const QString kind = m.kind == ModelKind::embedding ? QStringLiteral("embedding") : QStringLiteral("reranker");
        rows.push_back(
            {kind,
             {kind, text(m.info.name), text(m.info.filename), qint64(m.info.expectedSizeMB), text(m.info.description),
              downloadStateText(m.state.state), m.state.progress, text(m.state.message)}});
    }
    setRows(std::move(rows));
}

// Called again after a change in progress, this finds both keys in place, so only the roles whose
// values differ are signalled.
void EmbeddingModelListModel::update(const ModelDownloadManager& downloads) {
    update({{ModelKind::embedding, downloads.embeddingInfo(), downloads.embeddingModelState()},
            {ModelKind::reranker, downloads.rerankerInfo(), downloads.rerankerModelState()}});
}

}  // namespace vq::app
