// Text crosses the JavaScript boundary unchanged in both directions, whichever way
// the add-on builds the result string (ASCII, one byte per character, UTF-16, or
// UTF-8 for very large outputs; large outputs as strings whose characters stay in
// the add-on's memory where the runtime has them).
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

test('small outputs with characters beyond ASCII at every offset come back as they went in', () => {
  // Each character on either side of the Latin-1 and two-byte limits, at each offset of
  // the 8-, 16- and 32-byte blocks the conversions take ASCII in, once alone and once
  // with a Latin-1 character earlier in the text.
  const chars = ['\u0080', '\u00a9', '\u00ff', '\u0100', '\u2014', '\uffff', '\u{1F600}'];
  for (const c of chars) {
    for (let at = 0; at < 70; at++) {
      for (const before of ['', '\u00e9']) {
        const text = before + 'x'.repeat(at) + c + 'y'.repeat(at % 7);
        assert.equal(velarn.inline(wrap(text)), wrap(text), `U+${c.codePointAt(0).toString(16)} at ${at}, ${before}`);
      }
    }
  }
});

test('a lone surrogate in the input arrives as U+FFFD', () => {
  assert.equal(velarn.inline(wrap('a\uD800b')), wrap('a\uFFFDb'));
  assert.equal(velarn.inlineFragment('<p>\uDC00</p>', ''), '<p>\uFFFD</p>');
});

test('large outputs come back whole, from every entry point, and stay intact', async () => {
  const mb = 1 << 20;
  const cases = [
    ['ASCII', 'a'.repeat(mb + 7)],
    ['Latin-1 throughout', 'caf\u00e9 \u00ff\u00d7\u0080 '.repeat(mb / 8)],
    ['Latin-1 at the very end', 'b'.repeat(mb) + '\u00e9'],
    ['Latin-1 then one character beyond it', '\u00e9'.repeat(mb) + '\u2019'],
    ['BMP', 'it\u2019s \u201cquoted\u201d \u6f22\u5b57 '.repeat(mb / 16)],
    ['astral', 'x\u{1F600}\u{1D11E}'.repeat(mb / 4)],
  ];
  const made = [];
  for (const [name, text] of cases) {
    const html = wrap(text);
    const results = [
      velarn.inline(html),
      await velarn.inlineAsync(html),
      ...(await velarn.inlineMany([html, html])),
      velarn.inlineFragment(`<p>${text}</p>`, ''),
    ];
    for (const [i, r] of results.entries()) {
      assert.equal(r.length, (i === 4 ? `<p>${text}</p>` : html).length, `${name} #${i}`);
      assert.ok(r === (i === 4 ? `<p>${text}</p>` : html), `${name} #${i}`);
    }
    made.push([name, html, results[0]]);
  }
  // Still the same after other large strings came and went.
  for (let i = 0; i < 4; i++) velarn.inline(wrap('z'.repeat(2 * mb)));
  for (const [name, html, result] of made) assert.ok(result === html, `${name} again`);
});
