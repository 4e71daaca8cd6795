#!/usr/bin/env bash
# Installs what is missing, builds, lints, and runs every test: the unit and
# black-box tests (Release, and the release archive made from that build;
# then under AddressSanitizer and
# UndefinedBehaviorSanitizer), the page tests in Chromium and in the
# window's engine WebKitGTK (WebKitWebDriver under Xvfb), the window tests
# under Xvfb, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

echo "== Release build and tests"
bash scripts/build.sh
# Any finding of the linters fails the run (the build made compile_commands.json).
echo "== Lint (C++, the page's modules and tests)"
bash scripts/lint.sh
ctest --test-dir build -j "$jobs" --timeout 600

echo "== Release archive (packs the build above; a few seconds)"
bash tests/bundle/bundle_test.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOVRA_SANITIZE=ON >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan -j "$jobs" --timeout 900

if ls tests/page/*.test.mjs >/dev/null 2>&1; then
  echo "== Page tests (Chromium headless, and WebKitGTK under Xvfb)"
  node --test --test-concurrency=2 tests/page/
fi

if [ -x scripts/fuzz.sh ]; then
  echo "== Fuzzing (bounded)"
  bash scripts/fuzz.sh
fi
