#pragma once
// The settings pane's texts and figures, written once: tab names, the workspace rows, the services
// rows, the Advanced tab's figures, the model rows, host validation and the About version line.
// Plain functions over plain records; any thread.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/Project.h"
#include "core/model/SettingsEnums.h"
#include "embedding/ModelDownloadManager.h"

namespace vq::app::settings {

// The pane's tabs in bar order; their names are their labels.
enum class SettingsTab { account, workspace, services, advanced };
const QStringList& tabNames();
// Exact, case-sensitive match of a label; anything else is no tab.
std::optional<SettingsTab> tabFromName(const QString& name);

// Workspace.
inline constexpr const char* kMenuBarOnlyLabel = "Menu bar only (hide Dock icon)";
inline constexpr const char* kMenuBarOnlyCaption =
    "On Linux there is no Dock: this hides the dashboard's taskbar entry; the tray item stays.";
inline constexpr const char* kNoProjectsText = "No projects configured. Add projects from the menu bar.";
inline constexpr const char* kDeleteProjectHelp = "Delete project and its index";
inline constexpr const char* kDeleteProjectMessage =
    "This will stop the MCP server and permanently delete the index. This cannot be undone.";
QString projectsLabel(std::size_t count);  // "projects (3)"
// The last two components of a path joined by "/" (fewer when it has fewer).
QString shortProjectPath(const std::string& path);
QString deleteProjectTitle(const QString& name);  // Delete "webshop"?

// Services.
inline constexpr int kPortRangeLow = 3333;
inline constexpr int kPortRangeHigh = 3382;
QString portRangeText();                                     // "3333 - 3382"
QString runningServersText(int running, std::size_t total);  // "2 of 5"
// Why a host field's text cannot be saved, or nothing when it is an http(s) URL with a host.
std::optional<QString> hostProblem(const QString& text);

// Advanced.
QString performanceLevelLabel(PerformanceLevel level);                        // "High"
QString performanceDescription(PerformanceLevel level);                       // "6 files, 12 embeddings per batch"
QString recommendedText(const std::optional<PerformanceLevel>& benchmarked);  // "" when none
struct IndexFigures {
    std::int64_t chunks = 0;
    std::int64_t files = 0;
    std::int64_t projects = 0;
};
IndexFigures indexFigures(const std::vector<Project>& projects);

// One model row of the Advanced tab. `state` is "notDownloaded", "downloading", "downloaded",
// "error" or "unavailable" (a model file this installation cannot download or does not use).
struct ModelRowView {
    QString kind;  // "embedding" or "reranker"
    QString title;
    QString state;
    QString downloadLabel;  // "Download (600 MB)"
    QString downloadingText;
    double progress = 0;
    QString percentText;  // "42%"
    QString message;      // error text, or why the model is not available
    QString note;         // beside "Ready": where the model comes from
    bool deletable = false;
};
// `bundled`: the embedding server in use brings its own model, so no model file is fetched.
ModelRowView modelRowView(ModelKind kind, const ModelInfo& info, const DownloadState& state, bool bundled);
inline constexpr const char* kBundledModelNote = "Served by the built-in embedding server";
inline constexpr const char* kRerankerUnavailable =
    "Not available here: the built-in embedding server ranks without a reranker model file.";

// "Version 1.4.0 (142)"; a missing part is an em dash.
QString aboutVersionText(const std::optional<QString>& shortVersion, const std::optional<QString>& build);

// "just now", "5 minutes ago", "2 hours ago", "3 days ago".
QString elapsedText(std::int64_t seconds);

}  // namespace vq::app::settings
