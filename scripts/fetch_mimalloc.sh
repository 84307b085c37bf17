#!/usr/bin/env bash
# Fetches the source of Debian's mimalloc package (the version the system's
# libmimalloc-dev is built from) into build/deps and prints the folder. Debian ships
# mimalloc only as a shared library; the prebuilt add-on links it statically, built
# from this source. apt verifies the download against Debian's signed index; the
# package lists for it are kept in build/deps/apt, apart from the system's.
set -euo pipefail
cd "$(dirname "$0")/.."
deps="$PWD/build/deps"
apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$deps/src"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:?}")"
echo "deb-src http://deb.debian.org/debian $suite main" >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o APT::Sandbox::User=root -qq)
version="$(dpkg-query -W -f='${Version}' libmimalloc-dev 2>/dev/null || true)"
src_dir="$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'mimalloc-*' | head -n1)"
if [ -z "$src_dir" ] || [ ! -f "$src_dir/CMakeLists.txt" ]; then
  apt-get "${apt_opts[@]}" update >&2
  (cd "$deps/src" && apt-get "${apt_opts[@]}" source --download-only "mimalloc${version:+=$version}" >&2)
  orig="$(find "$deps/src" -maxdepth 1 -name 'mimalloc_*.orig.tar.*' | head -n1)"
  [ -n "$orig" ] || { echo "fetch_mimalloc: no mimalloc source downloaded" >&2; exit 1; }
  tar -C "$deps/src" -xf "$orig"
  src_dir="$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'mimalloc-*' | head -n1)"
fi
echo "$src_dir"
