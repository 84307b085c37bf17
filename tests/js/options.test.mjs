import { test } from 'node:test';
import assert from 'node:assert/strict';
import { velarn, assertAccepted, assertFails } from './helpers.mjs';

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
