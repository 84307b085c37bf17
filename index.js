'use strict';
// Loads the built add-on. Build it with `npm install` (or `npm run build`).
const path = require('path');

const candidates = [
  process.env.VELARN_ADDON,
  path.join(__dirname, 'build', 'release', 'src', 'bindings', 'node', 'velarn.node'),
].filter(Boolean);

let addon;
let lastError;
for (const file of candidates) {
  try {
    addon = require(file);
    break;
  } catch (err) {
    lastError = err;
  }
}
if (!addon) {
  const err = new Error(
    'velarn: the native add-on is not built (' + (lastError && lastError.message) + '). ' +
      'Run `npm install` (or `npm run build`) in ' + __dirname + '; it needs cmake, a C++20 compiler, ' +
      'libcurl, libidn2 and mimalloc (see README).'
  );
  err.code = 'VELARN_ADDON_MISSING';
  throw err;
}

module.exports = addon;
