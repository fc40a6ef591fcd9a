import QtQuick 2.15

// The masked twin of AuthTextField, for passwords.
AuthTextField {
    secure: true
}
