// importantMediaRules: kept conditional declarations that beat the inlined ones in
// the original cascade are written !important, so that they still win.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { velarn } from './helpers.mjs';

const doc = (css, body) => `<html><head><style>${css}</style></head><body>${body}</body></html>`;
const kept = (html) => {
  const m = /<head><style>(.*?)<\/style>/s.exec(html);
  assert.ok(m, html);
  return m[1];
};
const on = { keepAtRules: true, importantMediaRules: true };

test('which kept declarations are promoted', () => {
  const two = '<div class="col">x</div><div class="col">y</div>';
  for (const [what, css, body, expected] of [
    ['beats the inlined declaration on every element',
      '.col{width:300px} @media (max-width:600px){.col{width:100%}}', two,
      '@media (max-width:600px){.col{width:100% !important}} '],
    ['by specificity, wherever it stands',
      '@media (max-width:600px){div.col{width:100%}} .col{width:300px}', two,
      '@media (max-width:600px){div.col{width:100% !important}} '],
    ['some elements but not others: left as written',
      '#a{width:300px} .col{width:200px} @media (max-width:600px){.col{width:100%}}',
      '<div id="a" class="col">x</div><div class="col">y</div>',
      '@media (max-width:600px){.col{width:100%}} '],
    ['an original inline declaration: left as written',
      '.col{width:300px} @media (max-width:600px){.col{width:100%}}',
      '<div class="col" style="width: 5px">x</div><div class="col">y</div>',
      '@media (max-width:600px){.col{width:100%}} '],
    ['an original inline shorthand: left as written',
      '.col{padding-left:3px} @media (max-width:600px){.col{padding-left:0}}',
      '<div class="col" style="padding: 5px">x</div>',
      '@media (max-width:600px){.col{padding-left:0}} '],
    ['earlier and as specific: it lost, left as written',
      '@media (max-width:600px){.col{width:100%}} .col{width:300px}', two,
      '@media (max-width:600px){.col{width:100%}} '],
    ['an important inlined declaration: left as written',
      '.col{width:300px !important} @media (max-width:600px){.col{width:100%}}', two,
      '@media (max-width:600px){.col{width:100%}} '],
    ['nothing inlined of that property: left as written',
      '.col{color:red} @media (max-width:600px){.col{width:100%}}', two,
      '@media (max-width:600px){.col{width:100%}} '],
    ['already important: never changed',
      '.col{width:300px} @media (max-width:600px){.col{width:100% ! IMPORTANT}}', two,
      '@media (max-width:600px){.col{width:100% ! IMPORTANT}} '],
    ['a shorthand over an inlined longhand',
      '.col{padding-left:3px} @media (max-width:600px){.col{padding:0;color:red}}', two,
      '@media (max-width:600px){.col{padding:0 !important;color:red}} '],
    ['nested to any depth, @supports and @container too',
      '.col{width:3px;height:2px} @media (max-width:600px){@supports (display:grid){.col{width:1px}}} @container (min-width:1px){.col{height:1px}}', two,
      '@media (max-width:600px){@supports (display:grid){.col{width:1px !important}}} @container (min-width:1px){.col{height:1px !important}} '],
    ['not inside other blocks',
      '.col{width:3px} @layer x{.col{width:1px}}', two,
      '@layer x{.col{width:1px}} '],
    ['both promoted: their order among themselves stays',
      '.col{width:3px} @media (max-width:600px){.col{width:1px} .col.y{width:2px}}',
      '<div class="col">x</div><div class="col y">z</div>',
      '@media (max-width:600px){.col{width:1px !important} .col.y{width:2px !important}} '],
    ['a kept rule left as written that beat it keeps it as written',
      '#a{width:9px} .col{width:3px} @media (max-width:600px){.col{width:1px} .y{width:2px}}',
      '<div class="col">x</div><div class="col y">z</div><div id="a" class="y">w</div>',
      '@media (max-width:600px){.col{width:1px} .y{width:2px}} '],
    ['an important kept rule that beat it, more specific: both important, it still wins',
      '.col{width:3px} @media print{.col.x{width:9px !important}} @media (max-width:600px){.col{width:1px}}',
      '<div class="col x">x</div>',
      '@media print{.col.x{width:9px !important}} @media (max-width:600px){.col{width:1px !important}} '],
    ['an important kept rule that beat it, less specific: left as written',
      '.col{width:3px} @media print{.col{width:9px !important}} @media (max-width:600px){.col.x{width:1px}}',
      '<div class="col x">x</div>',
      '@media print{.col{width:9px !important}} @media (max-width:600px){.col.x{width:1px}} '],
  ]) {
    assert.equal(kept(velarn.inline(doc(css, body), on)), expected, what);
  }
});

test('off by default, and nothing without keepAtRules', () => {
  const html = doc('.col{width:300px} @media (max-width:600px){.col{width:100%}}', '<div class="col">x</div>');
  assert.equal(kept(velarn.inline(html, { keepAtRules: true })), '@media (max-width:600px){.col{width:100%}} ');
  assert.equal(velarn.inline(html, { importantMediaRules: true }), velarn.inline(html));
});

test('with keepUninlinable the kept rules still stand in their places', () => {
  const html = doc('a:hover{color:red} .col{width:3px} @media (max-width:600px){.col{width:1px}} a:focus{color:blue}',
    '<div class="col">x</div>');
  assert.equal(kept(velarn.inline(html, { ...on, keepUninlinable: true })),
    'a:hover{color:red;} @media (max-width:600px){.col{width:1px !important}} a:focus{color:blue;} ');
});
