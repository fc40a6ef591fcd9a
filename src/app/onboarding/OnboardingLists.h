#pragma once
// The lists of the first-run wizard, each a KeyedListModel its model feeds: the agent cards, the
// recent git repositories and the indexing pipeline's rows. Main thread only.

#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <vector>

#include "app/KeyedListModel.h"
#include "app/onboarding/OnboardingFlow.h"

namespace vq::app {

// The agent step's cards in grid order: tool (the raw value, the key), name, subtitle, glyph, pill.
class OnboardingAgentListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The wizard's agent cards")
public:
    explicit OnboardingAgentListModel(QObject* parent = nullptr);
};

// The recent git repositories, newest first: path (the key), name, displayPath ("~" for home).
class OnboardingRepositoryListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The wizard's recent repositories")
public:
    explicit OnboardingRepositoryListModel(QObject* parent = nullptr);
    void update(const std::vector<std::filesystem::path>& repositories, const std::filesystem::path& home);
};

// The indexing step's four rows: label (the key), mark, stateWord, done, active.
class OnboardingPipelineListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The wizard's indexing pipeline")
public:
    explicit OnboardingPipelineListModel(QObject* parent = nullptr);
    void update(const std::vector<onboarding::PipelineStep>& steps);
};

}  // namespace vq::app
