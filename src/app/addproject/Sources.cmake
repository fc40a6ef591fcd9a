# The project-editing screens: the add-project form (window and inline panel) and the
# exclude-pattern editor, with their models and the actions behind them.
list(APPEND vq_app_sources
  addproject/AddProjectForm.cpp addproject/AddProjectForm.h
  addproject/AddProjectModel.cpp addproject/AddProjectModel.h
  addproject/ExcludePatternEditor.cpp addproject/ExcludePatternEditor.h
  addproject/ExcludePatternsModel.cpp addproject/ExcludePatternsModel.h
  addproject/FolderPicker.cpp addproject/FolderPicker.h
  addproject/ProjectEditing.cpp addproject/ProjectEditing.h
)
list(APPEND vq_app_qml_files
  addproject/qml/AddProjectSheet.qml
  addproject/qml/AddProjectInlinePanel.qml
  addproject/qml/ExcludePatternsSheet.qml
)
