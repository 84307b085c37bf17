// How collected declarations are written into style attributes: cascade order,
// importance, and values that mean what they meant in the stylesheet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { velarn } from './helpers.mjs';

const doc = (head, body = '<p>x</p>') => `<html><head>${head}</head><body>${body}</body></html>`;
const styleOf = (html) => {
  const m = /<p[^>]* style="([^"]*)"/.exec(html);
  assert.ok(m, html);
  return m[1];
};

test('the written declarations cascade as they did in the sheet', () => {
  for (const [css, body, expected] of [
    ['p{margin-top:1px} p{margin:2px} p{margin-top:3px}', '<p>x</p>', 'margin: 2px;margin-top: 3px'],
    ['.a{margin-top:1px} p{margin:2px}', '<p class="a">x</p>', 'margin: 2px;margin-top: 1px'],
    ['.a{padding-top:5px !important}', '<p class="a" style="padding: 10px">x</p>', 'padding-top: 5px !important;padding: 10px'],
    ['p{color:red !important}', '<p style="color: blue">x</p>', 'color: red !important'],
    ['p{color:red !important}', '<p style="color: blue !important">x</p>', 'color: blue !important'],
    ['p{color:red !IMPORTANT} p{color:blue}', '<p>x</p>', 'color: red !IMPORTANT'],
    ['p{color:red ! /* why */ important} p{color:blue}', '<p>x</p>', 'color: red ! /* why */ important'],
    ['p{color:red}', '<p style="color: blue ! Important">x</p>', 'color: blue ! Important'],
  ]) {
    assert.equal(styleOf(velarn.inline(doc(`<style>${css}</style>`, body))), expected, css);
  }
});

test('values are rewritten token by token: nothing leaves a string', () => {
  for (const [css, expected] of [
    [`p{font-family:'a";background-image:url(http://127.0.0.1:9/track);"'}`,
      "font-family: 'a\\22 ;background-image:url(http://127.0.0.1:9/track);\\22 '"],
    ['p{font-family:"it\'s", serif}', "font-family: 'it\\'s', serif"],
    ['p{font-family:"Open Sans"}', "font-family: 'Open Sans'"],
    ['p{content:"a\\"b"}', "content: 'a\\22 b'"],
    ['p{x\\;color\\:red:1}', 'x\\;color\\:red: 1'],
    ['p{background:url(a.png?x=1&amp;y=2)}', 'background: url(a.png?x=1&amp;amp;y=2)'],
    ['p{content:"<b>"}', "content: '<b>'"],
  ]) {
    const out = velarn.inline(doc(`<style>${css}</style>`));
    assert.equal(styleOf(out), expected, css);
  }
});

test('NUL and other input CSS never reaches an attribute raw', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velarn-values-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const sheet = path.join(dir, 'a.css');
  fs.writeFileSync(sheet, 'p{content:"a\0b";margin:\r\n0}');
  const expected = "content: 'a\uFFFDb';margin: 0";
  for (const [html, options, fragmentCss] of [
    [doc(`<link rel="stylesheet" href="${sheet}">`), {}],
    [doc(''), { extraCss: 'p{content:"a\0b";margin:\r\n0}' }],
    [doc('<style>p{content:"a\0b";margin:\r\n0}</style>'), {}],
    ['<p>x</p>', {}, 'p{content:"a\0b";margin:\r\n0}'],
  ]) {
    const out = fragmentCss === undefined ? velarn.inline(html, options) : velarn.inlineFragment(html, fragmentCss, options);
    assert.ok(!out.includes('\0'), out);
    assert.equal(styleOf(out), expected, html);
  }
});
