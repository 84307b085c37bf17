#!/usr/bin/env bash
# Builds the prebuilt binary for this machine's platform into
# prebuilds/<platform>-<arch>/velarn.<tags>.node with prebuildify (npm pack runs this
# before packing, so every tarball holds a fresh one). On Linux, mimalloc, libidn2 and
# libcurl (with OpenSSL and zlib) are linked in statically: the binary then needs
# glibc only, which the checks at the end enforce (and that glibc 2.35 is enough).
set -euo pipefail
cd "$(dirname "$0")/.."
args=()
if [ "$(uname -s)" = Linux ]; then
  mimalloc_src="$(bash scripts/fetch_source.sh mimalloc libmimalloc-dev)"
  curl_prefix="$(bash scripts/build_curl.sh)"
  args+=(-DVELARN_STATIC_DEPS=ON "-DVELARN_MIMALLOC_SOURCE_DIR=$mimalloc_src" "-DVELARN_CURL_PREFIX=$curl_prefix")
fi
# prebuildify builds into build/Release and moves the binary out of it; a
# developer's build kept there is put back afterwards.
saved=""
if [ -f build/Release/velarn.node ]; then
  saved="$(mktemp)"
  cp build/Release/velarn.node "$saved"
fi
rm -rf prebuilds
VELARN_CMAKE_ARGS="${args[*]} ${VELARN_CMAKE_ARGS:-}" \
  node node_modules/prebuildify/bin.js --napi --tag-libc --strip --node-gyp "$PWD/scripts/install.js"
if [ -n "$saved" ]; then
  mv "$saved" build/Release/velarn.node
fi

binary="$(find prebuilds -name '*.node' | head -n1)"
[ -n "$binary" ] || { echo "prebuild: no binary in prebuilds/" >&2; exit 1; }
if [ "$(uname -s)" = Linux ]; then
  # Shared libraries beyond glibc's own are not allowed in.
  needed="$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  extra="$(echo "$needed" | grep -vxE 'libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|ld-linux-x86-64\.so\.2|ld-linux-aarch64\.so\.1' || true)"
  if [ -n "$extra" ]; then
    echo "prebuild: $binary needs shared libraries beyond glibc's: $extra" >&2
    exit 1
  fi
  # The oldest glibc the binary loads on is the newest symbol version it binds to:
  # 2.35 (libgcc's unwinder), Ubuntu 22.04's.
  glibc="$(objdump -T "$binary" | grep -oE 'GLIBC_[0-9.]+' | sort -uV | tail -n1)"
  if [ "$(printf '%s\n' "$glibc" GLIBC_2.35 | sort -V | tail -n1)" != GLIBC_2.35 ]; then
    echo "prebuild: $binary needs $glibc, newer than glibc 2.35:" >&2
    objdump -T "$binary" | grep -F "($glibc)" >&2
    exit 1
  fi
  echo "prebuild: $binary ($(du -k "$binary" | cut -f1) KiB) needs $(echo $needed) (newest symbol version $glibc)"
fi
