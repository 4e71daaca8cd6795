#!/usr/bin/env bash
# Installs everything Kovra Journal needs to build, run and be tested, from
# Debian's packages and npm only. Safe to run again: it installs only what is
# missing.
#
#   setup.sh                  everything (build, tests, benchmarks)
#   setup.sh --runtime        only what the built program needs to run
#   setup.sh --list-runtime   prints those packages, one a line
set -euo pipefail
cd "$(dirname "$0")/.."

# What kovra, kovra_images.so and kovra_window.so load (their NEEDED
# libraries; the bundle test checks this list against them), and xdg-open
# for browser mode.
RUNTIME_PACKAGES=(
  libstdc++6 libsqlite3-0 libmicrohttpd12 libicu72 libuuid1 libcsv3
  libvips42 libglib2.0-0
  libwebkit2gtk-4.1-0 libgtk-3-0 libgdk-pixbuf-2.0-0
  xdg-utils
)

mode=${1:-}
case "$mode" in
  --list-runtime) printf '%s\n' "${RUNTIME_PACKAGES[@]}"; exit 0 ;;
  --runtime | "") ;;
  *) echo "usage: $0 [--runtime | --list-runtime]" >&2; exit 2 ;;
esac

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy
  # libraries
  libsqlite3-dev libsqlitecpp-dev libmicrohttpd-dev nlohmann-json3-dev rapidjson-dev
  libvips-dev uuid-dev libicu-dev libglib2.0-dev libgtest-dev
  # reading the trading platforms' CSV exports
  libcsv-dev
  # the tests' and benchmarks' HTTP client
  libcpp-httplib-dev
  # the window
  libwebkit2gtk-4.1-dev libgtk-3-dev
  # opening the default browser
  xdg-utils
  # the icon, rendered at build time
  librsvg2-bin
  # page and window tests, the bundle test, benchmarks
  chromium xvfb openbox wmctrl xdotool x11-apps x11-utils imagemagick wrk sqlite3 python3-pil libvips-tools
  desktop-file-utils curl
  # the page tests in the window's own engine (WebKitGTK through WebDriver)
  webkit2gtk-driver
)
[ "$mode" = --runtime ] && PACKAGES=("${RUNTIME_PACKAGES[@]}")

missing=()
# The machine image may bring its own Node.js; Debian's is the fallback.
if [ "$mode" != --runtime ]; then
  command -v node >/dev/null || PACKAGES+=(nodejs)
  command -v npm >/dev/null || PACKAGES+=(npm)
fi
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$mode" = --runtime ] && exit 0

# Front-end libraries (copied into static/ by the build) and the page tests'
# browser driver. Browsers are never downloaded: the tests use Debian's.
if [ ! -d node_modules/chart.js ] || [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/selenium-webdriver ] || [ ! -d node_modules/eslint ]; then
  npm install --no-audit --no-fund --ignore-scripts
fi
