// maxOutputBytes: a call whose output (or the inlined styles collected for it) would
// pass the limit fails with GenericFailure instead of building it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { velarn, assertAccepted, assertFails } from './helpers.mjs';

const outputText = (bytes) => `Output larger than maxOutputBytes (${bytes} bytes)`;
const stylesText = (bytes) => `Inlined styles larger than maxOutputBytes (${bytes} bytes)`;

// Unclosed formatting elements are reopened in every later block: n <b> tags and n
// blocks give n * n elements.
function reopened(n) {
  let body = '<div>';
  for (let i = 0; i < n; i++) body += `<b id=${i}>`;
  body += '</div>';
  for (let i = 0; i < n; i++) body += '<div>x</div>';
  return body;
}

// One universal rule with n declarations over n elements.
function multiplied(n) {
  let css = '*{';
  for (let i = 0; i < n; i++) css += `p${i}:1;`;
  return `<style>${css}}</style>${'<i></i>'.repeat(n)}`;
}

test('an output of exactly maxOutputBytes passes, one byte more fails', () => {
  for (const [html, call] of [
    ['<style>p{color:red}</style><p>x</p>', (h, o) => velarn.inline(h, o)],
    ['<p>x</p><i>y</i>', (h, o) => velarn.inlineFragment(h, 'p{color:red}', o)],
    [reopened(20), (h, o) => velarn.inline(h, o)],
  ]) {
    const bytes = Buffer.byteLength(call(html));
    assert.equal(call(html, { maxOutputBytes: bytes }), call(html));
    assertFails(() => call(html, { maxOutputBytes: bytes - 1 }), 'GenericFailure', outputText(bytes - 1));
  }
  assertFails(() => velarn.inline('<p>x</p>', { maxOutputBytes: 0 }), 'GenericFailure', outputText(0));
});

test('outputs that grow faster than the input fail cleanly at the limit', () => {
  // 300 * 300 reopened elements: about 3.5 MB of output from 4 KB of input.
  assertFails(() => velarn.inline(reopened(300), { maxOutputBytes: 1 << 20 }), 'GenericFailure', outputText(1 << 20));
  // 20000 * 20000 would be 4 * 10^8 elements: the parser stops once the markup it
  // reopens passes the limit, before the tree grows any further.
  assertFails(() => velarn.inline(reopened(20000), { maxOutputBytes: 1 << 20 }), 'GenericFailure', outputText(1 << 20));
  // 600 declarations on each of 600 elements: the styles alone pass the limit, so
  // the call fails before writing anything.
  assertFails(() => velarn.inline(multiplied(600), { maxOutputBytes: 1 << 20 }), 'GenericFailure', stylesText(1 << 20));
  // Below the limit the same shapes are inlined as usual.
  assert.ok(velarn.inline(multiplied(60), { maxOutputBytes: 1 << 20 }).includes('p59: 1'));
});

test('the promise calls honour the limit too', async () => {
  if (typeof velarn.inlineAsync !== 'function') return;
  await assert.rejects(velarn.inlineAsync(reopened(300), { maxOutputBytes: 1 << 20 }), (err) => {
    assert.deepEqual({ code: err.code, message: err.message }, { code: 'GenericFailure', message: outputText(1 << 20) });
    return true;
  });
});

test('maxOutputBytes is a whole number of bytes', () => {
  const suffix = ' on Options.maxOutputBytes';
  for (const [value, type] of [
    [null, 'Null'],
    ['1024', 'String'],
    [true, 'Boolean'],
  ]) {
    assertFails(() => velarn.inline('<p>x</p>', { maxOutputBytes: value }), 'NumberExpected', `Expected a number, got ${type}${suffix}`);
  }
  for (const [value, described] of [
    [-1, 'Number -1'],
    [1.5, 'Number 1.5'],
    [NaN, 'Number NaN'],
    [2 ** 53, 'Number 9007199254740992'],
  ]) {
    assertFails(
      () => velarn.inline('<p>x</p>', { maxOutputBytes: value }),
      'InvalidArg',
      `Expected a whole number of bytes from 0 to 2^53 - 1, got ${described}${suffix}`,
    );
  }
  for (const value of [2 ** 32, 2 ** 53 - 1]) assertAccepted(() => velarn.inline('<p>x</p>', { maxOutputBytes: value }));
});
