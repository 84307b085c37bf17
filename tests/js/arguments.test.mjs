import { test } from 'node:test';
import assert from 'node:assert/strict';
import { velarn, assertAccepted, assertFails } from './helpers.mjs';

test('exports inline, version, inlineFragment, the promise forms, inlineMany, Inliner and EMAIL, in that order', () => {
  assert.deepEqual(Object.keys(velarn), ['inline', 'version', 'inlineFragment', 'inlineAsync', 'inlineFragmentAsync', 'inlineMany', 'Inliner', 'EMAIL']);
  for (const name of Object.keys(velarn)) {
    assert.equal(typeof velarn[name], name === 'EMAIL' ? 'object' : 'function', name);
  }
});

// Every non-string html argument, and what the message says about it.
const nonStrings = [
  [undefined, 'Undefined'],
  [null, 'Null'],
  [true, 'Boolean true'],
  [false, 'Boolean false'],
  [42, 'Number 42'],
  [-0.5, 'Number -0.5'],
  [NaN, 'Number NaN'],
  [-Infinity, 'Number -Infinity'],
  [1e21, 'Number 1e+21'],
  [Symbol('s'), 'Symbol'],
  [{ toString: () => '<p>x</p>' }, 'Object'],
  [['<p>'], 'Object'],
  [() => '<p>', 'Function'],
  [10n, 'Unknown'],
];

test('inline: a non-string html is StringExpected', () => {
  assertFails(() => velarn.inline(), 'StringExpected', 'Expected a string, got Undefined');
  for (const [value, described] of nonStrings) {
    assertFails(() => velarn.inline(value), 'StringExpected', `Expected a string, got ${described}`);
  }
});

test('inlineFragment: html then css must be strings, html checked first', () => {
  assertFails(() => velarn.inlineFragment(), 'StringExpected', 'Expected a string, got Undefined');
  assertFails(() => velarn.inlineFragment('<p>x</p>'), 'StringExpected', 'Expected a string, got Undefined');
  assertFails(() => velarn.inlineFragment(1, 2), 'StringExpected', 'Expected a string, got Number 1');
  for (const [value, described] of nonStrings) {
    assertFails(() => velarn.inlineFragment('<p>x</p>', value), 'StringExpected', `Expected a string, got ${described}`);
  }
});

test('string arguments are checked before the options are read', () => {
  let read = false;
  const options = {
    get inlineStyleTags() {
      read = true;
      return undefined;
    },
  };
  assertFails(() => velarn.inline(1, options), 'StringExpected', 'Expected a string, got Number 1');
  assertFails(() => velarn.inlineFragment('<p>', 1, options), 'StringExpected', 'Expected a string, got Number 1');
  assert.equal(read, false);
});

test('arguments past the last one are ignored', () => {
  const bad = { keepStyleTags: 'yes' };
  assertAccepted(() => velarn.inline('<p>x</p>', undefined, bad));
  assertAccepted(() => velarn.inlineFragment('<p>x</p>', 'p{color:red}', undefined, bad));
  assertAccepted(() => velarn.inlineFragment('<p>x</p>', 'p{color:red}', {}, bad, bad));
});

test('any string is accepted, including empty text and lone surrogates', () => {
  for (const html of ['', '\uD800', 'x\uDC00y', '\u0000', '😀'.repeat(1000)]) {
    assertAccepted(() => velarn.inline(html));
    assertAccepted(() => velarn.inlineFragment(html, html));
  }
});

test('errors are plain Error objects with an own `code`', () => {
  try {
    velarn.inline();
    assert.fail('did not throw');
  } catch (err) {
    assert.equal(Object.getPrototypeOf(err), Error.prototype);
    assert.ok(Object.hasOwn(err, 'code'));
  }
});
