// keepUninlinable: the rules inlining cannot express are kept as written beside the
// kept at-rules, in source order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { velarn } from './helpers.mjs';

const doc = (head, body = '<p>x</p><a href="#">y</a>') => `<html><head>${head}</head><body>${body}</body></html>`;
const kept = (html) => {
  const m = /<head>(?:<style>(.*?)<\/style>)?/s.exec(html);
  assert.ok(m, html);
  return m[1] ?? '';
};

test('which rules are kept, and how', () => {
  const on = { keepUninlinable: true };
  for (const [css, options, expected] of [
    // Pseudo-elements (legacy one-colon forms too), state pseudo-classes, selectors
    // the engine does not read.
    ['a:hover{color:red}', on, 'a:hover{color:red;} '],
    ['p::before{content:"\\2022"} p:after{content:\'\'}', on, "p::before{content:'\\2022';} p:after{content:'';} "],
    ['a:focus-visible{outline:0} input::-webkit-input-placeholder{color:#999}', on,
      'a:focus-visible{outline:0;} input::-webkit-input-placeholder{color:#999;} '],
    ['a:visited, a:active{color:red !important}', on, 'a:visited, a:active{color:red !important;} '],
    // A list that mixes: the inlinable selectors are inlined, only the others kept.
    ['p, a:hover, a::after{color:red}', on, 'a:hover, a::after{color:red;} '],
    // Nothing is kept for a rule that is fully inlined, or that has no declaration.
    ['p{color:red} a:hover{}', on, ''],
    ['a:not(:hover){color:red}', on, ''],
    // Text that is no selector is not kept.
    ['root:x:0:0:root:/root:/bin/bash{x:y}', on, ''],
    // Kept rules and kept at-rules stand in the order of the collected CSS.
    ['a:hover{color:red} @media (max-width:600px){p{color:blue}} a:focus{color:green}', { ...on, keepAtRules: true },
      'a:hover{color:red;} @media (max-width:600px){p{color:blue}} a:focus{color:green;} '],
    // Without keepAtRules the at-rules go, the kept rules stay.
    ['a:hover{color:red} @media (max-width:600px){p{color:blue}}', on, 'a:hover{color:red;} '],
    // Off (the default): nothing is kept.
    ['a:hover{color:red} p::before{content:"x"}', {}, ''],
    ['a:hover{color:red}', { keepAtRules: true }, ''],
    // @import stays first, or a browser ignores it.
    ['a:hover{color:red} @import "x.css" screen;', { ...on, keepAtRules: true }, '@import "x.css" screen; a:hover{color:red;}  '],
    // Style elements that are not inlined keep nothing either.
    ['a:hover{color:red}', { ...on, inlineStyleTags: false }, ''],
    // A nested state rule of a parent list of one specificity is kept one selector
    // per parent; of several specificities, as :is(), which takes the largest.
    ['.a, .b { color: red; &:hover { color: blue } }', on, '.a:hover, .b:hover{color:blue;} '],
    ['.a, #b { &:hover { color: blue } }', on, ':is(.a, #b):hover{color:blue;} '],
  ]) {
    assert.equal(kept(velarn.inline(doc(`<style>${css}</style>`), options)), expected, css);
  }
});

test('kept rules of every source, in cascade order, none reaching into the next', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velarn-keep-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const sheet = path.join(dir, 'a.css');
  fs.writeFileSync(sheet, 'a:hover{color:blue} p{margin:0');
  const html = doc(`<style>a:hover{color:red</style><link rel="stylesheet" href="${sheet}"><style>a:focus{x:"open</style>`);
  const out = velarn.inline(html, { keepUninlinable: true, extraCss: 'a::after{content:"z"}' });
  assert.equal(kept(out), "a:hover{color:red;} a:hover{color:blue;} a:focus{x:'open';} a::after{content:'z';} ");
  assert.match(out, /<p style="margin: 0">/);
});

test('the kept style element is created when the document has only a body', () => {
  const out = velarn.inline('<p>x</p><a>y</a><style>a:hover{color:red} a{color:blue}</style>', { keepUninlinable: true });
  assert.equal(out, '<html><head><style>a:hover{color:red;} </style></head><body><p>x</p><a style="color: blue">y</a></body></html>');
});
