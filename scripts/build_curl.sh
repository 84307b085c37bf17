#!/usr/bin/env bash
# build_curl.sh: builds a static libcurl for the prebuilt add-on from Debian's curl
# source (scripts/fetch_source.sh) into build/deps/curl and prints that folder.
# HTTPS through OpenSSL (linked statically too), content decoding through zlib and
# brotli (the add-on asks for gzip, deflate and br); no
# LDAP, SSH, GSS-API, PSL, IDN (host names reach libcurl in ASCII already) or HTTP/2,
# and no default CA bundle or path (the add-on hands libcurl its own root
# certificates). The other protocols stay compiled in, as in the system's libcurl, so
# that URLs of other schemes fail with the same messages (the add-on allows only HTTP
# and HTTPS transfers).
set -euo pipefail
cd "$(dirname "$0")/.."
src="$(bash scripts/fetch_source.sh curl libcurl4-openssl-dev)"
prefix="$PWD/build/deps/curl"
build="$PWD/build/deps/curl-build"
stamp="$src $(sha1sum "$0" | cut -d' ' -f1)"
if [ "$(cat "$prefix/.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$prefix"
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$src" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_C_VISIBILITY_PRESET=hidden \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DUSE_NGHTTP2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_BROTLI=ON -DCURL_ZSTD=OFF -DCURL_ZLIB=ON \
    -DZLIB_USE_STATIC_LIBS=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_ENABLE_EXPORT_TARGET=ON >&2
  cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >&2
  cmake --install "$build" >&2
  echo "$stamp" >"$prefix/.stamp"
fi
echo "$prefix"
