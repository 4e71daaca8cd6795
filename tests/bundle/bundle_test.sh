#!/usr/bin/env bash
# The release archive as a user meets it: it holds exactly the program; the
# unpacked folder runs from a path of its own (one with a blank in it), keeps
# its data there and logs a trade; its menu entry validates, names that
# folder's kovra and goes away whole; and the runtime packages that setup.sh
# installs cover every library the program loads.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "bundle test: FAIL: $*" >&2; exit 1; }
pass() { echo "bundle test: ok: $*"; }

archive=$(bash scripts/bundle.sh | tail -n 1)
[ -f "$archive" ] || fail "no archive"
version=$(sed -n 's/^inline constexpr const char\* APP_VERSION = "\(.*\)";$/\1/p' src/exchange/exchange.h)
[ "$archive" = "dist/kovra-journal-$version-linux-x86_64.tar.gz" ] || fail "archive named $archive"
top="kovra-journal-$version"

work=$(mktemp -d "${TMPDIR:-/tmp}/kovra bundle.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the archive holds exactly the program
listed=$(tar tzf "$archive" | sed 's:/$::' | sort)
expected=$( {
  echo "$top"
  for f in kovra kovra_window.so kovra_images.so kovra-journal.svg README.txt install-desktop-entry.sh templates static; do
    echo "$top/$f"
  done
  (cd build && find templates static -mindepth 1 | sed "s:^:$top/:")
} | sort)
if [ "$listed" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$listed") >&2 || true
  fail "the archive holds other files than the program (< expected, > in the archive)"
fi
tar tzvf "$archive" | awk '{print $2}' | grep -qv '^0/0$' && fail "entries owned by a build user"
pass "the archive holds exactly the program"

# ---- unpacked on a path of its own, it runs, logs a trade, keeps data/ inside
tar xzf "$archive" -C "$work"
app="$work/$top"
mkdir -p "$work/bin" "$work/home"
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
(cd "$work/home" && exec env -i HOME="$work/home" PATH="$work/bin:/usr/bin:/bin" LANG=C.UTF-8 \
  "$app/kovra" --browser > "$work/out.txt" 2> "$work/err.txt") &
pid=$!
url=
for _ in $(seq 100); do
  url=$(grep -o 'Running at: http://127\.0\.0\.1:[0-9]*' "$work/out.txt" 2>/dev/null | sed 's/Running at: //') || true
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || fail "no banner: $(cat "$work/out.txt" "$work/err.txt")"
grep -q "Kovra Journal v$version" "$work/out.txt" || fail "banner without the version"
status=$(curl -s -o "$work/page.html" -w '%{http_code}' "$url/")
[ "$status" = 200 ] && grep -q '<title>Kovra Journal</title>' "$work/page.html" || fail "GET / answered $status"
created=$(curl -s -w '\n%{http_code}' -H "Origin: $url" -F date=2026-05-04 -F model_type=reversal \
  -F direction=long -F pnl=125.5 "$url/api/trades")
[ "$(echo "$created" | tail -n 1)" = 201 ] || fail "logging a trade: $created"
curl -s "$url/api/trades" | grep -q '"pnl":125.5' || fail "the trade is not listed"
[ -f "$app/data/trades.db" ] && [ -d "$app/data/backups" ] || fail "data/ was not made inside the unpacked folder"
[ -e "$work/home/data" ] && fail "data/ was made in the working directory"
for _ in $(seq 50); do [ -f "$work/opened.txt" ] && break; sleep 0.1; done
[ "$(cat "$work/opened.txt" 2>/dev/null)" = "$url" ] || fail "the browser was not opened on $url"
kill -INT "$pid"
wait "$pid" || fail "kovra ended with status $?"
pid=
pass "the unpacked folder runs, logs a trade and keeps data/ inside"

# ---- the menu entry
home="$work/home"
entry="$home/.local/share/applications/kovra-journal.desktop"
env -u XDG_DATA_HOME HOME="$home" "$app/install-desktop-entry.sh" > /dev/null 2>&1 || fail "install-desktop-entry.sh failed"
[ -f "$entry" ] || fail "no entry at $entry"
desktop-file-validate "$entry" || fail "the entry does not validate"
exec_line=$(grep '^Exec=' "$entry")
[ "$exec_line" = "Exec=\"$app/kovra\"" ] || fail "the entry starts $exec_line, not $app/kovra"
grep -qx 'StartupWMClass=kovra-journal' "$entry" || fail "StartupWMClass"
grep -qx 'Icon=kovra-journal' "$entry" || fail "Icon"
for size in 16 32 48 256; do
  [ -f "$home/.local/share/icons/hicolor/${size}x${size}/apps/kovra-journal.png" ] || fail "no ${size} px icon"
done
[ -f "$home/.local/share/icons/hicolor/scalable/apps/kovra-journal.svg" ] || fail "no scalable icon"
env -u XDG_DATA_HOME HOME="$home" "$app/install-desktop-entry.sh" --remove > /dev/null || fail "--remove failed"
left=$(cd "$home" && find . -mindepth 1 \( -not -type d -o -path '*kovra*' \))
[ -z "$left" ] || fail "--remove left $left"
pass "the menu entry validates, starts this folder's kovra, and --remove takes it away"

# ---- the runtime packages cover every library the program loads
runtime=$(bash scripts/setup.sh --list-runtime)
for binary in kovra kovra_images.so kovra_window.so; do
  for lib in $(readelf -d "$app/$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    pkg=$(dpkg -S "/$lib" "/lib/x86_64-linux-gnu/$lib" "/usr/lib/x86_64-linux-gnu/$lib" 2>/dev/null | head -n 1 | cut -d: -f1) || true
    [ -n "$pkg" ] || fail "$binary needs $lib, which no installed package holds"
    echo "$runtime" | grep -qx "$pkg" && continue
    # The C library and the GCC runtime are on every Debian system (the
    # essential packages depend on them).
    case "$pkg" in libc6 | libgcc-s1) continue ;; esac
    fail "$binary needs $lib from $pkg, which setup.sh --runtime does not install"
  done
done
pass "setup.sh --runtime installs what the program loads"
