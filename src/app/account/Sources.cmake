# The sign-in gate, the sign-in sheets and the account pane with its personal indexes and sessions.
list(APPEND vq_app_sources
  account/AccountPaneModel.cpp account/AccountPaneModel.h
  account/AccountService.cpp account/AccountService.h
  account/AccountTasks.cpp account/AccountTasks.h
  account/AuthForms.cpp account/AuthForms.h
  account/AuthGateModel.cpp account/AuthGateModel.h
  account/AuthRules.cpp account/AuthRules.h
  account/SessionsModel.cpp account/SessionsModel.h
)
list(APPEND vq_app_qml_files
  account/qml/AccountAlert.qml
  account/qml/AccountPane.qml
  account/qml/AccountWindowView.qml
  account/qml/AuthGateView.qml
  account/qml/AuthLinkButton.qml
  account/qml/AuthProviderButton.qml
  account/qml/AuthRegisterForm.qml
  account/qml/AuthResetForm.qml
  account/qml/AuthSecureField.qml
  account/qml/AuthSignInForm.qml
  account/qml/AuthSubmitButton.qml
  account/qml/AuthTextField.qml
  account/qml/PersonalIndexSection.qml
  account/qml/SessionRow.qml
  account/qml/SessionsSheet.qml
  account/qml/SignInSheet.qml
)
