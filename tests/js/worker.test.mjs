import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { join } from 'node:path';
import { velarn, root, assertFails } from './helpers.mjs';

// Loads the add-on in a worker and exercises every export there; posts a summary.
const workerSource = `
const { parentPort, workerData } = require('node:worker_threads');
const velarn = require(workerData.index);
const summary = { keys: Object.keys(velarn), versions: 0, outputs: new Set() };
for (let i = 0; i < workerData.rounds; i++) {
  try {
    summary.outputs.add(velarn.inlineFragment('<p class="a">' + (i % 3) + '</p>', '.a{color:red}'));
  } catch (err) {
    summary.outputs.add(err.message);
  }
  if (velarn.version() === '0.18.0') summary.versions++;
  try {
    velarn.inline('<p>x</p>', { keepStyleTags: 'no' });
  } catch (err) {
    summary.error = { isError: err instanceof Error, code: err.code, message: err.message };
  }
  const boom = new Error('boom ' + i);
  try {
    velarn.inlineFragment('<p>', '', { get minifyCss() { throw boom; } });
  } catch (err) {
    summary.sameException = err === boom;
  }
}
summary.outputs = [...summary.outputs].sort();
parentPort.postMessage(summary);
`;

function runWorker(rounds) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(workerSource, { eval: true, workerData: { index: join(root, 'index.js'), rounds } });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => code !== 0 && reject(new Error(`worker exited with ${code}`)));
  });
}

test('the add-on works in several worker threads and the main thread at the same time', async () => {
  const rounds = 2000;
  const workers = [runWorker(rounds), runWorker(rounds), runWorker(rounds)];
  // The main thread keeps calling while the workers run.
  const outputs = new Set();
  for (let i = 0; i < rounds; i++) {
    try {
      outputs.add(velarn.inlineFragment('<p class="a">' + (i % 3) + '</p>', '.a{color:red}'));
    } catch (err) {
      outputs.add(err.message);
    }
    assert.equal(velarn.version(), '0.18.0');
    assertFails(() => velarn.inline(1), 'StringExpected', 'Expected a string, got Number 1');
  }
  for (const summary of await Promise.all(workers)) {
    assert.deepEqual(summary, {
      keys: ['inline', 'version', 'inlineFragment', 'inlineAsync', 'inlineFragmentAsync', 'inlineMany', 'Inliner', 'EMAIL'],
      versions: rounds,
      outputs: [...outputs].sort(),
      error: {
        isError: true,
        code: 'BooleanExpected',
        message: 'Expected a boolean, got String on Options.keepStyleTags',
      },
      sameException: true,
    });
  }
});

test('the add-on loads again in a new worker after an earlier one has exited', async () => {
  await runWorker(1);
  const summary = await runWorker(1);
  assert.equal(summary.versions, 1);
});
