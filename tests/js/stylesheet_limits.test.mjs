// Linked stylesheets that would never end or are not files: every one fails the call
// at once, with a message naming the location, and the process stays responsive.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { velarn, assertAccepted, assertFails } from './helpers.mjs';

const link = (href) => `<link rel="stylesheet" href="${href}"><p>x</p>`;
const limitText = (bytes) => `larger than maxStylesheetBytes (${bytes} bytes)`;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velarn-limits-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// An HTTP server on a worker thread (the calls block this one): "/endless" never
// ends its body, "/big" sends 2 MB, anything else a small stylesheet.
async function startServer(t) {
  const source = `
    const http = require('node:http');
    const { parentPort } = require('node:worker_threads');
    const chunk = Buffer.alloc(65536, 'a');
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/css' });
      if (req.url === '/endless') {
        const pump = () => { while (res.write(chunk)); };
        res.on('drain', pump);
        res.on('close', () => parentPort.postMessage('closed'));
        pump();
      } else if (req.url === '/big') {
        res.end(Buffer.alloc(2 << 20, 'b'));
      } else {
        res.end('p { color: red }');
      }
    });
    server.listen(0, '127.0.0.1', () => parentPort.postMessage(server.address().port));
    parentPort.on('message', () => server.close(() => process.exit(0)));`;
  const worker = new Worker(source, { eval: true });
  const port = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  t.after(() => worker.terminate());
  return { url: (p) => `http://127.0.0.1:${port}${p}`, worker };
}

test('maxStylesheetBytes must be a whole number of bytes', () => {
  const suffix = ' on Options.maxStylesheetBytes';
  const calls = [(o) => velarn.inline('<p>x</p>', o), (o) => velarn.inlineFragment('<p>x</p>', 'p{}', o)];
  for (const call of calls) {
    for (const [value, type] of [
      [null, 'Null'],
      ['1024', 'String'],
      [true, 'Boolean'],
      [{}, 'Object'],
    ]) {
      assertFails(() => call({ maxStylesheetBytes: value }), 'NumberExpected', `Expected a number, got ${type}${suffix}`);
    }
    for (const [value, described] of [
      [-1, 'Number -1'],
      [1.5, 'Number 1.5'],
      [NaN, 'Number NaN'],
      [Infinity, 'Number Infinity'],
      [2 ** 53, 'Number 9007199254740992'],
    ]) {
      assertFails(
        () => call({ maxStylesheetBytes: value }),
        'InvalidArg',
        `Expected a whole number of bytes from 0 to 2^53 - 1, got ${described}${suffix}`,
      );
    }
    for (const value of [0, 1, 2 ** 32, 2 ** 53 - 1]) assertAccepted(() => call({ maxStylesheetBytes: value }));
  }
});

test('paths that are not regular files fail at once with their own message', (t) => {
  const dir = tempDir(t);
  const fifo = path.join(dir, 'pipe.css');
  execFileSync('mkfifo', [fifo]);
  for (const [href, kind, shown] of [
    [fifo, 'a FIFO', fifo],
    [`file://${fifo}`, 'a FIFO', fifo],
    ['/dev/zero', 'a character device', '/dev/zero'],
    ['/dev/urandom', 'a character device', '/dev/urandom'],
    ['file:///dev/zero', 'a character device', '/dev/zero'],
    [dir, 'a directory', dir],
  ]) {
    assertFails(() => velarn.inline(link(href)), 'GenericFailure', `Not a regular file (${kind}): ${shown}`);
  }
});

test('a file larger than maxStylesheetBytes fails by the limit, a 100 GB sparse one too', (t) => {
  const dir = tempDir(t);
  const sparse = path.join(dir, 'sparse.css');
  fs.closeSync(fs.openSync(sparse, 'w'));
  fs.truncateSync(sparse, 100e9);
  const small = path.join(dir, 'small.css');
  fs.writeFileSync(small, 'p { color: red }'); // 16 bytes
  assertFails(() => velarn.inline(link(sparse)), 'GenericFailure', `Stylesheet file ${limitText(16 << 20)}: ${sparse}`);
  assertFails(
    () => velarn.inline(link(small), { maxStylesheetBytes: 15 }),
    'GenericFailure',
    `Stylesheet file ${limitText(15)}: ${small}`,
  );
  assert.equal(
    velarn.inline(link(small), { maxStylesheetBytes: 16 }),
    '<html><head></head><body><p style="color: red">x</p></body></html>',
  );
});

test('an HTTP body larger than maxStylesheetBytes stops the transfer', async (t) => {
  const server = await startServer(t);
  const closed = new Promise((resolve) => server.worker.on('message', (m) => m === 'closed' && resolve()));
  assert.equal(velarn.inline(link(server.url('/small'))), '<html><head></head><body><p style="color: red">x</p></body></html>');
  for (const [p, options, limit] of [
    ['/big', { maxStylesheetBytes: 1 << 20 }, 1 << 20],
    ['/endless', {}, 16 << 20],
  ]) {
    const url = server.url(p);
    assertFails(
      () => velarn.inline(link(url), options),
      'GenericFailure',
      `response body ${limitText(limit)}: ${url}`,
    );
  }
  await closed; // the endless response was cut off by the client
});

test('many links cannot add up past maxStylesheetBytes', (t) => {
  // Distinct spellings of one file are distinct hrefs, each loaded.
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'a.css'), 'p { color: red }'); // 16 bytes
  const html = Array.from({ length: 10 }, (_, i) => link(`${dir}${'/'.repeat(i + 1)}a.css`)).join('');
  assert.match(velarn.inline(html, { maxStylesheetBytes: 160 }), /<p style="color: red">x<\/p>/);
  assertFails(
    () => velarn.inline(html, { maxStylesheetBytes: 159 }),
    'GenericFailure',
    `Linked stylesheets together larger than maxStylesheetBytes (159 bytes), at: ${dir}${'/'.repeat(10)}a.css`,
  );
});
