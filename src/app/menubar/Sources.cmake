# The menu-bar window: its screen choice, figures, feed, projects rows, indexing and connection
# screens and the model banner (models in C++, screens in QML).
list(APPEND vq_app_sources
  menubar/MenuBarFigures.cpp menubar/MenuBarFigures.h
  menubar/MenuBarLists.cpp menubar/MenuBarLists.h
  menubar/MenuBarModel.cpp menubar/MenuBarModel.h)
list(APPEND vq_app_qml_files
  menubar/qml/MenuBarView.qml
  menubar/qml/MenuBarHomeScreen.qml
  menubar/qml/MenuBarProjectsScreen.qml
  menubar/qml/MenuBarIndexingScreen.qml
  menubar/qml/MenuBarNotConnectedScreen.qml
  menubar/qml/ModelDownloadBanner.qml
  menubar/qml/MenuBarHeader.qml
  menubar/qml/MenuBarTextButton.qml
  menubar/qml/MenuBarProjectRow.qml)
