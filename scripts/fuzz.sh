#!/usr/bin/env bash
# Short fuzzing runs with libFuzzer (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), bounded in time; exits non-zero when a target
# crashes, reports a sanitizer error, or finds a failing input.
#   bash scripts/fuzz.sh                      the brief run: 60 s in all, shared
#                                             by http, readers, import, platform
#   bash scripts/fuzz.sh SECONDS [TARGET]     SECONDS for each target (or for
#                                             TARGET alone); 600 is ten minutes each
# Each target's executions per second are printed after its run.
# Inputs that a run finds go to build-fuzz/corpus-<target>, never into the
# checked-in seeds under fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
each=${1:-}
only=${2:-}

# One clang build of the core serves every target.
build=build-fuzz
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -fsanitize-ignorelist=$PWD/fuzz/ignorelist.txt"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOVRA_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize" -DCMAKE_C_FLAGS="$sanitize" >/dev/null
ninja -C "$build" -j 4 kovra_core kovra_images >/dev/null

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
  local runs rate
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$name.log" | tail -n 1)
  echo "${name}_fuzz: ${runs:-0} runs in ${seconds} s, ${rate:-0} executions/s"
}

if [ -n "$each" ]; then
  http_seconds=$each readers_seconds=$each import_seconds=$each platform_seconds=$each
else
  http_seconds=20 readers_seconds=10 import_seconds=20 platform_seconds=10
fi

# Request reading. The server's worker threads keep their connections'
# buffers alive between inputs, so leak checks would report them; sanitizer
# errors still end the run.
if [ -z "$only" ] || [ "$only" = http ]; then
  fuzz_target http "$http_seconds" 0 -max_len=8192 -timeout=120
fi
# The frame's readers (query, form, JSON, multipart) in this process, over
# one keep-alive connection; leak checks off for the same reason.
if [ -z "$only" ] || [ "$only" = readers ]; then
  fuzz_target readers "$readers_seconds" 0 -max_len=16384 -timeout=30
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
