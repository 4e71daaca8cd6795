#!/usr/bin/env bash
# Short fuzzing runs with libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), bounded in time; exits non-zero when a target
# crashes, reports a sanitizer error, or finds a failing input.
#   bash scripts/fuzz.sh [seconds] [target]   (default 60 in all, shared by
#   the targets http, import and platform; a target name runs that one alone)
# Inputs that a run finds go to build-fuzz/corpus-<target>, never into the
# checked-in seeds under fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
only=${2:-}

# One clang build of the core serves every target.
build=build-fuzz
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -fsanitize-ignorelist=$PWD/fuzz/ignorelist.txt"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOVRA_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize" -DCMAKE_C_FLAGS="$sanitize" >/dev/null
ninja -C "$build" kovra_core kovra_images >/dev/null

# fuzz_target NAME SECONDS LEAKS LIBFUZZER-OPTIONS...: builds fuzz/NAME_fuzz.cc
# and runs it on its seeds for SECONDS.
fuzz_target() {
  local name=$1 seconds=$2 leaks=$3
  shift 3
  # shellcheck disable=SC2046
  clang++ -std=gnu++20 -g -O1 -fsanitize=fuzzer $sanitize -Wall -Wextra -Werror -Isrc \
    $(pkg-config --cflags libmicrohttpd vips-cpp glib-2.0) \
    "fuzz/${name}_fuzz.cc" "$build/libkovra_core.a" -lSQLiteCpp \
    $(pkg-config --libs libmicrohttpd vips-cpp icu-uc icu-i18n uuid sqlite3 glib-2.0) -lcsv -lpthread -ldl \
    -o "$build/${name}_fuzz"
  mkdir -p "$build/corpus-$name"
  echo "== ${name}_fuzz (${seconds} s)"
  ASAN_OPTIONS=detect_leaks=$leaks UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/${name}_fuzz" -max_total_time="$seconds" -rss_limit_mb=4096 "$@" \
    -print_final_stats=1 -artifact_prefix="$build/$name-" "$build/corpus-$name" "fuzz/corpus/$name" \
    2> "$build/$name.log" || {
    status=$?
    tail -n 60 "$build/$name.log"
    exit "$status"
  }
  grep -E '^(stat::|Done|#[0-9]+ *DONE)' "$build/$name.log" | tail -n 12
}

http_seconds=$((total * 2 / 5))
import_seconds=$((total * 2 / 5))
platform_seconds=$((total - http_seconds - import_seconds))
if [ -n "$only" ]; then http_seconds=$total; import_seconds=$total; platform_seconds=$total; fi

# Request reading. The server's worker threads keep their connections'
# buffers alive between inputs, so leak checks would report them; sanitizer
# errors still end the run.
if [ -z "$only" ] || [ "$only" = http ]; then
  fuzz_target http "$http_seconds" 0 -max_len=8192 -timeout=120
fi
# The import's document conversion, with leak checks. Warnings for rejected
# entries are expected; they go to the log file, not the console.
if [ -z "$only" ] || [ "$only" = import ]; then
  fuzz_target import "$import_seconds" 1 -max_len=65536 -timeout=30
fi
# The platform-file reader, with leak checks.
if [ -z "$only" ] || [ "$only" = platform ]; then
  fuzz_target platform "$platform_seconds" 1 -max_len=16384 -timeout=30
fi
