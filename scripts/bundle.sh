#!/usr/bin/env bash
# Builds the program in Release and packs exactly the program, nothing of the
# build tree, into dist/kovra-journal-<version>-linux-x86_64.tar.gz: one
# folder holding kovra, its two modules, templates/, static/, the icon, a
# README for users and install-desktop-entry.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
[ -f build/kovra_window.so ] || { echo "bundle.sh: build/kovra_window.so was not built (WebKitGTK missing?)" >&2; exit 1; }

version=$(sed -n 's/^inline constexpr const char\* APP_VERSION = "\(.*\)";$/\1/p' src/exchange/exchange.h)
[ -n "$version" ] || { echo "bundle.sh: APP_VERSION not found" >&2; exit 1; }
name="kovra-journal-$version"
archive="dist/$name-linux-x86_64.tar.gz"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir="$stage/$name"
mkdir -p "$dir"
install -m 755 -s build/kovra "$dir/kovra"
install -m 644 -s build/kovra_window.so build/kovra_images.so "$dir/"
cp -R build/templates build/static "$dir/"
install -m 644 static/icons/kovra-journal.svg "$dir/kovra-journal.svg"
install -m 755 scripts/install-desktop-entry.sh "$dir/install-desktop-entry.sh"
packages=$(bash scripts/setup.sh --list-runtime | tr '\n' ' ')
sed -e "s/@VERSION@/$version/g" -e "s/@RUNTIME_PACKAGES@/${packages% }/g" scripts/bundle-readme.txt > "$dir/README.txt"

mkdir -p dist
# Fixed owner and order, so that the archive depends only on its files.
tar --owner=0 --group=0 --numeric-owner --sort=name -C "$stage" -czf "$archive.tmp" "$name"
mv "$archive.tmp" "$archive"
echo "$archive"
