# The dashboard window: its model, flows and figures, and its screens.
list(APPEND vq_app_sources
  dashboard/DashboardFigures.cpp dashboard/DashboardFigures.h
  dashboard/DashboardFigureObjects.cpp dashboard/DashboardFigureObjects.h
  dashboard/DashboardFlows.cpp dashboard/DashboardFlows.h
  dashboard/DashboardLists.cpp dashboard/DashboardLists.h
  dashboard/DashboardModel.cpp dashboard/DashboardModel.h)
list(APPEND vq_app_qml_files
  dashboard/qml/DashboardView.qml
  dashboard/qml/DashboardSidebar.qml
  dashboard/qml/DashboardProjectRow.qml
  dashboard/qml/DashboardButtonLabel.qml
  dashboard/qml/DashboardEmptyState.qml
  dashboard/qml/DashboardOverviewPane.qml
  dashboard/qml/DashboardProjectPane.qml
  dashboard/qml/DashboardActivityRow.qml
  dashboard/qml/DashboardRecentCalls.qml
  dashboard/qml/DashboardIndexingCard.qml
  dashboard/qml/DashboardDeleteDialog.qml
  dashboard/qml/DashboardPlaceholderPane.qml)
