#include "app/onboarding/OnboardingLists.h"

#include "app/onboarding/FirstProject.h"
#include "core/system/HomeDirectory.h"

namespace vq::app {

namespace {
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

OnboardingAgentListModel::OnboardingAgentListModel(QObject* parent)
    : KeyedListModel({"tool", "name", "subtitle", "glyph", "pill"}, parent) {
    std::vector<Row> rows;
    for (const auto& card : onboarding::agentCards()) {
        const QString raw = text(rawValue(card.tool));
        rows.push_back(
            {raw,
             {raw, text(displayName(card.tool)), text(card.subtitle), text(iconGlyph(card.tool)), text(card.pill)}});
    }
    setRows(std::move(rows));
}

OnboardingRepositoryListModel::OnboardingRepositoryListModel(QObject* parent)
    : KeyedListModel({"path", "name", "displayPath"}, parent) {}

void OnboardingRepositoryListModel::update(const std::vector<std::filesystem::path>& repositories,
                                           const std::filesystem::path& home) {
    std::vector<Row> rows;
    for (const auto& repository : repositories) {
        const std::string path = repository.string();
        rows.push_back(
            {text(path), {text(path), text(onboarding::folderName(path)), text(abbreviateHome(path, home))}});
    }
    setRows(std::move(rows));
}

OnboardingPipelineListModel::OnboardingPipelineListModel(QObject* parent)
    : KeyedListModel({"label", "mark", "stateWord", "done", "active"}, parent) {}

void OnboardingPipelineListModel::update(const std::vector<onboarding::PipelineStep>& steps) {
    std::vector<Row> rows;
    for (const auto& s : steps)
        rows.push_back({text(s.label), {text(s.label), text(s.mark), text(s.stateWord()), s.done, s.active}});
    setRows(std::move(rows));
}

}  // namespace vq::app
