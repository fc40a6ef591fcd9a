/*
 * Turns plain records and numbers into the strings and row views the settings screens show. The
 * functions keep no state between calls; the one shared object is the constant list of tab names.
 * Most format a single value, while hostProblem checks input in a fixed order of tests and
 * modelRowView picks a row's fields from the model kind, the download state and whether the server
 * brings its own model.
 */
#include "app/settings/SettingsTexts.h"

#include <QUrl>

#include <filesystem>

namespace vq::app::settings {

const QStringList& tabNames() {
    // The order must match SettingsTab, because tabFromName casts the index: "Services" is at
    // index 2 and becomes SettingsTab::services. A new tab needs its place in both.
    static const QStringList names = {QStringLiteral("Account"), QStringLiteral("Workspace"),
                                      QStringLiteral("Services"), QStringLiteral("Advanced")};
    return names;
}

std::optional<SettingsTab> tabFromName(const QString& name) {
    const int i = tabNames().indexOf(name);  // case-sensitive
    if (i < 0) return std::nullopt;
    return static_cast<SettingsTab>(i);
}

QString projectsLabel(std::size_t count) { return QStringLiteral("projects (%1)").arg(qulonglong(count)); }

QString shortProjectPath(const std::string& path) {
    QStringList parts;
    // Iterating an absolute path yields "/" first, and a trailing slash yields an empty last
    // component; both are skipped so that they don't count towards the two kept.
    // "/srv/code/webshop/" gives "code/webshop", and "/" gives an empty string.
    for (const auto& component : std::filesystem::path(path))
        if (!component.empty() && component != "/") parts << QString::fromStdString(component.string());
    while (parts.size() > 2) parts.removeFirst();
    return parts.join(QLatin1Char('/'));
}

QString deleteProjectTitle(const QString& name) { return QStringLiteral("Delete \"%1\"?").arg(name); }

QString portRangeText() { return QStringLiteral("%1 - %2").arg(kPortRangeLow).arg(kPortRangeHigh); }

QString runningServersText(int running, std::size_t total) {
    return QStringLiteral("%1 of %2").arg(running).arg(qulonglong(total));
}

std::optional<QString> hostProblem(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("Enter the service's address, for example http://127.0.0.1:6333");
    const QUrl url(trimmed, QUrl::StrictMode);
    // The scheme test catches an address typed without one: "localhost:6333" parses with
    // "localhost" as its scheme and is refused here.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QStringLiteral("Not a URL: the address starts with http:// or https://");
    // An http URL can parse well and still have no host, as "http:/path" does.
    if (url.host().isEmpty()) return QStringLiteral("Not a URL: the address names no host");
    if (url.hasQuery() || url.hasFragment()) return QStringLiteral("Not a URL of a service: remove the ? or # part");
    return std::nullopt;
}

QString performanceLevelLabel(PerformanceLevel level) { return QString::fromUtf8(displayName(level)); }

QString performanceDescription(PerformanceLevel level) { return QString::fromStdString(description(level)); }

QString recommendedText(const std::optional<PerformanceLevel>& benchmarked) {
    if (!benchmarked) return {};
    return QStringLiteral("Recommended: ") + performanceLevelLabel(*benchmarked);
}

IndexFigures indexFigures(const std::vector<Project>& projects) {
    IndexFigures f;
    for (const auto& p : projects) {
        f.chunks += p.chunkCount;
        f.files += p.fileCount;
    }
    // The project count is the list's size, so a project with no chunks or files still counts. An
    // empty list gives three zeros.
    f.projects = static_cast<std::int64_t>(projects.size());
    return f;
}

ModelRowView modelRowView(ModelKind kind, const ModelInfo& info, const DownloadState& state, bool bundled) {
    const bool embedding = kind == ModelKind::embedding;
    ModelRowView v;
    v.kind = embedding ? QStringLiteral("embedding") : QStringLiteral("reranker");
    v.title = embedding ? QStringLiteral("Embedding model") : QStringLiteral("Reranker model");
    v.downloadLabel = QStringLiteral("Download (%1 MB)").arg(info.expectedSizeMB);
    v.downloadingText =
        embedding ? QStringLiteral("Downloading embedding...") : QStringLiteral("Downloading reranker...");
    // Returns before the download state is read, so a file left from an earlier download doesn't
    // show, and the row offers neither progress nor deletion.
    if (bundled) {
        // Nothing is fetched for a server that brings its own model: the rows say what runs.
        if (embedding) {
            v.state = QStringLiteral("downloaded");
            v.note = QString::fromUtf8(kBundledModelNote);
        } else {
            v.state = QStringLiteral("unavailable");
            v.message = QString::fromUtf8(kRerankerUnavailable);
        }
        return v;
    }
    switch (state.state) {
        case DownloadState::Case::notDownloaded:
            v.state = QStringLiteral("notDownloaded");
            break;
        case DownloadState::Case::downloading:
            v.state = QStringLiteral("downloading");
            v.progress = state.progress;
            // The cast cuts the fraction off instead of rounding: 0.996 shows as 99%, and 100%
            // appears only when progress reaches 1.
            v.percentText = QStringLiteral("%1%").arg(static_cast<int>(state.progress * 100));
            break;
        case DownloadState::Case::downloaded:
            v.state = QStringLiteral("downloaded");
            // The only case that allows deletion; the bundled "downloaded" row above leaves it
            // false.
            v.deletable = true;
            break;
        case DownloadState::Case::error:
            v.state = QStringLiteral("error");
            v.message = QString::fromStdString(state.message);
            break;
    }
    return v;
}

QString aboutVersionText(const std::optional<QString>& shortVersion, const std::optional<QString>& build) {
    const QString dash = QString(QChar(0x2014));
    // Each part falls back by itself, so a known version without a build keeps its number beside
    // the dash. The two-argument arg() fills both places in one pass, so a "%2" inside the version
    // text would not be replaced.
    return QStringLiteral("Version %1 (%2)").arg(shortVersion.value_or(dash), build.value_or(dash));
}

QString elapsedText(std::int64_t seconds) {
    // Negative values land here too. Above this, division drops the remainder: 119 seconds is "1
    // minute ago", 7200 is "2 hours ago" and 172799, one second short of two days, is "1 day ago".
    if (seconds < 60) return QStringLiteral("just now");
    const auto unit = [](std::int64_t n, const char* one, const char* many) {
        return QStringLiteral("%1 %2 ago").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    if (seconds < 3600) return unit(seconds / 60, "minute", "minutes");
    if (seconds < 86400) return unit(seconds / 3600, "hour", "hours");
    return unit(seconds / 86400, "day", "days");
}

}  // namespace vq::app::settings
