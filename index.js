'use strict';
// Loads the add-on through node-gyp-build: a source build in build/Release when there
// is one (made by the install script when no prebuilt binary fits this machine, or by
// `npm run build` in a checkout), otherwise the prebuilt binary for this platform in
// prebuilds/. VELARN_ADDON may name another build of velarn.node (a sanitizer
// build, say).
const path = require('path');

function load() {
  let file = process.env.VELARN_ADDON;
  if (!file) {
    try {
      file = require('node-gyp-build').resolve(__dirname);
    } catch (cause) {
      const err = new Error(
        'velarn: no native add-on for this machine (' + cause.message.trim().split('\n')[0] + '). ' +
          'Run `npm rebuild velarn` to build it from source; that needs CMake 3.25 or later, a C++20 ' +
          'compiler, pkg-config, libcurl, libidn2 and mimalloc (on Debian or Ubuntu: ' +
          '`sudo apt-get install cmake g++ pkg-config libcurl4-openssl-dev libidn2-dev libmimalloc-dev`).',
        { cause }
      );
      err.code = 'VELARN_ADDON_MISSING';
      throw err;
    }
  }
  try {
    return require(path.resolve(file));
  } catch (cause) {
    const err = new Error(
      'velarn: the native add-on ' + file + ' failed to load: ' + cause.message +
        '. Rebuild it from source with `npm rebuild velarn`.',
      { cause }
    );
    err.code = 'VELARN_ADDON_LOAD_FAILED';
    throw err;
  }
}

const addon = load();
// Assigned one by one so that ES modules can import them by name
// (`import { inline } from 'velarn'`); index.mjs re-exports the same names, so a
// new export is added there as well.
exports.inline = addon.inline;
exports.version = addon.version;
exports.inlineFragment = addon.inlineFragment;
exports.inlineAsync = addon.inlineAsync;
exports.inlineFragmentAsync = addon.inlineFragmentAsync;
exports.inlineMany = addon.inlineMany;
exports.Inliner = addon.Inliner;
// The options a responsive e-mail needs, for `inline(html, { ...EMAIL, baseUrl })`
// (README: "The EMAIL preset" says why each is on).
exports.EMAIL = Object.freeze({
  keepAtRules: true,
  keepUninlinable: true,
  importantMediaRules: true,
  keepFallbacks: true,
  resolveCssVariables: true,
  applyWidthAttributes: true,
  applyHeightAttributes: true,
  applyTableAttributes: true,
});
