// Text crosses the JavaScript boundary unchanged in both directions, whichever way
// the add-on builds the result string (ASCII, one byte per character, UTF-16, or
// UTF-8 for very large outputs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { velarn } from './helpers.mjs';

const wrap = (text) => `<html><head></head><body><p>${text}</p></body></html>`;

test('every kind of text comes back as it went in', () => {
  const cases = [
    ['ASCII', 'plain text, 0123456789 ~'],
    ['Latin-1', 'café déjà vu ÿ ×'],
    ['BMP', 'it’s “quoted” — ok 漢字'],
    ['astral', 'emoji 😀 and 𝄞 clef'],
    ['replacement character', 'a \uFFFD b'],
    ['mixed at block edges', 'abcdefg\u00e9abcdefgh\u20ac1234567\u{1F600}'],
    ['long ASCII run then non-ASCII', 'x'.repeat(100003) + 'é'],
    ['above the transcoding limit', 'é'.repeat(9 << 20)],
  ];
  for (const [name, text] of cases) {
    assert.equal(velarn.inline(wrap(text)), wrap(text), name);
  }
});

test('a lone surrogate in the input arrives as U+FFFD', () => {
  assert.equal(velarn.inline(wrap('a\uD800b')), wrap('a\uFFFDb'));
  assert.equal(velarn.inlineFragment('<p>\uDC00</p>', ''), '<p>\uFFFD</p>');
});
