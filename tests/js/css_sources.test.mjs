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
    // An unclosed block, string, comment, function or at-rule ends with its source
    // (and a value written out is closed as the end of its source closed it).
    [doc(`<style>p{x:</style>${link(secret)}`), {}, doc('', '<p style="x: ">x</p>')],
    [doc(`<style>p{x:</style>${link('file:///proc/self/environ')}`), {}, doc('', '<p style="x: ">x</p>')],
    [doc(`<style>p{color:red} /*</style>${link(sheet)}`, '<p>x</p><b>y</b>'), {}, doc('', '<p style="color: red">x</p><b style="color: blue">y</b>')],
    [doc(`<style>p{background:url(</style><style>b{color:blue}</style>`, '<p>x</p><b>y</b>'), {}, doc('', '<p style="background: url()">x</p><b style="color: blue">y</b>')],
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

test('inlineStyleTags: false leaves out only the style elements', (t) => {
  const dir = tempDir(t);
  const sheet = path.join(dir, 'a.css');
  fs.writeFileSync(sheet, 'p { padding: 1px }');
  const html = doc(`<style>p { color: red }</style><link rel="stylesheet" href="${sheet}">`);
  for (const [options, css, expected] of [
    [{ inlineStyleTags: false, extraCss: 'p { margin: 0 }' }, undefined, 'padding: 1px;margin: 0'],
    [{ inlineStyleTags: false }, 'p { border: 0 }', 'padding: 1px;border: 0'],
    [{ inlineStyleTags: false, loadRemoteStylesheets: false, extraCss: 'p { margin: 0 }' }, undefined, 'margin: 0'],
    [{}, undefined, 'color: red;padding: 1px'],
  ]) {
    const out = css === undefined ? velarn.inline(html, options) : velarn.inlineFragment(html, css, options);
    assert.match(out, new RegExp(`<p style="${expected}">x</p>`), JSON.stringify(options));
  }
  // The README's example.
  assert.equal(
    velarn.inline('<p>x</p>', { inlineStyleTags: false, extraCss: 'p { margin: 0 }' }),
    doc('', '<p style="margin: 0">x</p>'),
  );
});

test('style elements and links cascade in document order', (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'theme.css'), 'p { color: red }');
  fs.writeFileSync(path.join(dir, 'overrides.css'), 'p { color: blue }');
  const link = (name) => `<link rel="stylesheet" href="${name}">`;
  const options = { baseUrl: `file://${dir}/` };
  for (const [head, color] of [
    [link('theme.css') + link('overrides.css'), 'blue'],
    [link('overrides.css') + link('theme.css'), 'red'],
    ['<style>p { color: green }</style>' + link('theme.css'), 'red'],
    [link('theme.css') + '<style>p { color: green }</style>', 'green'],
    // A repeated href counts where it first appears.
    [link('theme.css') + link('overrides.css') + link('theme.css'), 'blue'],
  ]) {
    assert.equal(velarn.inline(doc(head), options), doc('', `<p style="color: ${color}">x</p>`), head);
  }
  // extraCss comes after all of them.
  assert.equal(velarn.inline(doc(link('overrides.css')), { ...options, extraCss: 'p{color:black}' }), doc('', '<p style="color: black">x</p>'));
});

test('media and rel decide whether a source applies', (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'print.css'), 'p { color: gray }');
  const options = { baseUrl: `file://${dir}/` };
  const inlined = (color) => doc('', `<p style="color: ${color}">x</p>`);
  for (const [head, expected] of [
    ['<style media="print">p{color:red}</style>', doc('')],
    ['<style media="(max-width: 600px)">p{color:red}</style>', doc('')],
    ['<style media="">p{color:red}</style>', inlined('red')],
    ['<style media="all">p{color:red}</style>', inlined('red')],
    ['<style media="Screen">p{color:red}</style>', inlined('red')],
    ['<style media="screen, print">p{color:red}</style>', inlined('red')],
    ['<link rel="stylesheet" media="print" href="print.css">', doc('')],
    ['<link rel="StyleSheet" href="print.css">', inlined('gray')],
    ['<link rel="alternate stylesheet" href="print.css">', doc('<link rel="alternate stylesheet" href="print.css">')],
    // Not loaded at all when it could not apply: a missing file is no failure then.
    ['<link rel="stylesheet" media="print" href="missing.css">', doc('')],
    ['<link rel="alternate stylesheet" href="missing.css">', doc('<link rel="alternate stylesheet" href="missing.css">')],
  ]) {
    assert.equal(velarn.inline(doc(head), options), expected, head);
  }
});

test('with keepAtRules a source under a media condition is kept inside @media', (t) => {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'print.css'), 'p { color: gray } @page { margin: 0 }');
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'main { int x = 1; }\n{"token": "s3cret"}\n');
  const options = { baseUrl: `file://${dir}/`, keepAtRules: true };
  for (const [head, kept] of [
    ['<style media="print">p { color: red; margin: 0 !important } @media (min-width: 1px) { b { x: y } }</style>',
      '@media print{p{color:red;margin:0 !important;} @media (min-width: 1px) { b { x: y } } } '],
    ['<link rel="stylesheet" media=" (max-width: 600px) " href="print.css">',
      '@media (max-width: 600px){p{color:gray;} @page { margin: 0 } } '],
    // Rules inlining could not express are kept the same way.
    ['<style media="print">p::before { content: "x" } a:hover { color: red }</style>',
      "@media print{p::before{content:'x';} a:hover{color:red;} } "],
    // Nothing that is not CSS is copied: no selector, no declaration.
    ['<link rel="stylesheet" media="print" href="notes.txt">', ''],
    ['<style media="print"></style><style media="print">@unknown x;</style>', ''],
    // A media text that is not a plain query list is neither inlined nor kept.
    ['<style media="print{} p">p{color:red}</style>', ''],
  ]) {
    assert.equal(velarn.inline(doc(head), options), doc(kept && `<style>${kept}</style>`), head);
  }
  // inlineStyleTags off: the style element's at-rules only.
  assert.equal(
    velarn.inline(doc('<style media="print">p{color:red} @page{margin:0}</style>'), { keepAtRules: true, inlineStyleTags: false }),
    doc('<style>@media print{@page{margin:0} } </style>'),
  );
});

test('a remote stylesheet that cannot be fetched fails the call', () => {
  const url = 'http://127.0.0.1:9/a.css';
  assert.throws(() => velarn.inline(doc(`<link rel="stylesheet" href="${url}">`)), (err) => {
    assert.equal(err.code, 'GenericFailure');
    assert.equal(err.message, `connection refused: ${url}`);
    return true;
  });
});

test('kept text left open by one source does not take in the next one', () => {
  const responsive = '<style>@media (max-width: 600px) { p { color: red } }</style>';
  const next = '@media (max-width: 600px) { p { color: red } } ';
  for (const [head, first] of [
    ['<style>@media print { p { content: "</style>', '@media print { p { content: "} "}}'],
    ['<style>@media print { p { background: url(a.png</style>', '@media print { p { background: url(a.png} )}}'],
    ['<style>@font-face { src: x /*</style>', '@font-face { src: x /*} */}'],
    ['<style media=print>p { content: "x</style>', "@media print{p{content:'x';} } "],
  ]) {
    assert.equal(velarn.inline(doc(head + responsive), { keepAtRules: true }), doc(`<style>${first}${next}</style>`), head);
  }
});
