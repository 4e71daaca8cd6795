#!/usr/bin/env bash
# Checks that the includes of src/ run one way between its layers:
#
#   shell  >  handlers  >  http store images platform  >  common
#
# A file may include its own folder, any folder of a lower layer, and the
# other folders of its own layer (store may include platform: they are one
# layer), but two folders never include each other. A handler folder never
# includes another handler folder: what two of them need moves down. Every top-level folder of src/ that is not named
# below is a handler, so a new handler folder needs no change here.
#   bash scripts/include_layers.sh [FILE...]    (default: every file of src/)
# Prints each include that runs the wrong way; exit 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Layer of each folder that is not a handler; handlers are layer 2.
declare -A layer=([common]=0 [http]=1 [store]=1 [images]=1 [platform]=1 [shell]=3)
HANDLER=2

layer_of() { echo "${layer[$1]:-$HANDLER}"; }

if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cc' 'src/*.h')
fi

status=0
declare -A uses  # "from to" -> the first file:line of such an include
for f in "${files[@]}"; do
  case "$f" in src/*/*) ;; *) continue ;; esac
  from=${f#src/}
  from=${from%%/*}
  from_layer=$(layer_of "$from")
  while IFS=: read -r line target; do
    to=${target%%/*}
    [ "$to" = "$from" ] && continue
    [ -d "src/$to" ] || continue  # a system or library header
    to_layer=$(layer_of "$to")
    if ((to_layer > from_layer)); then
      echo "$f:$line: includes $target: $from (layer $from_layer) may not include $to (layer $to_layer)"
      status=1
    elif ((to_layer == HANDLER && from_layer == HANDLER)); then
      echo "$f:$line: includes $target: the handler folder $from may not include the handler folder $to"
      status=1
    fi
    [ -n "${uses["$from $to"]:-}" ] || uses["$from $to"]="$f:$line"
  done < <(awk -F'"' '/^#include "/ { print FNR ":" $2 }' "$f")
done
for pair in "${!uses[@]}"; do
  read -r from to <<<"$pair"
  if [[ "$from" < "$to" && -n "${uses["$to $from"]:-}" ]]; then
    echo "${uses[$pair]}: $from and $to include each other (also ${uses["$to $from"]})"
    status=1
  fi
done
exit "$status"
