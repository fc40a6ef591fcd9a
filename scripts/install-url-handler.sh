#!/usr/bin/env bash
# Registers a built velquarion as this user's handler of velquarion:// links: a desktop entry in
# ~/.local/share/applications and, where xdg-mime is installed, the default for the scheme. The
# application's icon goes where the desktop looks for it (the hicolor theme's scalable apps) and
# the entry names it; without the icon among the resources the entry names none.
# usage: scripts/install-url-handler.sh /path/to/velquarion
set -euo pipefail
program=$(realpath "${1:?usage: install-url-handler.sh /path/to/velquarion}")
[[ -x $program ]] || { echo "not an executable: $program" >&2; exit 2; }
case $program in
  *[[:space:]\"\'\\\$\`%]*) echo "the program's path must not hold blanks, quotes, \\, \$, \` or %: $program" >&2; exit 2 ;;
esac
data=${XDG_DATA_HOME:-$HOME/.local/share}
apps=$data/applications
mkdir -p "$apps"
icon_line=
icon_source=$(dirname "$(realpath "$0")")/../resources/icons/velquarion.svg
if [[ -f $icon_source ]]; then
  icons=$data/icons/hicolor/scalable/apps
  mkdir -p "$icons"
  icon_tmp=$(mktemp "$icons/.velquarion.svg.XXXXXX")
  cp "$icon_source" "$icon_tmp"
  chmod 644 "$icon_tmp"
  mv -f "$icon_tmp" "$icons/velquarion.svg"
  icon_line=$'\nIcon=velquarion'
fi
entry=$apps/velquarion.desktop
tmp=$(mktemp "$apps/.velquarion.desktop.XXXXXX")
cat >"$tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Velquarion
Comment=Semantic code search and editing tools for AI coding agents
Exec=$program %u$icon_line
Terminal=false
Categories=Development;
MimeType=x-scheme-handler/velquarion;
StartupNotify=false
DESKTOP
chmod 644 "$tmp"
mv -f "$tmp" "$entry"
if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database "$apps" >/dev/null 2>&1 || true; fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default velquarion.desktop x-scheme-handler/velquarion
fi
echo "[setup] velquarion:// links open $program ($entry)" >&2
