#!/usr/bin/env bash
# Builds the import's libFuzzer target with clang (AddressSanitizer,
# UndefinedBehaviorSanitizer, leak checks) and runs it for a bounded time on
# the seed corpus in fuzz/corpus/import/.
#   bash scripts/fuzz_import.sh [seconds]   (default 60)
# New inputs found go to build-fuzz-import/corpus, never into the checked-in seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz-import
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -fsanitize-ignorelist=$PWD/fuzz/ignorelist.txt"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOVRA_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize" -DCMAKE_C_FLAGS="$sanitize" >/dev/null
ninja -C "$build" kovra_core kovra_images

# shellcheck disable=SC2046
clang++ -std=gnu++20 -g -O1 -fsanitize=fuzzer $sanitize -Wall -Wextra -Werror -Isrc \
  $(pkg-config --cflags cpp-httplib vips-cpp glib-2.0) \
  fuzz/import_fuzz.cc "$build/libkovra_core.a" -lSQLiteCpp \
  $(pkg-config --libs cpp-httplib vips-cpp icu-uc uuid sqlite3 glib-2.0) -lpthread -ldl \
  -o "$build/import_fuzz"

mkdir -p "$build/corpus"
# Warnings for rejected entries are expected; they go to a file, not the console.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/import_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$build/" "$build/corpus" fuzz/corpus/import 2> "$build/fuzz.log" || {
  status=$?
  tail -n 60 "$build/fuzz.log"
  exit "$status"
}
grep -E '^(stat::|Done|#[0-9]+ *DONE)' "$build/fuzz.log" | tail -n 12
