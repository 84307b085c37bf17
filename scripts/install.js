#!/usr/bin/env node
'use strict';
// The package's install step.
//
//   node scripts/install.js          use the prebuilt binary when it loads here,
//                                    otherwise build the add-on from source
//   node scripts/install.js rebuild  build the add-on from source (prebuildify calls
//                                    it this way, as its node-gyp)
//
// A source build configures only the add-on (no tests, benchmarks or fuzz targets)
// in build/addon, copies velarn.node to build/Release (where node-gyp-build looks)
// and removes the build tree. npm_config_build_from_source (`npm install
// --build-from-source`) or VELARN_BUILD_FROM_SOURCE=1 skip the prebuilt binary;
// VELARN_CMAKE_ARGS adds CMake arguments; VELARN_KEEP_BUILD=1 keeps build/addon.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');
const rebuild = process.argv[2] === 'rebuild';

function truthy(value) {
  return value !== undefined && value !== '' && value !== 'false' && value !== '0';
}

// Whether the binary node-gyp-build picks loads in a fresh process (a binary built
// for another glibc, say, fails here rather than in the user's program).
function prebuiltLoads() {
  const script = `require(${JSON.stringify(path.join(root, 'index.js'))}).version()`;
  const env = { ...process.env };
  delete env.VELARN_ADDON;
  const r = spawnSync(process.execPath, ['-e', script], { cwd: root, env, stdio: 'pipe', encoding: 'utf8' });
  if (r.status === 0) return true;
  const reason = (r.stderr || '').split('\n').find((line) => line.startsWith('Error')) || 'no binary for this platform';
  console.error(`velarn: no prebuilt binary loads here (${reason.trim()}); building from source.`);
  return false;
}

function run(command, args, options = {}) {
  const r = spawnSync(command, args, { cwd: root, stdio: 'inherit', ...options });
  if (r.error) throw r.error;
  return r.status === 0;
}

function found(command, args = ['--version']) {
  const r = spawnSync(command, args, { stdio: 'pipe', encoding: 'utf8' });
  return r.error ? null : `${r.stdout || ''}${r.stderr || ''}`;
}

// What a source build needs and does not find, with how to get it. The libraries
// are checked by CMake itself, which names every missing one.
function missingTools() {
  const missing = [];
  const cmake = found('cmake');
  const m = cmake && /cmake version (\d+)\.(\d+)/.exec(cmake);
  if (!m) {
    missing.push('CMake 3.25 or later (https://cmake.org/download/, or your system\'s cmake package)');
  } else if (Number(m[1]) < 3 || (Number(m[1]) === 3 && Number(m[2]) < 25)) {
    missing.push(`CMake 3.25 or later (found ${m[1]}.${m[2]}; \`pip install cmake\` or https://cmake.org/download/)`);
  }
  const cxx = process.env.CXX || ['c++', 'g++', 'clang++'].find((c) => found(c) !== null);
  if (!cxx || found(cxx) === null) {
    missing.push('a C++20 compiler: GCC 12 or later, or Clang 14 or later (Debian/Ubuntu: g++; Fedora: gcc-c++; macOS: Xcode command line tools)');
  }
  if (found('ninja') === null && found('make') === null) {
    missing.push('a build tool: Ninja or Make (Debian/Ubuntu: ninja-build)');
  }
  return missing;
}

function fail(message) {
  console.error(`velarn: ${message}`);
  process.exit(1);
}

function buildFromSource() {
  const missing = missingTools();
  if (missing.length) {
    fail(
      `building the add-on from source needs what this machine lacks:\n  - ${missing.join('\n  - ')}\n` +
        'and the libraries libcurl, libidn2 and mimalloc with pkg-config (on Debian or Ubuntu: ' +
        '`sudo apt-get install cmake g++ pkg-config libcurl4-openssl-dev libidn2-dev libmimalloc-dev`). ' +
        `Prebuilt binaries are included for: ${prebuiltPlatforms()}.`
    );
  }
  const buildDir = path.join(root, 'build', 'addon');
  const releaseDir = path.join(root, 'build', 'Release');
  const generator = found('ninja') !== null ? ['-G', 'Ninja'] : [];
  const extra = (process.env.VELARN_CMAKE_ARGS || '').split(/\s+/).filter(Boolean);
  const configured = run('cmake', [
    '-S', root, '-B', buildDir, ...generator,
    '-DCMAKE_BUILD_TYPE=Release',
    '-DVELARN_TESTS=OFF', '-DVELARN_BENCH=OFF', '-DVELARN_TOOLS=OFF', '-DVELARN_FUZZ=OFF',
    // A newer compiler than the ones the sources were checked with may warn anew;
    // that must not stop an install.
    '-DVELARN_WERROR=OFF',
    `-DVELARN_ADDON_DIR=${releaseDir}`,
    ...extra,
  ]);
  if (!configured) fail('configuring the source build failed (see the messages above).');
  if (!run('cmake', ['--build', buildDir, '--target', 'velarn_addon_copy', '--parallel'])) {
    fail('the source build failed (see the messages above).');
  }
  if (!truthy(process.env.VELARN_KEEP_BUILD)) fs.rmSync(buildDir, { recursive: true, force: true });
}

function prebuiltPlatforms() {
  try {
    return fs.readdirSync(path.join(root, 'prebuilds')).join(', ') || 'none';
  } catch {
    return 'none';
  }
}

const fromSource =
  rebuild || truthy(process.env.npm_config_build_from_source) || truthy(process.env.VELARN_BUILD_FROM_SOURCE);
if (fromSource || !prebuiltLoads()) buildFromSource();
