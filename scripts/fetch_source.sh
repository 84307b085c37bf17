#!/usr/bin/env bash
# fetch_source.sh SOURCE-PACKAGE [BINARY-PACKAGE]: fetches and unpacks the Debian
# source package (with Debian's patches applied) into build/deps/src and prints its
# folder. The version is that of BINARY-PACKAGE as installed here, when it is, so the
# static build matches the system's library (security updates included). Debian
# ships mimalloc and a usable libcurl only as shared libraries; the prebuilt add-on
# links them statically, built from these sources. apt verifies the download against
# Debian's signed index; the package lists for it are kept in build/deps/apt, apart
# from the system's.
set -euo pipefail
cd "$(dirname "$0")/.."
package="${1:?usage: fetch_source.sh SOURCE-PACKAGE [BINARY-PACKAGE]}"
deps="$PWD/build/deps"
apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$deps/src"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:?}")"
{
  echo "deb-src http://deb.debian.org/debian $suite main"
  echo "deb-src http://deb.debian.org/debian $suite-updates main"
  echo "deb-src http://deb.debian.org/debian-security $suite-security main"
} >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o APT::Sandbox::User=root -qq)
version=""
if [ -n "${2:-}" ]; then
  version="$(dpkg-query -W -f='${Version}' "$2" 2>/dev/null || true)"
fi
upstream="${version#*:}"
upstream="${upstream%-*}"
src_dir="$deps/src/$package-${upstream:-latest}"
if [ ! -f "$src_dir/.complete" ]; then
  rm -rf "$src_dir" "$deps/src/download-$package"
  mkdir -p "$deps/src/download-$package"
  if [ ! -f "$apt_dir/lists/.updated" ]; then
    apt-get "${apt_opts[@]}" update >&2
    touch "$apt_dir/lists/.updated"
  fi
  (cd "$deps/src/download-$package" && apt-get "${apt_opts[@]}" source --download-only "$package${version:+=$version}" >&2)
  dsc="$(find "$deps/src/download-$package" -maxdepth 1 -name '*.dsc' | head -n1)"
  [ -n "$dsc" ] || { echo "fetch_source: no $package source downloaded" >&2; exit 1; }
  dpkg-source --no-check -x "$dsc" "$src_dir" >&2
  touch "$src_dir/.complete"
fi
echo "$src_dir"
