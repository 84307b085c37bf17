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

// The values of the leading fields of `options`, read in order up to the first one
// the add-on must see to. One property read per field, written out so that each has
// an inline cache of its own (a loop over the names shares one among them all and is
// several times slower).
function readFields(o) {
  const v = [];
  flag((v[0] = o.inlineStyleTags)) &&
    flag((v[1] = o.keepStyleTags)) &&
    flag((v[2] = o.keepLinkTags)) &&
    flag((v[3] = o.keepAtRules)) &&
    flag((v[4] = o.keepUninlinable)) &&
    flag((v[5] = o.importantMediaRules)) &&
    flag((v[6] = o.minifyCss)) &&
    text((v[7] = o.baseUrl)) &&
    flag((v[8] = o.loadRemoteStylesheets)) &&
    absent((v[9] = o.cache)) &&
    text((v[10] = o.extraCss)) &&
    number((v[11] = o.preallocateNodeCapacity)) &&
    byteCount((v[12] = o.maxStylesheetBytes)) &&
    byteCount((v[13] = o.maxOutputBytes)) &&
    flag((v[14] = o.applyWidthAttributes)) &&
    flag((v[15] = o.applyHeightAttributes)) &&
    flag((v[16] = o.applyTableAttributes)) &&
    text((v[17] = o.stylesheetErrors)) &&
    number((v[18] = o.fetchTimeoutSeconds)) &&
    absent((v[19] = o.codeBlocks)) &&
    callback((v[20] = o.onWarning)) &&
    absent((v[21] = o.signal)) &&
    flag((v[22] = o.resolveCssVariables)) &&
    flag((v[23] = o.keepFallbacks));
  return v;
}

// Bit i set where field i is not undefined.
function presentFields(values) {
  let present = 0;
  for (let i = 0; i < values.length; i++) if (values[i] !== undefined) present |= 1 << i;
  return present >>> 0;
}

// The fields readFields reads, in its order, must be the add-on's (addon.optionFields);
// should they ever differ, the add-on reads every field itself.
const readsOptions = (() => {
  const names = [];
  readFields(new Proxy({}, { get: (_target, key) => void names.push(key) }));
  const expected = addon.optionFields;
  return Array.isArray(expected) && names.length === expected.length && names.every((name, i) => name === expected[i]);
})();

function inline(html, options) {
  if (!readsOptions || typeof html !== 'string' || options === null || typeof options !== 'object') {
    return addon.inline(html, options);
  }
  const values = readFields(options);
  return addon.inline(html, options, values.length, presentFields(values), ...values);
}

function inlineFragment(html, css, options) {
  if (!readsOptions || typeof html !== 'string' || typeof css !== 'string' || options === null ||
      typeof options !== 'object') {
    return addon.inlineFragment(html, css, options);
  }
  const values = readFields(options);
  return addon.inlineFragment(html, css, options, values.length, presentFields(values), ...values);
}

// The promise forms: a getter that throws rejects the promise, as in the add-on.
function inlineAsync(html, options) {
  if (!readsOptions || typeof html !== 'string' || options === null || typeof options !== 'object') {
    return addon.inlineAsync(html, options);
  }
  let values;
  try {
    values = readFields(options);
  } catch (err) {
    return Promise.reject(err);
  }
  return addon.inlineAsync(html, options, values.length, presentFields(values), ...values);
}

function inlineFragmentAsync(html, css, options) {
  if (!readsOptions || typeof html !== 'string' || typeof css !== 'string' || options === null ||
      typeof options !== 'object') {
    return addon.inlineFragmentAsync(html, css, options);
  }
  let values;
  try {
    values = readFields(options);
  } catch (err) {
    return Promise.reject(err);
  }
  return addon.inlineFragmentAsync(html, css, options, values.length, presentFields(values), ...values);
}

// Assigned one by one so that ES modules can import them by name
// (`import { inline } from 'velarn'`); index.mjs re-exports the same names, so a
// new export is added there as well.
exports.inline = inline;
exports.version = addon.version;
exports.inlineFragment = inlineFragment;
exports.inlineAsync = inlineAsync;
exports.inlineFragmentAsync = inlineFragmentAsync;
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
