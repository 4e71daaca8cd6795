#!/usr/bin/env bash
# Installs everything Kovra Journal needs to build, run and be tested, from
# Debian's packages and npm only. Safe to run again: it installs only what is
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy
  # libraries
  libsqlite3-dev libsqlitecpp-dev libmicrohttpd-dev nlohmann-json3-dev rapidjson-dev
  libvips-dev uuid-dev libicu-dev libglib2.0-dev libgtest-dev
  # the tests' and benchmarks' HTTP client
  libcpp-httplib-dev
  # the window
  libwebkit2gtk-4.1-dev libgtk-3-dev
  # opening the default browser
  xdg-utils
  # page and window tests, benchmarks
  chromium xvfb openbox wmctrl xdotool x11-apps imagemagick wrk sqlite3 python3-pil libvips-tools
)

missing=()
# The machine image may bring its own Node.js; Debian's is the fallback.
command -v node >/dev/null || PACKAGES+=(nodejs)
command -v npm >/dev/null || PACKAGES+=(npm)
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end libraries (copied into static/ by the build) and the page tests'
# browser driver. Browsers are never downloaded: the tests use Debian's.
if [ ! -d node_modules/chart.js ] || [ ! -d node_modules/playwright-core ]; then
  npm install --no-audit --no-fund --ignore-scripts
fi
