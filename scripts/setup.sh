#!/usr/bin/env bash
# Installs what the build and the tests need and is not yet on the machine.
# Safe to run again: it only calls apt and npm when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  cmake ninja-build pkg-config g++ ccache
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libicu-dev libsqlite3-dev
  libpcre2-dev libcpp-httplib-dev libpoppler-cpp-dev libpugixml-dev libexpat1-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libhnswlib-dev libsimdjson-dev
  git unzip curl ca-certificates
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-templates qml6-module-qt5compat-graphicaleffects qml6-module-qttest
  qml6-module-qtquick-dialogs qml6-module-qtqml qml6-module-qtqml-models
  qt6-declarative-dev-tools qt6-qmllint-plugins libqt6svg6
  fonts-inter fonts-jetbrains-mono
  python3-pylsp gopls golang-go golang-1.19-src
  golang-github-spf13-cobra-dev golang-github-sirupsen-logrus-dev golang-github-pelletier-go-toml-dev
  universal-ctags gnome-keyring dbus dbus-x11 libsecret-tools
  xvfb xauth xdg-utils xdotool
  clang-14 libclang-rt-14-dev clang-format
)

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
# Some machines carry Node.js from elsewhere; Debian's npm package would clash with it.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm ci wipes node_modules, so only run it when the lock file changed since the last install.
stamp=node_modules/.velquarion-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
  echo "[setup] npm ci"
  npm ci --ignore-scripts --no-audit --no-fund
  echo "$want" >"$stamp"
fi
