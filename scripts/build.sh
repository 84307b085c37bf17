#!/usr/bin/env bash
# Configures and builds the release tree (the add-on and the C++ tests) in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release ${VELARN_CMAKE_ARGS:-} >/dev/null
cmake --build build/release --parallel
