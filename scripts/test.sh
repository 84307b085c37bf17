#!/usr/bin/env bash
# Runs every test: the C++ suites (release build, then the AddressSanitizer +
# UndefinedBehaviorSanitizer build) through CTest, and the JavaScript suite.
# VELARN_SKIP_SANITIZE=1 skips the sanitizer build for quick local runs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/build.sh
ctest --test-dir build/release --output-on-failure -j "$jobs"
if [ "${VELARN_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELARN_SANITIZE=ON -DVELARN_BENCH=OFF >/dev/null
  cmake --build build/sanitize --parallel
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
fi
node --test tests/js/
if [ "${VELARN_SKIP_SANITIZE:-0}" != 1 ]; then
  # The JavaScript suite once more against the sanitizer build of the add-on (Node
  # itself is not instrumented, so the runtimes are preloaded; leaks of the host
  # process are not ours to report).
  LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    VELARN_ADDON="$PWD/build/sanitize/src/bindings/node/velarn.node" node --test tests/js/
fi
