#!/bin/sh
# Adds Kovra Journal to the menu of your desktop, for you alone: a desktop
# entry in ~/.local/share/applications/ that starts the kovra beside this
# script, and its icon in ~/.local/share/icons/hicolor/. Run it as yourself,
# not as root. With --remove it takes both away again.
#
# The journal's data stays where it is, in data/ beside the program.
set -eu

NAME=kovra-journal
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd -P)
share=${XDG_DATA_HOME:-$HOME/.local/share}
entry="$share/applications/$NAME.desktop"
icons="$share/icons/hicolor"
SIZES="16 24 32 48 64 128 256"

remove() {
  rm -f "$entry" "$entry.tmp"
  for size in $SIZES; do
    rm -f "$icons/${size}x${size}/apps/$NAME.png"
    rmdir "$icons/${size}x${size}/apps" "$icons/${size}x${size}" 2>/dev/null || true
  done
  rm -f "$icons/scalable/apps/$NAME.svg"
  rmdir "$icons/scalable/apps" "$icons/scalable" "$icons" "$share/icons" 2>/dev/null || true
}

case "${1:-}" in
  --remove)
    remove
    echo "Removed the Kovra Journal menu entry."
    exit 0
    ;;
  "") ;;
  *)
    echo "usage: $0 [--remove]" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" = 0 ]; then
  echo "install-desktop-entry.sh: note: running as root adds the entry to root's own menu only" >&2
fi
program="$here/kovra"
[ -x "$program" ] || { echo "install-desktop-entry.sh: $program not found" >&2; exit 1; }
case "$program" in
  *'
'*) echo "install-desktop-entry.sh: the folder's path holds a line break" >&2; exit 1 ;;
esac

# Exec takes the path as one quoted argument: inside the quotes ", `, $ and
# \ are escaped with a backslash, "%" is doubled, and then every backslash
# is doubled once more because Exec is itself an escaped string.
quoted=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
# Path, TryExec and Icon are plain strings: only the backslash is escaped.
plain=$(printf '%s' "$program" | sed -e 's/\\/\\\\/g')

mkdir -p "$share/applications"
for size in $SIZES; do
  mkdir -p "$icons/${size}x${size}/apps"
  cp "$here/static/icons/$NAME-$size.png" "$icons/${size}x${size}/apps/$NAME.png"
done
mkdir -p "$icons/scalable/apps"
cp "$here/static/icons/$NAME.svg" "$icons/scalable/apps/$NAME.svg"

tmp="$entry.tmp"
cat > "$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Version=1.4
Name=Kovra Journal
GenericName=Trading Journal
Comment=Journal of futures trades, kept on this computer
Exec="$quoted"
TryExec=$plain
Icon=$NAME
Terminal=false
Categories=Office;Finance;
Keywords=trading;futures;journal;
StartupNotify=true
StartupWMClass=$NAME
ENTRY
mv "$tmp" "$entry"
echo "Added Kovra Journal to the menu ($entry)."
