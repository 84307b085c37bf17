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

test('which important inlined winners are written without their marker', () => {
  const media = (rule) => `@media (max-width:650px){${rule}}`;
  for (const [what, css, body, expected, options = on] of [
    ['a later, as specific, important kept rule: relaxed',
      `table.f{width:100% !important} ${media('table.w{width:320px !important}')}`,
      '<table class="w f" id="t">', 'width: 100%'],
    ['a more specific important kept rule, earlier: relaxed',
      `${media('table.w.f{width:320px !important}')} .f{width:100% !important}`,
      '<table class="w f" id="t">', 'width: 100%'],
    ['a shorthand that beat the longhand: relaxed',
      `.f{padding-top:5px !important} ${media('.f{padding:0 !important}')}`,
      '<table class="f" id="t">', 'padding-top: 5px'],
    ['a less specific important kept rule: kept',
      `table.f{width:100% !important} ${media('.w{width:320px !important}')}`,
      '<table class="w f" id="t">', 'width: 100% !important'],
    ['earlier and as specific: kept',
      `${media('table.w{width:320px !important}')} table.f{width:100% !important}`,
      '<table class="w f" id="t">', 'width: 100% !important'],
    ['one that lost, in a narrower query, always beaten where it applies by one that beat it: relaxed',
      `table.f{width:100% !important} @media only screen and (max-width: 505px){*[class*=w]{width:1px !important}} ` +
        '@media only screen and (max-width: 650px){table.w{width:320px !important}}',
      '<table class="w f" id="t">', 'width: 100%'],
    ['... the same query: relaxed',
      `table.f{width:100% !important} ${media('.w{width:1px !important} table.w{width:320px !important}')}`,
      '<table class="w f" id="t">', 'width: 100%'],
    ['... in a wider query, which applies alone: kept',
      `table.f{width:100% !important} @media (max-width: 800px){.w{width:1px !important}} ${media('table.w{width:320px !important}')}`,
      '<table class="w f" id="t">', 'width: 100% !important'],
    ['... for any media type, the one that beat it for screens only: kept',
      'table.f{width:100% !important} @media (max-width: 505px){.w{width:1px !important}} ' +
        '@media screen and (max-width: 650px){table.w{width:320px !important}}',
      '<table class="w f" id="t">', 'width: 100% !important'],
    ['... of another property of the family: kept',
      `table.f{padding-top:1px !important} @media (max-width: 505px){.w{padding:1px !important}} ${media('table.w{padding-top:0 !important}')}`,
      '<table class="w f" id="t">', 'padding-top: 1px !important'],
    ['an unimportant kept rule: kept (it is promoted nowhere either)',
      `table.f{width:100% !important} ${media('table.w{width:320px}')}`,
      '<table class="w f" id="t">', 'width: 100% !important'],
    ['an important rule the engine cannot match (:hover) of that property: kept',
      `table.f{width:100% !important} ${media('table.w{width:320px !important}')} td:hover{width:1px !important}`,
      '<table class="w f" id="t">', 'width: 100% !important', { ...on, keepUninlinable: true }],
    ['... of another property: relaxed',
      `table.f{width:100% !important} ${media('table.w{width:320px !important}')} td:hover{color:red !important}`,
      '<table class="w f" id="t">', 'width: 100%', { ...on, keepUninlinable: true }],
    ['an important declaration in another kept block: kept',
      `table.f{width:100% !important} ${media('table.w{width:320px !important}')} @layer x{td{color:red !important}}`,
      '<table class="w f" id="t">', 'width: 100% !important'],
    ['an overlapping declaration in its own style attribute: kept',
      `.f{padding-top:5px !important} ${media('.f{padding:0 !important}')}`,
      '<table class="f" id="t" style="padding: 1px">', 'padding-top: 5px !important;padding: 1px'],
    ['another inlined winner of an overlapping property written after it: kept',
      `.f{padding-top:5px !important} #t{padding:1px} ${media('.f{padding:0 !important}')}`,
      '<table class="f" id="t">', 'padding-top: 5px !important;padding: 1px'],
    ['an important inlined winner of an overlapping property: kept',
      `.f{padding:1px !important} .f{padding-top:5px !important} ${media('.f.f{padding:0 !important}')}`,
      '<table class="f" id="t">', 'padding: 1px !important;padding-top: 5px !important'],
    ['an unimportant one written before it: relaxed',
      `.f{padding:1px} .f{padding-top:5px !important} ${media('.f{padding:0 !important}')}`,
      '<table class="f" id="t">', 'padding: 1px;padding-top: 5px'],
    ['its fallbacks go without their marker too',
      `.f{width:50% !important;width:calc(100%) !important} ${media('.f{width:320px !important}')}`,
      '<table class="f" id="t">', 'width: 50%;width: calc(100%)', { ...on, keepFallbacks: true }],
    ['without importantMediaRules: kept',
      `table.f{width:100% !important} ${media('table.w{width:320px !important}')}`,
      '<table class="w f" id="t">', 'width: 100% !important', { keepAtRules: true }],
  ]) {
    const out = velarn.inline(doc(css, `${body}<tr><td>x</td></tr></table>`), options);
    const style = /<table[^>]*\bid="t"[^>]*\bstyle="([^"]*)"/.exec(out) ?? /<table[^>]*\bstyle="([^"]*)"[^>]*\bid="t"/.exec(out);
    assert.ok(style, `${what}: ${out}`);
    assert.equal(style[1], expected, what);
  }
});
