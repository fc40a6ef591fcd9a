# The service-setup window and the "Connect to AI Tools" guide.
list(APPEND vq_app_sources
  services/AppServiceEnvironment.cpp services/AppServiceEnvironment.h
  services/ServiceSetupModel.cpp services/ServiceSetupModel.h
  services/IntegrationGuideModel.cpp services/IntegrationGuideModel.h)
list(APPEND vq_app_qml_files
  services/qml/ServiceSetupView.qml
  services/qml/ServiceSetupRow.qml
  services/qml/ServiceCodeBlock.qml
  services/qml/IntegrationGuideView.qml)
