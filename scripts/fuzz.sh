#!/usr/bin/env bash
# Short fuzzing runs with libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), bounded in time; exits non-zero when a target
# crashes, reports a sanitizer error, or finds a failing input.
#   bash scripts/fuzz.sh [seconds]   (default 60 in all, shared by the targets)
# Inputs that a run finds go to build-fuzz-http/corpus, never into the
# checked-in seeds under fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
share=$((total / 2))

# --- request reading: fuzz/http_fuzz.cc --------------------------------------
build=build-fuzz-http
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -fsanitize-ignorelist=$PWD/fuzz/ignorelist.txt"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOVRA_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize" -DCMAKE_C_FLAGS="$sanitize" >/dev/null
ninja -C "$build" kovra_core kovra_images >/dev/null
# shellcheck disable=SC2046
clang++ -std=gnu++20 -g -O1 -fsanitize=fuzzer $sanitize -Wall -Wextra -Werror -Isrc \
  $(pkg-config --cflags cpp-httplib vips-cpp glib-2.0) \
  fuzz/http_fuzz.cc "$build/libkovra_core.a" -lSQLiteCpp \
  $(pkg-config --libs cpp-httplib vips-cpp icu-uc uuid sqlite3 glib-2.0) -lpthread -ldl \
  -o "$build/http_fuzz"
mkdir -p "$build/corpus"
echo "== http_fuzz (${share} s)"
# The server's worker threads keep their connections' buffers alive between
# inputs, so leak checks would report them; sanitizer errors still end the run.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/http_fuzz" -max_total_time="$share" -max_len=8192 -timeout=120 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$build/" "$build/corpus" fuzz/corpus/http 2> "$build/fuzz.log" || {
  status=$?
  tail -n 60 "$build/fuzz.log"
  exit "$status"
}
grep -E '^(stat::|Done|#[0-9]+ *DONE)' "$build/fuzz.log" | tail -n 12

# --- the import: fuzz/import_fuzz.cc (its own script) --------------------------
if [ -f scripts/fuzz_import.sh ]; then
  echo "== import_fuzz ($((total - share)) s)"
  bash scripts/fuzz_import.sh "$((total - share))"
fi
