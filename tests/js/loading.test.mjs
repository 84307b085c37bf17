import { test } from 'node:test';
import assert from 'node:assert/strict';
import { gzipSync, deflateSync, brotliCompressSync } from 'node:zlib';
import { velarn, assertFails } from './helpers.mjs';
import { startServer } from './http_server.mjs';

const page = (head, body = '<p>x</p>') => `<html><head>${head}</head><body>${body}</body></html>`;
const link = (href) => `<link rel="stylesheet" href="${href}">`;

test('stylesheetErrors "skip" leaves a failed link in place, reports it, and inlines the rest', async () => {
  const server = await startServer({ '/ok.css': { body: 'p{color:red}' }, '/gone.css': { status: 404, body: 'gone' } });
  try {
    const gone = server.url('/gone.css');
    const html = page(link(gone) + link(server.url('/ok.css')) + link(gone));
    assertFails(() => velarn.inline(html), 'GenericFailure', `HTTP status 404 Not Found: ${gone}`);
    assertFails(() => velarn.inline(html, { stylesheetErrors: 'fail' }), 'GenericFailure', `HTTP status 404 Not Found: ${gone}`);

    const warnings = [];
    const out = velarn.inline(html, { stylesheetErrors: 'skip', onWarning: (w) => warnings.push(w) });
    // Both links to the failed sheet stay, so the mail client can still try it.
    assert.equal(out, page(link(gone) + link(gone), '<p style="color: red">x</p>'));
    assert.deepEqual(warnings, [
      { code: 'StylesheetSkipped', message: `Stylesheet skipped: HTTP status 404 Not Found: ${gone}`, location: gone },
    ]);
    // The same through the promise form: warnings arrive before the promise settles.
    const later = [];
    assert.equal(await velarn.inlineAsync(html, { stylesheetErrors: 'skip', onWarning: (w) => later.push(w) }), out);
    assert.deepEqual(later, warnings);
    // Without a listener nothing is collected, and the output is the same.
    assert.equal(velarn.inline(html, { stylesheetErrors: 'skip' }), out);
    // With keepLinkTags every link stays anyway.
    assert.equal(
      velarn.inline(html, { stylesheetErrors: 'skip', keepLinkTags: true }),
      page(link(gone) + link(server.url('/ok.css')) + link(gone), '<p style="color: red">x</p>'),
    );
    // Local files too.
    assert.equal(
      velarn.inline(page(link('/nonexistent/velarn.css')), { stylesheetErrors: 'skip' }),
      page(link('/nonexistent/velarn.css')),
    );
  } finally {
    await server.stop();
  }
  for (const [value, code, message] of [
    ['ignore', 'InvalidArg', 'Expected "fail" or "skip", got "ignore" on Options.stylesheetErrors'],
    ['', 'InvalidArg', 'Expected "fail" or "skip", got "" on Options.stylesheetErrors'],
    [true, 'StringExpected', 'Expected a string, got Boolean true on Options.stylesheetErrors'],
  ]) {
    assertFails(() => velarn.inline('<p>', { stylesheetErrors: value }), code, message);
  }
});

test('fetchTimeoutSeconds bounds each HTTP exchange, and the message says so', async () => {
  const server = await startServer({ '/slow.css': { body: 'p{color:red}', delayMs: 3000 } });
  try {
    const url = server.url('/slow.css');
    const started = performance.now();
    await assert.rejects(velarn.inlineAsync(page(link(url)), { fetchTimeoutSeconds: 0.25 }), {
      code: 'GenericFailure',
      message: `timed out after 0.25 s: ${url}`,
    });
    assert.ok(performance.now() - started < 2500);
  } finally {
    await server.stop();
  }
  const message = 'Expected a number of seconds greater than 0 and at most 86400 on Options.fetchTimeoutSeconds';
  for (const value of [0, -1, NaN, Infinity, 86401]) {
    assertFails(() => velarn.inline('<p>', { fetchTimeoutSeconds: value }), 'InvalidArg', message);
  }
  assertFails(
    () => velarn.inline('<p>', { fetchTimeoutSeconds: '30' }),
    'NumberExpected',
    'Expected a number, got String on Options.fetchTimeoutSeconds',
  );
  for (const value of [0.001, 30, 86400]) velarn.inline('<p>', { fetchTimeoutSeconds: value });
});

test('compressed and non-UTF-8 stylesheets are decoded; a decompression bomb stops at the limit', async () => {
  const css = 'p{font-family:"Caf\u00e9"}';
  const b64 = (buffer) => buffer.toString('base64');
  const zeros = Buffer.alloc(20 << 20, 0x20); // 20 MB of spaces, some 20 kB compressed
  const server = await startServer({
    '/gzip.css': { base64: b64(gzipSync(css)), headers: { 'Content-Encoding': 'gzip' } },
    '/deflate.css': { base64: b64(deflateSync(css)), headers: { 'Content-Encoding': 'deflate' } },
    '/br.css': { base64: b64(brotliCompressSync(css)), headers: { 'Content-Encoding': 'br' } },
    '/latin1.css': { base64: b64(Buffer.from(css, 'latin1')), headers: { 'Content-Type': 'text/css; charset=ISO-8859-1' } },
    '/utf16.css': { base64: b64(Buffer.from('\ufeff' + css, 'utf16le')), headers: { 'Content-Type': 'text/css' } },
    '/bomb.css': { base64: b64(gzipSync(zeros)), headers: { 'Content-Encoding': 'gzip' } },
    '/bad.css': { body: 'not gzip at all', headers: { 'Content-Encoding': 'gzip' } },
  });
  try {
    const expected = velarn.inline(page(''), { extraCss: css });
    assert.match(expected, /Caf\u00e9/);
    for (const p of ['/gzip.css', '/deflate.css', '/br.css', '/latin1.css', '/utf16.css']) {
      assert.equal(velarn.inline(page(link(server.url(p)))), expected, p);
    }
    const bomb = server.url('/bomb.css');
    assertFails(
      () => velarn.inline(page(link(bomb)), { maxStylesheetBytes: 1 << 20 }),
      'GenericFailure',
      `response body larger than maxStylesheetBytes (1048576 bytes): ${bomb}`,
    );
    const bad = server.url('/bad.css');
    assertFails(() => velarn.inline(page(link(bad))), 'GenericFailure', `could not decode the response body (Content-Encoding): ${bad}`);
  } finally {
    await server.stop();
  }
});
