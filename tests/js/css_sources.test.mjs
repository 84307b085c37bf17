// Where the CSS of a call comes from and how each source is read: every style
// element, linked stylesheet, extraCss and fragment CSS is a stylesheet of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { velarn } from './helpers.mjs';

const doc = (head, body = '<p>x</p>') => `<html><head>${head}</head><body>${body}</body></html>`;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velarn-sources-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('nothing left open in one source reaches the next', (t) => {
  const dir = tempDir(t);
  const secret = path.join(dir, 'secret.txt');
  fs.writeFileSync(secret, 'root:x:0:0:root:/root:/bin/bash\n');
  const sheet = path.join(dir, 'b.css');
  fs.writeFileSync(sheet, 'b { color: blue }');
  const link = (href) => `<link rel="stylesheet" href="${href}">`;
  for (const [html, options, expected] of [
    // An unclosed block, string, comment, function or at-rule ends with its source.
    [doc(`<style>p{x:</style>${link(secret)}`), {}, doc('', '<p style="x: ">x</p>')],
    [doc(`<style>p{color:red} /*</style>${link(sheet)}`, '<p>x</p><b>y</b>'), {}, doc('', '<p style="color: red">x</p><b style="color: blue">y</b>')],
    [doc(`<style>p{background:url(</style><style>b{color:blue}</style>`, '<p>x</p><b>y</b>'), {}, doc('', '<p style="background: url(">x</p><b style="color: blue">y</b>')],
    [doc(`<style>@media print {</style><style>p{color:red}</style>`), {}, doc('', '<p style="color: red">x</p>')],
    [doc('<style>p{color:red</style>'), { extraCss: 'p{margin:0}' }, doc('', '<p style="color: red;margin: 0">x</p>')],
    [doc('<style>p{x:</style>'), { extraCss: 'p{margin:0' }, doc('', '<p style="x: ;margin: 0">x</p>')],
  ]) {
    assert.equal(velarn.inline(html, options), expected, html);
  }
  // An unclosed string ends with its source too (how the quote itself is written
  // out is not the point here).
  const strings = velarn.inline(doc(`<style>p{content:"</style>${link(sheet)}`, '<p>x</p><b>y</b>'));
  assert.match(strings, /<p style="content: [^"]*">x<\/p><b style="color: blue">y<\/b>/);
  const fragment = velarn.inlineFragment('<p>x</p>', 'p{color:red}', { extraCss: 'p{content:"' });
  assert.match(fragment, /^<p style="content: [^;"]*;color: red">x<\/p>$/);
});

test('a leading @charset is skipped in each source', () => {
  assert.equal(
    velarn.inline(doc('<style>@charset "utf-8"; p{color:red}</style><style>@CHARSET "x"; b{color:blue}</style>', '<p>x</p><b>y</b>'), {
      extraCss: '@charset "utf-8"; i{margin:0}',
    }),
    doc('', '<p style="color: red">x</p><b style="color: blue">y</b>'),
  );
});

test('with keepAtRules only the at-rules CSS defines are kept', (t) => {
  const dir = tempDir(t);
  const npmrc = path.join(dir, '.npmrc');
  fs.writeFileSync(npmrc, '@scope:registry=https://npm.example/\n//npm.example/:_authToken=s3cret\n');
  const crontab = path.join(dir, 'crontab');
  fs.writeFileSync(crontab, '@reboot /usr/local/bin/backup --key {secret}\n');
  for (const href of [npmrc, crontab]) {
    assert.equal(velarn.inline(doc(`<link rel="stylesheet" href="${href}">`), { keepAtRules: true }), doc(''));
  }
  const kept = '@media print{p{color:red}} @font-face{font-family:x} @-webkit-keyframes k{to{top:0}} @supports (x:y){p{a:b}} ';
  assert.equal(
    velarn.inline(
      doc('<style>@media print{p{color:red}} @unknown{p{a:b}} @font-face{font-family:x} @charset "x"; @document url(x){p{a:b}}</style>'),
      { keepAtRules: true, extraCss: '@-webkit-keyframes k{to{top:0}} @bogus x; @supports (x:y){p{a:b}}' },
    ),
    doc(`<style>${kept}</style>`),
  );
});
