// The add-on inside a long-running process: no leak across many calls, the same
// results from concurrent workers as from sequential calls, and a module that stays
// usable after a caller's exception.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const velarn = require('../../index.js');

const sanitized = Boolean(process.env.VELARN_ADDON && /sanitize/.test(process.env.VELARN_ADDON));

function mail(i) {
  return `<html><head><style>p.a${i % 7} { color: #${(i % 4096).toString(16)} } td { padding: ${i % 9}px }
    .x { margin: 0 !important }</style></head><body><table><tr><td class="x">
    <p class="a${i % 7}" style="font-size: 12px">message ${i} &amp; more</p></td></tr></table></body></html>`;
}

test('10,000 consecutive calls keep the resident set stable', { skip: sanitized && 'RSS is meaningless under ASan' }, () => {
  const run = (n) => {
    for (let i = 0; i < n; i++) velarn.inline(mail(i), { cache: { size: 4 }, extraCss: 'p { line-height: 1 }' });
  };
  run(2000); // warm up allocator pools and JIT
  global.gc?.();
  const before = process.memoryUsage().rss;
  run(10000);
  global.gc?.();
  const grown = process.memoryUsage().rss - before;
  // A leak of even 1 KB per call would show as 10 MB.
  assert.ok(grown < 8 * 1024 * 1024, `RSS grew by ${(grown / 1048576).toFixed(1)} MB`);
});

test('four workers on distinct inputs give the same outputs as sequential calls', async () => {
  const inputs = Array.from({ length: 200 }, (_, i) => mail(i));
  const expected = inputs.map((html) => velarn.inline(html));
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const velarn = require(workerData.module);
    parentPort.postMessage(workerData.inputs.map((html) => velarn.inline(html)));`;
  const chunks = [0, 1, 2, 3].map((w) => inputs.filter((_, i) => i % 4 === w));
  const results = await Promise.all(
    chunks.map(
      (chunk) =>
        new Promise((resolve, reject) => {
          const worker = new Worker(source, { eval: true, workerData: { module: require.resolve('../../index.js'), inputs: chunk } });
          worker.once('message', resolve);
          worker.once('error', reject);
        })
    )
  );
  results.forEach((outputs, w) => {
    outputs.forEach((out, k) => assert.equal(out, expected[w + 4 * k]));
  });
});

test('an exception from an options getter leaves the module usable', () => {
  const boom = new Error('getter failed');
  const options = {
    get keepStyleTags() {
      throw boom;
    },
  };
  for (let i = 0; i < 3; i++) {
    assert.throws(() => velarn.inline('<p>x</p>', options), (err) => err === boom);
    assert.equal(velarn.inline('<style>p{color:red}</style><p>x</p>'), '<html><head></head><body><p style="color: red">x</p></body></html>');
  }
});
