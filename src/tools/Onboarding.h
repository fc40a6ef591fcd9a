#pragma once
// Onboarding help for an agent new to a project: whether the onboarding notes exist, the project
// type from marker files in the folder, step-by-step instructions and memory names worth writing.
// Reads the folder afresh on every call; never writes anything.
//
// Thread-safe (no state).

#include <optional>
#include <string>
#include <vector>

#include "tools/ToolRecords.h"

namespace vq {

class MCPOnboarding {
public:
    static constexpr const char* kOnboardingFileName = "project-onboarding.md";

    explicit MCPOnboarding(std::string projectPath, std::string onboardingFileName = kOnboardingFileName);

    MCPOnboardingCheckResult checkOnboardingPerformed() const;
    MCPOnboardingResult onboarding() const;

    std::optional<std::string> detectProjectType() const;
    static std::string onboardingInstructions(const std::optional<std::string>& projectType);
    static std::vector<std::string> suggestedMemories(const std::optional<std::string>& projectType);

private:
    std::string projectPath_;
    std::string onboardingFileName_;
};

}  // namespace vq
