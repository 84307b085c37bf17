import { test } from 'node:test';
import assert from 'node:assert/strict';
import { velarn, assertAccepted, assertFails } from './helpers.mjs';

const html = '<p>x</p>';
const SIZE_ZERO = ['GenericFailure', 'Cache size must be an integer greater than zero'];
const MISSING_SIZE = ['InvalidArg', 'Missing field `size` on Options.cache'];

test('a cache without size is InvalidArg "Missing field `size`"', () => {
  for (const cache of [{}, { size: undefined }, { other: 1 }, 5, 'cache', true, [], () => {}]) {
    assertFails(() => velarn.inline(html, { cache }), ...MISSING_SIZE);
    assertFails(() => velarn.inlineFragment(html, '', { cache }), ...MISSING_SIZE);
  }
});

test('a cache of null is ObjectExpected, like null for every other option', () => {
  assertFails(() => velarn.inline(html, { cache: null }), 'ObjectExpected', 'Expected an object, got Null on Options.cache');
  assertFails(() => velarn.inlineFragment(html, '', { cache: null }), 'ObjectExpected', 'Expected an object, got Null on Options.cache');
});

test('a size that is not a number is NumberExpected on StylesheetCache.size on Options.cache', () => {
  for (const [size, type] of [
    ['1', 'String'],
    [null, 'Null'],
    [{}, 'Object'],
    [1n, 'Unknown'],
  ]) {
    assertFails(
      () => velarn.inline(html, { cache: { size } }),
      'NumberExpected',
      `Expected an unsigned 32-bit integer, got ${type} on StylesheetCache.size on Options.cache`,
    );
  }
});

test('a size that converts to 0 is refused', () => {
  // Numbers are converted like ToUint32 (modulo 2^32, fraction dropped).
  for (const size of [0, -0, 0.5, NaN, Infinity, 2 ** 32, -(2 ** 32)]) {
    assertFails(() => velarn.inline(html, { cache: { size } }), ...SIZE_ZERO);
    assertFails(() => velarn.inlineFragment(html, '', { cache: { size } }), ...SIZE_ZERO);
  }
});

test('a size of 1 or more is accepted, however large', () => {
  for (const size of [1, 2, 1.9, 1000, 2 ** 32 - 1, -1]) {
    assertAccepted(() => velarn.inline(html, { cache: { size } }));
  }
  assertAccepted(() => velarn.inline(html, { cache: undefined }));
  class StylesheetCache {
    get size() {
      return 3;
    }
  }
  assertAccepted(() => velarn.inline(html, { cache: new StylesheetCache() }));
});

test('a missing size is found while reading, before a bad baseUrl; a zero size after it', () => {
  assertFails(() => velarn.inline(html, { baseUrl: 'foo', cache: {} }), ...MISSING_SIZE);
  assertFails(
    () => velarn.inline(html, { baseUrl: 'foo', cache: { size: 0 } }),
    'InvalidArg',
    'relative URL without a base: foo',
  );
  // extraCss comes after cache in reading order.
  assertFails(() => velarn.inline(html, { cache: { size: 0 }, extraCss: 1 }), 'StringExpected', 'Expected a string, got Number 1 on Options.extraCss');
});
