// What inlining produces, through the add-on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, existsSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { pathToFileURL } from 'node:url';
import { velarn, fixtures, assertFails } from './helpers.mjs';

const golden = join(fixtures, 'golden');

// fixtures/golden/<case>.html [+ <case>.json options] [+ <case>.css: fragment CSS]
// must give <case>.out.html.
for (const file of readdirSync(golden).filter((f) => f.endsWith('.html') && !f.endsWith('.out.html'))) {
  const name = file.slice(0, -'.html'.length);
  test(`golden: ${name}`, () => {
    const read = (ext) => readFileSync(join(golden, name + ext), 'utf8');
    const html = read('.html');
    const options = existsSync(join(golden, name + '.json')) ? JSON.parse(read('.json')) : undefined;
    const out = existsSync(join(golden, name + '.css'))
      ? velarn.inlineFragment(html, read('.css'), options)
      : velarn.inline(html, options);
    assert.equal(out, read('.out.html'));
  });
}

const doc = '<html><head><style>p{color:red}</style></head><body><p>x</p></body></html>';

test('no options, undefined and null give the same result', () => {
  const expected = velarn.inline(doc);
  assert.equal(velarn.inline(doc, undefined), expected);
  assert.equal(velarn.inline(doc, null), expected);
  assert.equal(velarn.inline(doc, {}), expected);
  assert.equal(velarn.inline(doc, { inlineStyleTags: undefined }), expected);
  assert.equal(velarn.inlineFragment('<p>x</p>', 'p{color:red}', null), velarn.inlineFragment('<p>x</p>', 'p{color:red}'));
});

test('a fourth argument to inlineFragment changes nothing', () => {
  const expected = velarn.inlineFragment('<p>x</p>', 'p{color:red}', { minifyCss: true });
  assert.equal(velarn.inlineFragment('<p>x</p>', 'p{color:red}', { minifyCss: true }, { minifyCss: false }), expected);
});

test('a missing linked stylesheet fails the call with its path', () => {
  const html = '<html><head><link rel="stylesheet" href="/nonexistent/velarn-missing.css"></head><body></body></html>';
  assertFails(() => velarn.inline(html), 'GenericFailure', 'Missing stylesheet file: /nonexistent/velarn-missing.css');
  assertFails(
    () => velarn.inlineFragment('<link rel="stylesheet" href="/nonexistent/b.css"><p>x</p>', ''),
    'GenericFailure',
    'Missing stylesheet file: /nonexistent/b.css',
  );
  assert.equal(velarn.inline(html, { loadRemoteStylesheets: false }), '<html><head></head><body></body></html>');
});

test('linked stylesheets are read from files, also relative to a file: baseUrl, and cached', () => {
  const dir = mkdtempSync(join(tmpdir(), 'velarn-'));
  try {
    writeFileSync(join(dir, 'a.css'), 'p { color: red }');
    const expected = '<html><head></head><body><p style="color: red">x</p></body></html>';
    const absolute = `<html><head><link rel="stylesheet" href="${join(dir, 'a.css')}"></head><body><p>x</p></body></html>`;
    assert.equal(velarn.inline(absolute), expected);
    const relative = '<html><head><link rel="stylesheet" href="a.css"></head><body><p>x</p></body></html>';
    const baseUrl = pathToFileURL(dir + '/').href;
    assert.equal(velarn.inline(relative, { baseUrl }), expected);
    assert.equal(velarn.inline(relative, { baseUrl, cache: { size: 1 } }), expected);
    assert.equal(
      velarn.inline(relative, { baseUrl, keepLinkTags: true }),
      '<html><head><link rel="stylesheet" href="a.css"></head><body><p style="color: red">x</p></body></html>',
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('extraCss comes after the document CSS, fragment CSS after extraCss', () => {
  assert.equal(
    velarn.inlineFragment('<p>x</p>', 'p{color:blue}', { extraCss: 'p{color:green}' }),
    '<p style="color: blue">x</p>',
  );
  assert.equal(velarn.inline(doc, { extraCss: 'p{color:green}' }), '<html><head></head><body><p style="color: green">x</p></body></html>');
  assert.equal(velarn.inline(doc, { inlineStyleTags: false }), '<html><head></head><body><p>x</p></body></html>');
});

test('preallocateNodeCapacity is only a hint: any value gives the same output', () => {
  const expected = velarn.inline(doc);
  for (const preallocateNodeCapacity of [0, 1, 2 ** 32 - 1, -1, 1e300]) {
    assert.equal(velarn.inline(doc, { preallocateNodeCapacity }), expected, String(preallocateNodeCapacity));
  }
});

test('lone surrogates in the input become U+FFFD in the output', () => {
  assert.equal(velarn.inlineFragment('<p>a\uD800b</p>', ''), '<p>a\uFFFDb</p>');
});

test('a broken style attribute on an element that receives declarations fails with GenericFailure', () => {
  assert.throws(
    () => velarn.inlineFragment('<p style="color red">x</p>', 'p{margin:0}'),
    (err) => err.code === 'GenericFailure' && /^(Unexpected token|End of input|Invalid|Unknown error)/.test(err.message),
  );
  // Without declarations for it, the attribute is copied as it is.
  assert.equal(velarn.inlineFragment('<p style="color red">x</p>', ''), '<p style="color red">x</p>');
});

test('an output too long for a JavaScript string fails cleanly', () => {
  // 270000 × `<p style="color: x…x"></p>` (2023 bytes) is past V8's string length limit
  // (about 2^29 characters); maxOutputBytes is raised past it (its default would
  // stop the call first).
  const value = 'x'.repeat(2000);
  assertFails(
    () => velarn.inlineFragment('<p></p>'.repeat(270000), `p{color:${value}}`, { maxOutputBytes: 2 ** 30 }),
    'GenericFailure',
    'Failed to convert the inlined HTML (546210000 bytes) into a JavaScript string',
  );
  assert.equal(velarn.inlineFragment('<p></p>', 'p{color:red}'), '<p style="color: red"></p>');
});
