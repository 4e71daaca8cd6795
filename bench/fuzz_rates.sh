#!/usr/bin/env bash
# Executions per second of each fuzz target, 20 s each, beside the rate it is
# held to: the request target against the real server over a new connection
# per input, the readers target in process.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fuzz.sh 20 | grep 'executions/s' | while read -r name _ _ _ _ _ rate _; do
  case "$name" in
    http_fuzz:) floor=150 ;;
    readers_fuzz:) floor=1000 ;;
    *) floor= ;;
  esac
  if [ -n "$floor" ]; then
    echo "  ${name%:} $rate executions/s (at least $floor: $([ "$rate" -ge "$floor" ] && echo met || echo NOT MET))"
  else
    echo "  ${name%:} $rate executions/s"
  fi
done
