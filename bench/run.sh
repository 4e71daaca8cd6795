#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs each one; every program prints its
# figures next to the floor it is compared with.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
for src in bench/*.cc; do
  name=$(basename "$src" .cc)
  cmake --build build --target "$name"
  echo "== $name"
  "./build/$name"
done
for script in bench/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "== $(basename "$script" .sh)"
  bash "$script"
done
