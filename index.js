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

// The options of `inline` and `inlineFragment` are read here, where the runtime's
// inline caches make a property read cheap, rather than by the add-on, which must
// make a property name for each field it looks up. Each field is read once, in the
// add-on's order (addon.optionFields); reading stops after the first value that the
// add-on must look into (an object) or would reject, and the add-on reads the rest
// itself. Getters therefore run, and errors are reported, as if the add-on read every
// field.
const absent = (x) => x === undefined;
const flag = (x) => x === undefined || typeof x === 'boolean';
const text = (x) => x === undefined || typeof x === 'string';
const number = (x) => x === undefined || typeof x === 'number';
const byteCount = (x) => x === undefined || (Number.isSafeInteger(x) && x >= 0);
const callback = (x) => x === undefined || typeof x === 'function';
const OPTION_FIELDS = [
  ['inlineStyleTags', flag],
  ['keepStyleTags', flag],
  ['keepLinkTags', flag],
  ['keepAtRules', flag],
  ['keepUninlinable', flag],
  ['importantMediaRules', flag],
  ['minifyCss', flag],
  ['baseUrl', text],
  ['loadRemoteStylesheets', flag],
  ['cache', absent],
  ['extraCss', text],
  ['preallocateNodeCapacity', number],
  ['maxStylesheetBytes', byteCount],
  ['maxOutputBytes', byteCount],
  ['applyWidthAttributes', flag],
  ['applyHeightAttributes', flag],
  ['applyTableAttributes', flag],
  ['stylesheetErrors', text],
  ['fetchTimeoutSeconds', number],
  ['codeBlocks', absent],
  ['onWarning', callback],
  ['signal', absent],
  ['resolveCssVariables', flag],
  ['keepFallbacks', flag],
];
// Should the lists ever differ, the add-on reads every field itself.
const readsOptions =
  Array.isArray(addon.optionFields) &&
  addon.optionFields.length === OPTION_FIELDS.length &&
  OPTION_FIELDS.every(([name], i) => addon.optionFields[i] === name);

// The values of the leading fields of `options`, read in order, and which of them
// are not undefined (bit i for field i): what the add-on takes after the options.
function readLeadingFields(options) {
  const values = [];
  let present = 0;
  for (let i = 0; i < OPTION_FIELDS.length; i++) {
    const value = options[OPTION_FIELDS[i][0]];
    values.push(value);
    if (value !== undefined) present |= 1 << i;
    if (!OPTION_FIELDS[i][1](value)) break;
  }
  return { values, present };
}

function inline(html, options) {
  if (!readsOptions || typeof html !== 'string' || options === null || typeof options !== 'object') {
    return addon.inline(html, options);
  }
  const { values, present } = readLeadingFields(options);
  return addon.inline(html, options, values.length, present >>> 0, ...values);
}

function inlineFragment(html, css, options) {
  if (!readsOptions || typeof html !== 'string' || typeof css !== 'string' || options === null ||
      typeof options !== 'object') {
    return addon.inlineFragment(html, css, options);
  }
  const { values, present } = readLeadingFields(options);
  return addon.inlineFragment(html, css, options, values.length, present >>> 0, ...values);
}

// Assigned one by one so that ES modules can import them by name
// (`import { inline } from 'velarn'`); index.mjs re-exports the same names, so a
// new export is added there as well.
exports.inline = inline;
exports.version = addon.version;
exports.inlineFragment = inlineFragment;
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
