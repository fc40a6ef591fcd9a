# The first-run wizard: its flow and texts, the first project, the connection check, the model and
# its views.
list(APPEND vq_app_sources
  onboarding/ConnectionCheck.cpp onboarding/ConnectionCheck.h
  onboarding/FirstProject.cpp onboarding/FirstProject.h
  onboarding/OnboardingFlow.cpp onboarding/OnboardingFlow.h
  onboarding/OnboardingLists.cpp onboarding/OnboardingLists.h
  onboarding/OnboardingModel.cpp onboarding/OnboardingModel.h
  onboarding/OnboardingPlatform.cpp onboarding/OnboardingPlatform.h)
list(APPEND vq_app_qml_files
  onboarding/qml/OnboardingDownloadBanner.qml
  onboarding/qml/OnboardingAgentStep.qml
  onboarding/qml/OnboardingCarousel.qml
  onboarding/qml/OnboardingConnectStep.qml
  onboarding/qml/OnboardingDoneStep.qml
  onboarding/qml/OnboardingIndexingStep.qml
  onboarding/qml/OnboardingProjectStep.qml
  onboarding/qml/OnboardingTerminalPanel.qml
  onboarding/qml/OnboardingView.qml
  onboarding/qml/OnboardingWelcomeStep.qml)
