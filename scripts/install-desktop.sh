#!/usr/bin/env bash
# Installs, for the current user only, what lets the desktop know Kestrove:
# the MIME type of "*.morvane" projects, a desktop entry that starts the built
# program with the chosen project, and the icons. Builds the program first
# unless a program path is given:
#   scripts/install-desktop.sh [path/to/MorvaneMac]
# Honours XDG_DATA_HOME (default ~/.local/share). Running it again replaces
# the installed files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
resources="$root/Sources/MorvaneMac/Resources"

if [ $# -ge 1 ]; then
  program=$(realpath "$1")
else
  build="$root/build"
  {
    "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_BUILD_TESTS=OFF
    cmake --build "$build" --target MorvaneMac
  } >&2
  program="$build/MorvaneMac"
fi
if [ ! -x "$program" ]; then
  echo "install-desktop: no program at $program" >&2
  exit 1
fi
case "$program" in
  *[[:space:]\"\'\\\$\`%]*)
    # The Exec line would need quoting the desktop-entry rules make fragile.
    echo "install-desktop: the program path must not hold blanks, quotes or %: $program" >&2
    exit 1 ;;
esac

data="${XDG_DATA_HOME:-$HOME/.local/share}"
case "$data" in /*) ;; *) data="$HOME/.local/share" ;; esac

install -d "$data/mime/packages" "$data/applications" \
  "$data/icons/hicolor/scalable/apps" "$data/icons/hicolor/scalable/mimetypes"
install -m 0644 "$resources/kestrove-project.xml" "$data/mime/packages/kestrove-project.xml"
install -m 0644 "$resources/icons/kestrove.svg" "$data/icons/hicolor/scalable/apps/com.kestrove.Kestrove.svg"
install -m 0644 "$resources/icons/kestrove.svg" \
  "$data/icons/hicolor/scalable/mimetypes/application-x-kestrove-project.svg"

# Made and checked elsewhere, so a broken entry never reaches the menu.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
entry="$data/applications/com.kestrove.Kestrove.desktop"
sed "s|@PROGRAM@|$program|g" "$resources/com.kestrove.Kestrove.desktop.in" > "$work/com.kestrove.Kestrove.desktop"
desktop-file-validate "$work/com.kestrove.Kestrove.desktop"
install -m 0644 "$work/com.kestrove.Kestrove.desktop" "$entry"

update-mime-database "$data/mime"
if command -v update-desktop-database > /dev/null; then
  update-desktop-database "$data/applications"
fi
if command -v gtk-update-icon-cache > /dev/null; then
  gtk-update-icon-cache -q -t "$data/icons/hicolor" || true
fi
echo "installed: $entry" >&2
