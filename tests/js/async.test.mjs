import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import { velarn, root } from './helpers.mjs';
import { startServer } from './http_server.mjs';
import { corpusDir, corpusFiles } from './corpus.mjs';

// What a call ends with, comparable across the synchronous and the promise forms.
function outcomeOf(fn) {
  try {
    return { value: fn() };
  } catch (error) {
    return { error };
  }
}
async function asyncOutcomeOf(fn) {
  let promise;
  try {
    promise = fn();
  } catch (error) {
    return { threw: error };
  }
  assert.ok(promise instanceof Promise, 'returns a promise');
  try {
    return { value: await promise };
  } catch (error) {
    return { error };
  }
}
const shape = (o) =>
  'value' in o ? o : { error: { isError: o.error instanceof Error, code: o.error.code, message: o.error.message } };

test('argument and option errors reject with exactly the errors the synchronous calls throw', async () => {
  const boom = new Error('getter boom');
  const cases = [
    [],
    [1],
    [null],
    ['<p>', { keepStyleTags: 'yes' }],
    ['<p>', { inlineStyleTags: null }],
    ['<p>', { baseUrl: 'foo' }],
    ['<p>', { baseUrl: '' }],
    ['<p>', { cache: {} }],
    ['<p>', { cache: { size: 0 } }],
    ['<p>', { cache: { size: '1' } }],
    ['<p>', { extraCss: 5 }],
    ['<p>', { preallocateNodeCapacity: 'many' }],
    ['<p>', { onWarning: 'log' }],
    ['<p>', { signal: 'stop' }],
    ['<p>', { signal: {} }],
    ['<link rel="stylesheet" href="/nonexistent/velarn.css"><p>'],
  ];
  for (const args of cases) {
    const sync = outcomeOf(() => velarn.inline(...args));
    const later = await asyncOutcomeOf(() => velarn.inlineAsync(...args));
    assert.ok('error' in sync, `inline(${JSON.stringify(args)}) fails`);
    assert.deepEqual(shape(later), shape(sync), JSON.stringify(args));

    const fragmentArgs = args.length <= 1 ? args : [args[0], 'p{color:red}', ...args.slice(1)];
    const syncFragment = outcomeOf(() => velarn.inlineFragment(...fragmentArgs));
    const laterFragment = await asyncOutcomeOf(() => velarn.inlineFragmentAsync(...fragmentArgs));
    assert.deepEqual(shape(laterFragment), shape(syncFragment), JSON.stringify(fragmentArgs));
  }
  // A missing CSS argument of the fragment form.
  assert.deepEqual(
    shape(await asyncOutcomeOf(() => velarn.inlineFragmentAsync('<p>'))),
    shape(outcomeOf(() => velarn.inlineFragment('<p>'))),
  );
  // A throwing getter: the very exception, in both forms.
  const options = {
    get minifyCss() {
      throw boom;
    },
  };
  assert.equal((await asyncOutcomeOf(() => velarn.inlineAsync('<p>', options))).error, boom);
  assert.equal((await asyncOutcomeOf(() => velarn.inlineFragmentAsync('<p>', '', options))).error, boom);
});

// Every corpus document, with its local stylesheets; documents that link remote
// stylesheets are inlined without loading links (the tests use no network).
function corpusCases() {
  const files = corpusFiles();
  assert.ok(files, `no corpus at ${corpusDir} (set VELARN_CORPUS_DIR)`);
  return files.map((file) => {
    const html = readFileSync(file, 'utf8');
    const remote = /<link[^>]+href=["']?(https?:)?\/\//i.test(html);
    const options = remote
      ? { loadRemoteStylesheets: false, keepAtRules: true }
      : { baseUrl: pathToFileURL(dirname(file) + '/').href, keepAtRules: true };
    return { file, html, options };
  });
}

test('on the corpus, the promise forms give exactly the synchronous output', async () => {
  const cases = corpusCases();
  assert.ok(cases.length > 50, `corpus found at ${corpusDir}`);
  const later = await Promise.all(cases.map((c) => asyncOutcomeOf(() => velarn.inlineAsync(c.html, c.options))));
  const fragments = await Promise.all(
    cases.map((c) => asyncOutcomeOf(() => velarn.inlineFragmentAsync(c.html, 'td{padding:0}', c.options))),
  );
  cases.forEach((c, i) => {
    const sync = outcomeOf(() => velarn.inline(c.html, c.options));
    assert.ok('value' in sync, `${c.file}: ${sync.error?.message}`);
    assert.ok(later[i].value === sync.value, c.file);
    const syncFragment = outcomeOf(() => velarn.inlineFragment(c.html, 'td{padding:0}', c.options));
    assert.ok(fragments[i].value === syncFragment.value, c.file);
  });
});

test('while documents linking a slow stylesheet are inlined, the JavaScript thread stays free', async () => {
  // Long enough that a loaded machine's scheduling and collection pauses stay far
  // below half of it, which is the least a blocked thread would be late by.
  const delayMs = 1000;
  const server = await startServer({ '/slow.css': { body: 'p{color:red}', delayMs } });
  try {
    const documents = Array.from({ length: 8 }, (_, i) => `<link rel="stylesheet" href="${server.url('/slow.css')}"><p>${i}</p>`);
    // A timer that should fire every 10 ms; its worst lateness shows whether the
    // thread was blocked (the eight fetches take 8 x 400 ms one after the other).
    let worst = 0;
    let expected = performance.now() + 10;
    const timer = setInterval(() => {
      const now = performance.now();
      worst = Math.max(worst, now - expected);
      expected = now + 10;
    }, 10);
    const started = performance.now();
    const outputs = await Promise.all(documents.map((d) => velarn.inlineAsync(d)));
    const elapsed = performance.now() - started;
    clearInterval(timer);
    outputs.forEach((out, i) => assert.equal(out, `<html><head></head><body><p style="color: red">${i}</p></body></html>`));
    assert.equal(await server.count('/slow.css'), 8);
    assert.ok(elapsed >= delayMs, `took ${elapsed} ms`);
    // Loose: a blocked thread would be late by at least one whole fetch.
    assert.ok(worst < delayMs / 2, `the timer was ${worst.toFixed(0)} ms late`);
  } finally {
    await server.stop();
  }
});

test('an aborted signal rejects with an AbortError; an abort abandons the fetch in flight', async () => {
  const server = await startServer({ '/never.css': { body: 'p{color:red}', delayMs: 20000 } });
  try {
    const html = `<link rel="stylesheet" href="${server.url('/never.css')}"><p>x</p>`;
    const isAbortError = (reason) => (err) => {
      assert.ok(err instanceof DOMException, String(err));
      assert.equal(err.name, 'AbortError');
      assert.equal(err.message, 'The operation was aborted');
      assert.equal(err.cause, reason);
      return true;
    };

    // Already aborted: rejected at once, nothing fetched.
    const reason = new Error('no longer needed');
    const done = AbortSignal.abort(reason);
    await assert.rejects(velarn.inlineAsync(html, { signal: done }), isAbortError(reason));
    await assert.rejects(velarn.inlineFragmentAsync(html, '', { signal: done }), isAbortError(reason));
    assert.throws(() => velarn.inline(html, { signal: done }), isAbortError(reason));
    assert.equal(await server.count('/never.css'), 0);

    // Aborted while the stylesheet is being fetched.
    const controller = new AbortController();
    const pending = velarn.inlineAsync(html, { signal: controller.signal });
    setTimeout(() => controller.abort(), 200);
    const started = performance.now();
    await assert.rejects(pending, (err) => err instanceof DOMException && err.name === 'AbortError');
    assert.ok(performance.now() - started < 5000);
    await server.abandoned('/never.css'); // the client hung up long before the answer was due

    // An abort after the promise has settled changes nothing.
    const late = new AbortController();
    assert.equal(await velarn.inlineAsync('<p>x</p>', { signal: late.signal }), '<html><head></head><body><p>x</p></body></html>');
    late.abort();
  } finally {
    await server.stop();
  }
});

test('many calls in flight at once all settle with their own results', async () => {
  const calls = Array.from({ length: 300 }, (_, i) =>
    i % 3 === 2
      ? velarn.inlineAsync(`<link rel="stylesheet" href="/nonexistent/${i}.css">`).catch((e) => e.message)
      : velarn.inlineFragmentAsync(`<p class="c${i}">${i}</p>`, `.c${i}{width:${i}px}`),
  );
  const results = await Promise.all(calls);
  results.forEach((r, i) =>
    assert.equal(r, i % 3 === 2 ? `Missing stylesheet file: /nonexistent/${i}.css` : `<p class="c${i}" style="width: ${i}px">${i}</p>`),
  );
});

test('a worker thread may end while its promise calls are still running', async () => {
  const server = await startServer({ '/slow.css': { body: 'p{color:red}', delayMs: 300 } });
  try {
    const source = `
      const { parentPort, workerData } = require('node:worker_threads');
      const velarn = require(workerData.index);
      for (let i = 0; i < 4; i++) velarn.inlineAsync('<link rel="stylesheet" href="' + workerData.url + '"><p>');
      velarn.inlineAsync('<p>x</p>').then((out) => { parentPort.postMessage(out); process.exit(0); });
    `;
    const worker = new Worker(source, { eval: true, workerData: { index: join(root, 'index.js'), url: server.url('/slow.css') } });
    const [message] = await Promise.all([
      new Promise((resolve) => worker.once('message', resolve)),
      new Promise((resolve) => worker.once('exit', resolve)),
    ]);
    assert.equal(message, '<html><head></head><body><p>x</p></body></html>');
    // The main thread's add-on still works.
    assert.equal(await velarn.inlineAsync('<p>y</p>'), '<html><head></head><body><p>y</p></body></html>');
  } finally {
    await server.stop();
  }
});
