#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs each one; every program prints its
# figures next to the floor it is compared with.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
# http_bench runs the program as it was before its frame moved to
# libmicrohttpd beside today's; it is built once, outside the repository.
KOVRA_EARLIER_FRAME=$(bash bench/earlier_frame.sh)
export KOVRA_EARLIER_FRAME
for src in bench/*.cc; do
  name=$(basename "$src" .cc)
  cmake --build build --target "$name"
  echo "== $name"
  "./build/$name"
done
for script in bench/*.sh; do
  case "$(basename "$script")" in run.sh | earlier_frame.sh) continue ;; esac
  echo "== $(basename "$script" .sh)"
  bash "$script"
done
