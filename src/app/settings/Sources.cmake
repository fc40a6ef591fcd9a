# The settings pane, its tabs and sheet, the update section and banner, and the About window.
list(APPEND vq_app_sources
  settings/LanguageServerSettings.cpp settings/LanguageServerSettings.h
  settings/SettingsModel.cpp settings/SettingsModel.h
  settings/SettingsPlatform.cpp settings/SettingsPlatform.h
  settings/SettingsTexts.cpp settings/SettingsTexts.h
  settings/UpdateModel.cpp settings/UpdateModel.h
  settings/UpdateViewObjects.cpp settings/UpdateViewObjects.h
  settings/UpdateViews.cpp settings/UpdateViews.h
)
list(APPEND vq_app_qml_files
  settings/qml/AboutWindowView.qml
  settings/qml/LanguageServerSheet.qml
  settings/qml/SettingsAccountTab.qml
  settings/qml/SettingsAdvancedTab.qml
  settings/qml/SettingsPane.qml
  settings/qml/SettingsServicesTab.qml
  settings/qml/SettingsWorkspaceTab.qml
  settings/qml/UpdateBannerView.qml
  settings/qml/UpdateSettingsSection.qml
)
