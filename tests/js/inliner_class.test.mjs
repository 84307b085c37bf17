import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { Worker } from 'node:worker_threads';
import { velarn, root, assertFails } from './helpers.mjs';
import { startServer } from './http_server.mjs';

const { Inliner } = velarn;

test('an Inliner reads and checks its options once, with the errors of inline', () => {
  const read = [];
  const options = new Proxy(
    { minifyCss: true },
    {
      get(target, key) {
        read.push(key);
        return target[key];
      },
    },
  );
  const inliner = new Inliner(options);
  const once = [...read];
  assert.ok(once.includes('minifyCss'));
  assert.equal(inliner.inline('<style>p{color:red}</style><p>x</p>'), '<html><head></head><body><p style="color:red">x</p></body></html>');
  inliner.inlineFragment('<p>x</p>', 'p{color:red}');
  assert.deepEqual(read, once, 'calls do not read the options again');

  for (const bad of [
    { keepStyleTags: 'yes' },
    { baseUrl: 'foo' },
    { cache: {} },
    { cache: { size: 0 } },
    { extraCss: 1 },
    { onWarning: 1 },
  ]) {
    let expected;
    try {
      velarn.inline('<p>', bad);
    } catch (err) {
      expected = err;
    }
    assertFails(() => new Inliner(bad), expected.code, expected.message);
  }
  assertFails(
    () => new Inliner({ signal: new AbortController().signal }),
    'InvalidArg',
    'An Inliner takes a signal per call, as in inliner.inlineAsync(html, { signal }), not among its options on Options.signal',
  );
  assert.throws(() => Inliner({}), TypeError);
  assert.throws(() => Inliner.prototype.inline.call({}, '<p>'), TypeError);
});

test('the cache time to live is a positive number of seconds', () => {
  for (const [ttlSeconds, code, message] of [
    [0, 'InvalidArg', 'Cache ttlSeconds must be greater than zero on Options.cache'],
    [-1, 'InvalidArg', 'Cache ttlSeconds must be greater than zero on Options.cache'],
    [NaN, 'InvalidArg', 'Cache ttlSeconds must be greater than zero on Options.cache'],
    ['60', 'NumberExpected', 'Expected a number, got String on StylesheetCache.ttlSeconds on Options.cache'],
    [null, 'NumberExpected', 'Expected a number, got Null on StylesheetCache.ttlSeconds on Options.cache'],
  ]) {
    assertFails(() => new Inliner({ cache: { size: 1, ttlSeconds } }), code, message);
    assertFails(() => velarn.inline('<p>', { cache: { size: 1, ttlSeconds } }), code, message);
  }
  for (const ttlSeconds of [0.001, 60, Infinity, undefined]) new Inliner({ cache: { size: 1, ttlSeconds } });
});

test('methods give what the functions give with the same options, in every form', async () => {
  const options = { keepAtRules: true, extraCss: 'td{padding:0}' };
  const inliner = new Inliner(options);
  const html = '<style>@media (x){p{color:red}} p{margin:0}</style><table><tr><td>x</td></tr></table><p>y</p>';
  const expected = velarn.inline(html, options);
  assert.equal(inliner.inline(html), expected);
  assert.equal(await inliner.inlineAsync(html), expected);
  const expectedFragment = velarn.inlineFragment('<p>x</p>', 'p{color:red}', options);
  assert.equal(inliner.inlineFragment('<p>x</p>', 'p{color:red}'), expectedFragment);
  assert.equal(await inliner.inlineFragmentAsync('<p>x</p>', 'p{color:red}'), expectedFragment);
  // Argument errors as the functions report them; the promise forms reject.
  assertFails(() => inliner.inline(1), 'StringExpected', 'Expected a string, got Number 1');
  await assert.rejects(inliner.inlineFragmentAsync('<p>'), { code: 'StringExpected', message: 'Expected a string, got Undefined' });
  await assert.rejects(inliner.inlineAsync('<p>', { signal: 1 }), {
    code: 'ObjectExpected',
    message: 'Expected an AbortSignal, got Number 1 on Options.signal',
  });
  await assert.rejects(inliner.inlineAsync('<p>', { signal: AbortSignal.abort() }), { name: 'AbortError' });
});

test('one cache serves every call of an Inliner, on every thread, until its entries expire', async () => {
  const server = await startServer({ '/shared.css': { body: 'p{color:red}' } });
  try {
    const html = `<link rel="stylesheet" href="${server.url('/shared.css')}"><p>x</p>`;
    const expected = '<html><head></head><body><p style="color: red">x</p></body></html>';
    const inliner = new Inliner({ cache: { size: 8, ttlSeconds: 0.5 } });
    assert.equal(inliner.inline(html), expected);
    assert.equal(await server.count('/shared.css'), 1);
    // Thirty-two calls on the pool threads and on this one: all from the cache.
    const outputs = await Promise.all(
      Array.from({ length: 32 }, (_, i) => (i % 4 === 0 ? inliner.inline(html) : inliner.inlineAsync(html))),
    );
    for (const out of outputs) assert.equal(out, expected);
    assert.equal(await server.count('/shared.css'), 1);
    // Past the time to live, the stylesheet is fetched again, once.
    await new Promise((r) => setTimeout(r, 600));
    assert.equal(await inliner.inlineAsync(html), expected);
    assert.equal(inliner.inline(html), expected);
    assert.equal(await server.count('/shared.css'), 2);

    // The functions keep a cache per call.
    velarn.inline(html, { cache: { size: 8 } });
    await velarn.inlineAsync(html, { cache: { size: 8 } });
    assert.equal(await server.count('/shared.css'), 4);
  } finally {
    await server.stop();
  }
});

test('calls that miss the same stylesheet at once share one fetch, its failure included', async () => {
  const server = await startServer({
    '/slow.css': { body: 'p{color:red}', delayMs: 300 },
    '/gone.css': { status: 503, body: 'down', delayMs: 300 },
  });
  try {
    const inliner = new Inliner({ cache: { size: 8 } });
    const slow = `<link rel="stylesheet" href="${server.url('/slow.css')}"><p>x</p>`;
    const outputs = await Promise.all(Array.from({ length: 12 }, () => inliner.inlineAsync(slow)));
    for (const out of outputs) assert.equal(out, '<html><head></head><body><p style="color: red">x</p></body></html>');
    assert.equal(await server.count('/slow.css'), 1);

    const gone = server.url('/gone.css');
    // As many calls as the pool runs at once (libuv's default is 4 threads): a failure
    // is shared by the calls waiting for it, not kept for later ones.
    const failures = await Promise.allSettled(
      Array.from({ length: 4 }, () => inliner.inlineAsync(`<link rel="stylesheet" href="${gone}">`)),
    );
    for (const f of failures) assert.equal(f.reason?.message, `HTTP status 503 Service Unavailable: ${gone}`);
    assert.equal(await server.count('/gone.css'), 1);
    // A failure is not kept: the next call asks again.
    await assert.rejects(inliner.inlineAsync(`<link rel="stylesheet" href="${gone}">`));
    assert.equal(await server.count('/gone.css'), 2);
  } finally {
    await server.stop();
  }
});

test('calls in flight keep their Inliner alive after the last reference to it is gone', async () => {
  setFlagsFromString('--expose-gc');
  const gc = runInNewContext('gc');
  const server = await startServer({ '/slow.css': { body: 'p{color:red}', delayMs: 200 } });
  try {
    const html = `<link rel="stylesheet" href="${server.url('/slow.css')}"><p>x</p>`;
    const pending = [];
    for (let i = 0; i < 6; i++) pending.push(new Inliner({ cache: { size: 1 }, minifyCss: true }).inlineAsync(html));
    for (let i = 0; i < 5; i++) {
      gc();
      await new Promise((r) => setImmediate(r));
    }
    for (const out of await Promise.all(pending)) {
      assert.equal(out, '<html><head></head><body><p style="color:red">x</p></body></html>');
    }
  } finally {
    await server.stop();
  }
});

test('Inliners work in worker threads, each with its own class', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const { Inliner } = require(workerData.index);
    const inliner = new Inliner({ minifyCss: true });
    Promise.all(Array.from({ length: 50 }, (_, i) => inliner.inlineFragmentAsync('<p>' + i + '</p>', 'p{color:red}')))
      .then((outs) => parentPort.postMessage(outs.join('')));
  `;
  const run = () =>
    new Promise((resolve, reject) => {
      const worker = new Worker(source, { eval: true, workerData: { index: join(root, 'index.js') } });
      worker.once('message', resolve);
      worker.once('error', reject);
    });
  const expected = Array.from({ length: 50 }, (_, i) => `<p style="color:red">${i}</p>`).join('');
  for (const out of await Promise.all([run(), run(), run()])) assert.equal(out, expected);
});
