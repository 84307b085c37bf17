#!/usr/bin/env bash
# Packs the npm package and installs it as a user would, into empty projects:
#   1. with the prebuilt binary, on a PATH that holds Node and npm but no compiler
#      and no CMake: the install must not build anything, and the package must
#      inline through require, import and TypeScript (checked with tsc --strict);
#   2. without the prebuilt binary and without build tools: the install must fail
#      with a message naming what is missing;
#   3. without the prebuilt binary, with the build tools: the source build must make
#      a working add-on and leave no build tree behind.
# The tarball is also checked with publint. Prints the tarball's size and files.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The PATH of a machine without build tools: every program of this one's PATH but
# compilers, linkers, CMake, Make and Ninja.
bare="$work/bare-bin"
mkdir -p "$bare"
IFS=: read -ra path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
  [ -d "$dir" ] || continue
  for program in "$dir"/*; do
    name="${program##*/}"
    [ -x "$program" ] && [ ! -e "$bare/$name" ] || continue
    if [[ "$name" =~ ^(c?cmake|ctest|cpack|g?make|ninja|cc|c\+\+|cpp|gcc|g\+\+|clang.*|ld|ld\..*|as|.*-linux-gnu-.*)(-[0-9.]+)?$ ]]; then
      continue
    fi
    ln -s "$program" "$bare/$name"
  done
done
for tool in cmake c++ g++ gcc cc clang clang++ make ninja ld; do
  if PATH="$bare" command -v "$tool" >/dev/null 2>&1; then
    echo "check_package: $tool is reachable from the bare PATH" >&2
    exit 1
  fi
done
PATH="$bare" command -v node npm sh >/dev/null

echo "== npm pack"
npm pack --pack-destination "$work" >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; exit 1; }
tarball="$(ls "$work"/velarn-*.tgz)"
grep -E '^prebuild:' "$work/pack.log"
tar tzf "$tarball" >"$work/files.txt"
echo "tarball: $(basename "$tarball"), $(du -k "$tarball" | cut -f1) KiB, $(wc -l <"$work/files.txt") files:"
tar tzvf "$tarball" | awk '{print "  " $3 "  " $6}'
# What must never be packed: developer tools, tests, build trees.
if grep -E '^package/(tests|bench|fuzz|tools|build|examples|node_modules|\.ci)/' "$work/files.txt"; then
  echo "check_package: the tarball holds development files (above)" >&2
  exit 1
fi
grep -qx 'package/LICENSE' "$work/files.txt"
grep -qE '^package/prebuilds/linux-x64/velarn\..*node$' "$work/files.txt"

echo "== publint"
node node_modules/publint/src/cli.js run --strict "$tarball"

# An empty project that installs `$1` (a tarball) with PATH=$2.
new_project() {
  local dir="$work/$3"
  mkdir -p "$dir"
  (cd "$dir" && PATH="$2" npm init -y >/dev/null)
  echo "$dir"
}
install_into() {
  local dir="$1" tgz="$2" path="$3"
  (cd "$dir" && PATH="$path" npm install --no-audit --no-fund --loglevel=error "$tgz")
}

echo "== install with the prebuilt binary, no compiler, no CMake"
app="$(new_project "$tarball" "$bare" app)"
start=$(date +%s%N)
install_into "$app" "$tarball" "$bare"
echo "installed in $(( ($(date +%s%N) - start) / 1000000 )) ms"
if [ -e "$app/node_modules/velarn/build" ]; then
  echo "check_package: the install built something although a prebuilt binary fits" >&2
  exit 1
fi
html='<html><head><style>p { color: red }</style></head><body><p>Hi</p></body></html>'
expected='<html><head></head><body><p style="color: red">Hi</p></body></html>'
cat >"$app/cjs.cjs" <<JS
const velarn = require('velarn');
process.stdout.write(velarn.inline('$html'));
JS
cat >"$app/esm.mjs" <<JS
import velarn, { inline, inlineFragment, version } from 'velarn';
if (velarn.inline !== inline || typeof inlineFragment !== 'function') throw new Error('ESM exports differ');
if (version() !== '$(node -p "require('./package.json').version")') throw new Error('version ' + version());
process.stdout.write(inline('$html'));
JS
cat >"$app/consumer.mts" <<TS
import { inline, inlineFragment, version, type Options } from 'velarn';
const options: Options = { keepStyleTags: false };
const out: string = inline('$html', options);
const fragment: string = inlineFragment('<p class="a">x</p>', '.a { color: red }');
const v: string = version();
if (!fragment.includes('style=') || v.length === 0) throw new Error('unexpected result');
console.log(out);
TS
cat >"$app/tsconfig.json" <<'JSON'
{
  "compilerOptions": {
    "strict": true, "module": "nodenext", "moduleResolution": "nodenext", "target": "es2022",
    "types": [], "lib": ["es2022", "dom"], "outDir": "out", "noEmitOnError": true
  },
  "files": ["consumer.mts"]
}
JSON
(cd "$app" && PATH="$bare" node "$root/node_modules/typescript/bin/tsc" -p tsconfig.json)
for run in "node cjs.cjs" "node esm.mjs" "node out/consumer.mjs"; do
  got="$(cd "$app" && PATH="$bare" eval "$run" | tr -d '\n')"
  if [ "$got" != "$expected" ]; then
    echo "check_package: '$run' printed: $got" >&2
    exit 1
  fi
  echo "ok: $run"
done
got="$(cd "$app" && echo "$html" | PATH="$bare" npx --no-install velarn | tr -d '\n')"
[ "$got" = "$expected" ] || { echo "check_package: npx velarn printed: $got" >&2; exit 1; }
echo "ok: npx velarn"

echo "== the same tarball without the prebuilt binary"
mkdir "$work/unpacked"
tar -C "$work/unpacked" -xzf "$tarball"
rm -rf "$work/unpacked/package/prebuilds"
source_tgz="$work/velarn-source.tgz"
tar -C "$work/unpacked" -czf "$source_tgz" package

echo "-- no build tools: the install must fail and say what is missing"
bare_app="$(new_project "$source_tgz" "$bare" bare-app)"
if install_into "$bare_app" "$source_tgz" "$bare" >"$work/bare.log" 2>&1; then
  echo "check_package: the install without a binary or build tools succeeded" >&2
  exit 1
fi
for needed in 'CMake 3.25 or later' 'a C++20 compiler' 'libcurl, libidn2 and mimalloc'; do
  grep -qF "$needed" "$work/bare.log" || { cat "$work/bare.log"; echo "check_package: no mention of $needed" >&2; exit 1; }
done
echo "ok: the failed install names CMake, the compiler and the libraries"

echo "-- with build tools: the source build"
source_app="$(new_project "$source_tgz" "$PATH" source-app)"
start=$(date +%s%N)
install_into "$source_app" "$source_tgz" "$PATH"
echo "built from source and installed in $(( ($(date +%s%N) - start) / 1000000 )) ms"
pkg="$source_app/node_modules/velarn"
[ -f "$pkg/build/Release/velarn.node" ] || { echo "check_package: no build/Release/velarn.node" >&2; exit 1; }
leftover="$(find "$pkg/build" -mindepth 1 -not -path "$pkg/build/Release*" | head -n3)"
[ -z "$leftover" ] || { echo "check_package: the source build left $leftover" >&2; exit 1; }
cp "$app/cjs.cjs" "$app/esm.mjs" "$source_app/"
for run in "node cjs.cjs" "node esm.mjs"; do
  got="$(cd "$source_app" && PATH="$bare" eval "$run" | tr -d '\n')"
  [ "$got" = "$expected" ] || { echo "check_package: '$run' (source build) printed: $got" >&2; exit 1; }
  echo "ok: $run (source build)"
done
echo "check_package: all checks passed"
