#!/usr/bin/env bash
# Builds the program as it was before the frame moved to libmicrohttpd (the
# cpp-httplib frame), so that http_bench can run it beside today's in the
# same run. The tree is checked out in a temporary git worktree outside the
# repository and built there once; later runs reuse the build.
#   bash bench/earlier_frame.sh   prints the build directory (kovra, templates/
#                                 and static/ beside it)
set -euo pipefail
cd "$(dirname "$0")/.."
# The last commit of main before the libmicrohttpd frame came in; its src/http
# is the cpp-httplib frame as it last stood.
commit=6378c8d7a68b14d72fcd93233f2d228c7947b689
cache=${KOVRA_EARLIER_FRAME_DIR:-${TMPDIR:-/tmp}/kovra-earlier-frame-${commit:0:12}}
if [ ! -x "$cache/build/kovra" ]; then
  rm -rf "$cache"
  git worktree prune
  git worktree add --detach "$cache/src" "$commit" >/dev/null 2>&1
  cmake -S "$cache/src" -B "$cache/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRA_TESTS=OFF >/dev/null
  cmake --build "$cache/build" -j 4 --target kovra >/dev/null
  # Only the build is kept: the worktree leaves the repository's list again.
  git worktree remove --force "$cache/src"
fi
echo "$cache/build"
