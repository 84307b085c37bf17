import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { velarn, root, assertAccepted, assertFails } from './helpers.mjs';

const require = createRequire(import.meta.url);
// The add-on as index.js loads it.
const addon = require(
  process.env.VELARN_ADDON
    ? resolve(process.env.VELARN_ADDON)
    : require(require.resolve('node-gyp-build', { paths: [root] })).resolve(root),
);

// A fresh copy of index.js that loads `stand-in` (kept in globalThis for the
// module that stands for the add-on) instead of the add-on.
function loadWithAddon(standIn) {
  const dir = mkdtempSync(join(tmpdir(), 'velarn-addon-'));
  try {
    const file = join(dir, 'addon.js');
    globalThis.velarnStandIn = standIn;
    writeFileSync(file, 'module.exports = globalThis.velarnStandIn;\n');
    const saved = process.env.VELARN_ADDON;
    process.env.VELARN_ADDON = file;
    const indexPath = join(root, 'index.js');
    delete require.cache[indexPath];
    try {
      return require(indexPath);
    } finally {
      delete require.cache[indexPath];
      if (saved === undefined) delete process.env.VELARN_ADDON;
      else process.env.VELARN_ADDON = saved;
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
    delete globalThis.velarnStandIn;
  }
}

const html = '<p>x</p>';
const FIELDS = [
  'inlineStyleTags',
  'keepStyleTags',
  'keepLinkTags',
  'keepAtRules',
  'keepUninlinable',
  'importantMediaRules',
  'minifyCss',
  'baseUrl',
  'loadRemoteStylesheets',
  'cache',
  'extraCss',
  'preallocateNodeCapacity',
  'maxStylesheetBytes',
  'maxOutputBytes',
  'applyWidthAttributes',
  'applyHeightAttributes',
  'applyTableAttributes',
  'stylesheetErrors',
  'fetchTimeoutSeconds',
  'codeBlocks',
  'onWarning',
  'signal',
  'resolveCssVariables',
  'keepFallbacks',
];
const FLAGS = [
  'inlineStyleTags',
  'keepStyleTags',
  'keepLinkTags',
  'keepAtRules',
  'keepUninlinable',
  'importantMediaRules',
  'minifyCss',
  'loadRemoteStylesheets',
  'applyWidthAttributes',
  'applyHeightAttributes',
  'applyTableAttributes',
  'resolveCssVariables',
  'keepFallbacks',
];

// Both entry points, so that every option test covers both.
const calls = {
  inline: (options) => velarn.inline(html, options),
  inlineFragment: (options) => velarn.inlineFragment(html, 'p{color:red}', options),
};

test('no options, undefined, null, {} and non-objects all mean the defaults', () => {
  for (const call of Object.values(calls)) {
    for (const options of [undefined, null, {}, 42, 'keepStyleTags', true, Symbol('x'), () => {}, []]) {
      assertAccepted(() => call(options));
    }
  }
  assertAccepted(() => velarn.inline(html));
});

test('every field set to undefined is absent', () => {
  const options = Object.fromEntries(FIELDS.map((f) => [f, undefined]));
  for (const call of Object.values(calls)) assertAccepted(() => call(options));
});

test('valid values for every field are accepted', () => {
  const options = {
    inlineStyleTags: false,
    keepStyleTags: true,
    keepLinkTags: true,
    keepAtRules: true,
    keepUninlinable: true,
    importantMediaRules: true,
    minifyCss: true,
    loadRemoteStylesheets: false,
    cache: { size: 4 },
    extraCss: 'p { margin: 0 }',
    preallocateNodeCapacity: 128,
    maxStylesheetBytes: 1024,
    maxOutputBytes: 1 << 20,
  };
  for (const call of Object.values(calls)) assertAccepted(() => call(options));
});

test('a flag that is not a boolean is BooleanExpected, naming the field', () => {
  const values = [
    [null, 'Null'],
    ['true', 'String'],
    [1, 'Number 1'],
    [{}, 'Object'],
  ];
  for (const call of Object.values(calls)) {
    for (const field of FLAGS) {
      for (const [value, described] of values) {
        assertFails(
          () => call({ [field]: value }),
          'BooleanExpected',
          `Expected a boolean, got ${described} on Options.${field}`,
        );
      }
    }
  }
});

test('a text field that is not a string is StringExpected, naming the field', () => {
  for (const call of Object.values(calls)) {
    for (const field of ['baseUrl', 'extraCss']) {
      assertFails(() => call({ [field]: null }), 'StringExpected', `Expected a string, got Null on Options.${field}`);
      assertFails(() => call({ [field]: 7 }), 'StringExpected', `Expected a string, got Number 7 on Options.${field}`);
      assertFails(() => call({ [field]: ['a'] }), 'StringExpected', `Expected a string, got Object on Options.${field}`);
    }
  }
});

test('preallocateNodeCapacity must be a number', () => {
  const suffix = ' on Options.preallocateNodeCapacity';
  for (const call of Object.values(calls)) {
    for (const [value, type] of [
      [null, 'Null'],
      ['32', 'String'],
      [32n, 'Unknown'],
      [true, 'Boolean'],
    ]) {
      assertFails(
        () => call({ preallocateNodeCapacity: value }),
        'NumberExpected',
        `Expected an unsigned 32-bit integer, got ${type}${suffix}`,
      );
    }
  }
});

test('any number is a valid preallocateNodeCapacity, however large', () => {
  // Converted modulo 2^32 like ToUint32: the document treats the count as a hint.
  for (const value of [0, 1, 31.9, 2 ** 32 - 1, 2 ** 32, -1, 1e300, NaN, Infinity, -Infinity]) {
    for (const call of Object.values(calls)) assertAccepted(() => call({ preallocateNodeCapacity: value }));
  }
});

test('fields are read in a fixed order, each one once, through the prototype chain too', () => {
  const read = [];
  const options = new Proxy(
    {},
    {
      get(_target, key) {
        read.push(key);
        return undefined;
      },
    },
  );
  for (const call of Object.values(calls)) {
    read.length = 0;
    assertAccepted(() => call(options));
    assert.deepEqual(read, FIELDS);
  }
  const inherited = Object.create({ keepLinkTags: 'no' });
  assertFails(() => velarn.inline(html, inherited), 'BooleanExpected', 'Expected a boolean, got String on Options.keepLinkTags');
});

test('the first malformed field in reading order is the one reported, and reading stops there', () => {
  const read = [];
  const options = new Proxy(
    { preallocateNodeCapacity: 'x', minifyCss: 'x', keepStyleTags: 'x' },
    {
      get(target, key) {
        read.push(key);
        return target[key];
      },
    },
  );
  assertFails(() => velarn.inline(html, options), 'BooleanExpected', 'Expected a boolean, got String on Options.keepStyleTags');
  assert.deepEqual(read, ['inlineStyleTags', 'keepStyleTags']);
  assertFails(
    () => velarn.inline(html, { extraCss: 1, preallocateNodeCapacity: 'x' }),
    'StringExpected',
    'Expected a string, got Number 1 on Options.extraCss',
  );
});

test('an exception thrown while reading the options reaches the caller unchanged', () => {
  const boom = new RangeError('boom');
  const notAnError = { reason: 'plain object' };
  for (const call of Object.values(calls)) {
    for (const field of FIELDS) {
      const options = {
        get [field]() {
          throw boom;
        },
      };
      assert.throws(() => call(options), (err) => err === boom, field);
    }
    const cache = {
      get size() {
        throw notAnError;
      },
    };
    assert.throws(() => call({ cache }), (err) => err === notAnError);
    const proxy = new Proxy(
      {},
      {
        get() {
          throw 'a string';
        },
      },
    );
    assert.throws(() => call(proxy), (err) => err === 'a string');
  }
});

test('after a thrown getter the module keeps working', () => {
  const options = {
    get minifyCss() {
      throw new Error('once');
    },
  };
  assert.throws(() => velarn.inline(html, options), { message: 'once' });
  assertFails(() => velarn.inline(html, { minifyCss: 1 }), 'BooleanExpected', 'Expected a boolean, got Number 1 on Options.minifyCss');
  assertAccepted(() => velarn.inline(html, { minifyCss: true }));
});

// index.js reads the leading fields itself and hands them to the add-on after the
// options; a stand-in add-on shows what it hands over.
test('index.js hands the add-on the fields it read, up to the first one the add-on must see to', () => {
  assert.deepEqual(addon.optionFields, FIELDS);
  const calls = [];
  const index = loadWithAddon({
    optionFields: FIELDS,
    inline: (...args) => calls.push(args),
    inlineFragment: (...args) => calls.push(args),
    inlineAsync: (...args) => calls.push(args),
    inlineFragmentAsync: (...args) => calls.push(args),
  });
  const onWarning = () => {};
  const cases = [
    // options, how many fields are handed over, which are present
    [{}, FIELDS.length, 0],
    [{ keepStyleTags: true, baseUrl: 'https://x/', maxOutputBytes: 10, onWarning }, FIELDS.length, 2 | 128 | 8192 | (1 << 20)],
    [{ keepStyleTags: 'yes', minifyCss: true }, 2, 2],
    [{ cache: { size: 1 }, extraCss: 'p{}' }, 10, 512],
    [{ maxStylesheetBytes: 1.5 }, 13, 4096],
    [{ maxStylesheetBytes: -1 }, 13, 4096],
    [{ preallocateNodeCapacity: -1 }, FIELDS.length, 2048],
    [{ codeBlocks: ['handlebars'] }, 20, 1 << 19],
    [{ signal: null }, 22, 1 << 21],
    [{ onWarning: 'no' }, 21, 1 << 20],
  ];
  for (const [options, count, present] of cases) {
    calls.length = 0;
    index.inline('<p>', options);
    index.inlineFragment('<p>', 'p{}', options);
    index.inlineAsync('<p>', options);
    index.inlineFragmentAsync('<p>', 'p{}', options);
    const values = FIELDS.slice(0, count).map((field) => options[field]);
    const document = ['<p>', options, count, present, ...values];
    const fragment = ['<p>', 'p{}', options, count, present, ...values];
    assert.deepEqual(calls, [document, fragment, document, fragment]);
  }
  // Anything but an object, and arguments that are not strings, go to the add-on as
  // they are (it reports them).
  calls.length = 0;
  const fn = () => {};
  for (const options of [undefined, null, 42, fn]) index.inline('<p>', options);
  index.inline(1, {});
  index.inlineFragment('<p>', 1, {});
  assert.deepEqual(calls, [['<p>', undefined], ['<p>', null], ['<p>', 42], ['<p>', fn], [1, {}], ['<p>', 1, {}]]);
  // An add-on that lists other fields reads every field itself.
  calls.length = 0;
  loadWithAddon({ optionFields: ['inlineStyleTags'], inline: (...args) => calls.push(args) }).inline('<p>', {});
  assert.deepEqual(calls, [['<p>', {}]]);
});
