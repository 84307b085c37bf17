'use strict';
// Loads the built add-on. Build it with `npm install` (or `npm run build`);
// VELARN_ADDON may name another build of velarn.node (a sanitizer build, say).
const fs = require('fs');
const path = require('path');

const candidates = [
  process.env.VELARN_ADDON,
  path.join(__dirname, 'build', 'release', 'src', 'bindings', 'node', 'velarn.node'),
].filter(Boolean);

function load() {
  const file = candidates.find((f) => fs.existsSync(f));
  if (file === undefined) {
    const err = new Error(
      'velarn: the native add-on is not built (looked for ' + candidates.join(', ') + '). ' +
        'Run `npm install` (or `npm run build`) in ' + __dirname + '; building needs cmake, ninja, ' +
        'a C++20 compiler, libcurl, libidn2 and mimalloc (`bash scripts/deps.sh` installs them on Debian).'
    );
    err.code = 'VELARN_ADDON_MISSING';
    throw err;
  }
  try {
    return require(file);
  } catch (cause) {
    const err = new Error(
      'velarn: the native add-on ' + file + ' failed to load: ' + cause.message +
        '. Rebuild it with `npm run build` in ' + __dirname + '.',
      { cause }
    );
    err.code = 'VELARN_ADDON_LOAD_FAILED';
    throw err;
  }
}

const addon = load();
// Assigned one by one so that ES modules can import them by name
// (`import { inline } from 'velarn'`).
exports.inline = addon.inline;
exports.version = addon.version;
exports.inlineFragment = addon.inlineFragment;
exports.inlineAsync = addon.inlineAsync;
exports.inlineFragmentAsync = addon.inlineFragmentAsync;
exports.inlineMany = addon.inlineMany;
exports.Inliner = addon.Inliner;
