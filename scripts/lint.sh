#!/usr/bin/env bash
# Checks the sources; any finding fails it (exit 1).
#   C++: against .clang-format and .clang-tidy, and the includes of src/
#   against its layers (scripts/include_layers.sh).
#   The page and its tests: ESLint (eslint.config.js), and no circle among
#   the imports of static/js.
#   bash scripts/lint.sh            check only
#   bash scripts/lint.sh --fix      rewrite the C++ files in place with clang-format
#   bash scripts/lint.sh [--fix] FILE...   only those files
# clang-tidy reads build/compile_commands.json (made by scripts/build.sh).
# Each check is a function below that sets status=1 on a finding; a new
# check is one more function and one more line at the end.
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
  mapfile -t files < <(git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'bench/*.cc' 'bench/*.h' 'fuzz/*.cc' \
    'static/js/*.js' 'tests/*.mjs' 'scripts/*.mjs' 'eslint.config.js')
fi
cpp=()
js=()
for f in "${files[@]}"; do
  case "$f" in
    *.cc | *.h) cpp+=("$f") ;;
    *.js | *.mjs) js+=("$f") ;;
  esac
done

status=0

check_format() {
  ((${#cpp[@]})) || return 0
  if ((fix)); then
    clang-format -i "${cpp[@]}"
  else
    clang-format --dry-run --Werror "${cpp[@]}" || status=1
  fi
}

check_tidy() {
  local sources=()
  for f in "${cpp[@]}"; do
    case "$f" in src/*.cc) sources+=("$f") ;; esac
  done
  ((${#sources[@]})) || return 0
  if [ ! -f build/compile_commands.json ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  # The build uses g++; clang-tidy does not know all of its warning options.
  # One clang-tidy a few files at a time on every core: one after another
  # the whole tree takes minutes.
  printf '%s\0' "${sources[@]}" |
    xargs -0 -n 4 -P "$(nproc)" clang-tidy --quiet -p build --extra-arg=-Wno-unknown-warning-option 2>/dev/null ||
    status=1
}

# The includes of src/ run one way between its layers (scripts/include_layers.sh).
check_includes() {
  local sources=()
  for f in "${cpp[@]}"; do
    case "$f" in src/*) sources+=("$f") ;; esac
  done
  ((${#sources[@]})) || return 0
  bash scripts/include_layers.sh "${sources[@]}" || status=1
}

check_page() {
  ((${#js[@]})) || return 0
  if [ ! -x node_modules/.bin/eslint ]; then
    echo "lint.sh: ESLint is not installed: run bash scripts/setup.sh (or npm install)" >&2
    status=1
    return 0
  fi
  node_modules/.bin/eslint --max-warnings 0 "${js[@]}" || status=1
  node scripts/module_cycles.mjs static/js || status=1
}

check_format
check_includes
check_tidy
check_page
exit "$status"
