/*
 * Turns the wizard's plain data into rows for its QML lists. A row is a key followed by its cells,
 * and the cells stand in the same order as the role names passed to KeyedListModel, so a role and
 * its cell have to be moved together. The agent list is filled once on construction; the other two
 * are replaced as a whole by update().
 */
#include "app/onboarding/OnboardingLists.h"

#include "app/QtText.h"
#include "app/onboarding/FirstProject.h"
#include "core/system/HomeDirectory.h"
#include "core/system/ProjectPath.h"

namespace vq::app {

OnboardingAgentListModel::OnboardingAgentListModel(QObject* parent)
    : KeyedListModel({"tool", "name", "subtitle", "glyph", "pill"}, parent) {
    std::vector<Row> rows;
    for (const auto& card : onboarding::agentCards()) {
        // The raw value serves as the key, and selectAgent() reads the same form back.
        const QString raw = qtext(rawValue(card.tool));
        rows.push_back({raw,
                        {raw, qtext(displayName(card.tool)), qtext(card.subtitle), qtext(iconGlyph(card.tool)),
                         qtext(card.pill)}});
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
        // Keyed by path rather than name, since ~/Work/api and ~/dev/api share a folder name.
        rows.push_back(
            {qtext(path), {qtext(path), qtext(ProjectPath::folderName(path)), qtext(abbreviateHome(path, home))}});
    }
    setRows(std::move(rows));
}

OnboardingPipelineListModel::OnboardingPipelineListModel(QObject* parent)
    : KeyedListModel({"label", "mark", "stateWord", "done", "active"}, parent) {}

void OnboardingPipelineListModel::update(const std::vector<onboarding::PipelineStep>& steps) {
    std::vector<Row> rows;
    // The key is the label's text, so a step whose label changes arrives under a new key.
    for (const auto& s : steps)
        rows.push_back({qtext(s.label), {qtext(s.label), qtext(s.mark), qtext(s.stateWord()), s.done, s.active}});
    setRows(std::move(rows));
}

}  // namespace vq::app
