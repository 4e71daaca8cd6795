#!/usr/bin/env bash
# Checks the C++ sources against .clang-format and .clang-tidy.
#   bash scripts/lint.sh            check only (exit 1 when a file is off)
#   bash scripts/lint.sh --fix      rewrite the files in place with clang-format
#   bash scripts/lint.sh [--fix] FILE...   only those files
# clang-tidy reads build/compile_commands.json (made by scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
if [ "${1:-}" = --fix ]; then
  fix=1
  shift
fi
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'bench/*.cc' 'bench/*.h' 'fuzz/*.cc')
fi

status=0
if ((fix)); then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}" || status=1
fi

if [ ! -f build/compile_commands.json ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
sources=()
for f in "${files[@]}"; do
  case "$f" in src/*.cc) sources+=("$f") ;; esac
done
if ((${#sources[@]})); then
  # The build uses g++; clang-tidy does not know all of its warning options.
  clang-tidy --quiet -p build --extra-arg=-Wno-unknown-warning-option "${sources[@]}" 2>/dev/null || status=1
fi
exit "$status"
