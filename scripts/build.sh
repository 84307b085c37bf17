#!/usr/bin/env bash
# Configures and builds the release tree (the add-on and the C++ tests) in build/release.
#
# When the benchmark corpus is at hand (VELARN_CORPUS_DIR, or ../shared/corpus), the
# release build is profile-guided: the libraries are first built instrumented, a
# training run inlines every corpus document, and the release build is then
# optimized with the recorded profile (about 10-15% faster here). The profile is
# kept until the sources change. VELARN_PGO=0 turns this off.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
corpus="${VELARN_CORPUS_DIR:-$root/../shared/corpus}"
configure() {
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$1" -DVELARN_WERROR="$2" \
    -DVELARN_ADDON_DIR="$root/build/Release" \
    ${VELARN_CMAKE_ARGS:-} >/dev/null
}

flags=""
if [ "${VELARN_PGO:-1}" != 0 ] && [ -d "$corpus" ]; then
  profile="$root/build/release/profile"
  stamp="$(find src CMakeLists.txt cmake -type f -print0 | sort -z | xargs -0 sha1sum | sha1sum | cut -d' ' -f1)"
  if [ "$(cat "$profile/stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$profile"
    configure "-fprofile-generate -fprofile-dir=$profile -fprofile-update=single" ON
    cmake --build build/release --parallel --target train_profile
    build/release/train_profile "$corpus"
    echo "$stamp" >"$profile/stamp"
  fi
  # Code the training did not reach is optimized as usual. A profile older than an
  # edited file (a direct `cmake --build` after an edit) only makes that file's
  # optimization less informed: GCC warns about it (warnings stay warnings here;
  # the instrumented pass above and the sanitizer build keep them errors) and
  # mends counts that no longer fit the code (-fprofile-correction) instead of
  # stopping.
  flags="-fprofile-use -fprofile-dir=$profile -fprofile-partial-training -fprofile-correction -Wno-missing-profile -Wno-coverage-mismatch"
  werror=OFF
fi
configure "$flags" "${werror:-ON}"
cmake --build build/release --parallel
