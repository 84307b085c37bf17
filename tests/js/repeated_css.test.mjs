import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Worker } from 'node:worker_threads';
import { join } from 'node:path';
import { velarn, root } from './helpers.mjs';
import { corpusFiles } from './corpus.mjs';

// Calls that repeat a style sheet (mail from one template) reuse its parse across
// calls and threads: every repetition, sync, async or in a worker, with any options,
// gives the output and warnings of the first call.

const optionSets = [
  { loadRemoteStylesheets: false },
  { loadRemoteStylesheets: false, keepAtRules: true, keepUninlinable: true },
  { loadRemoteStylesheets: false, inlineStyleTags: false, keepAtRules: true },
  { loadRemoteStylesheets: false, codeBlocks: ['handlebars'], keepAtRules: true, importantMediaRules: true },
];

function outcome(call, options) {
  const warnings = [];
  try {
    const output = call({ ...options, onWarning: (w) => warnings.push({ ...w }) });
    return { output, warnings };
  } catch (err) {
    return { error: err.message, warnings };
  }
}

const workerSource = `
const { parentPort, workerData } = require('node:worker_threads');
const velarn = require(workerData.index);
const results = [];
for (let round = 0; round < workerData.rounds; round++) {
  for (let d = 0; d < workerData.docs.length; d++) {
    for (let o = 0; o < workerData.optionSets.length; o++) {
      const warnings = [];
      let result;
      try {
        const output = velarn.inline(workerData.docs[d], { ...workerData.optionSets[o], onWarning: (w) => warnings.push({ ...w }) });
        result = { output, warnings };
      } catch (err) {
        result = { error: err.message, warnings };
      }
      results.push({ d, o, result });
    }
  }
}
parentPort.postMessage(results);
`;

function runWorker(docs, rounds) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(workerSource, {
      eval: true,
      workerData: { index: join(root, 'index.js'), docs, optionSets, rounds },
    });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => code !== 0 && reject(new Error(`worker exited with ${code}`)));
  });
}

function documents() {
  const files = corpusFiles();
  const docs = [
    '<style>p { color: red } p:nope { x: y } @media print { p { color: blue } } a:hover { color: red }</style><p>x</p><a>y</a>',
    '<style>.{{c}} td { padding: {{p}}px } my-box { margin: 0 }</style><table class="{{c}}"><tr><td>x</td></tr></table><my-box>y</my-box>',
  ];
  if (files) {
    // Every seventh document of the corpus: a spread of sizes and templates.
    for (let i = 0; i < files.length; i += 7) docs.push(readFileSync(files[i], 'utf8'));
  }
  return docs;
}

test('repeated style sheets give the first call\'s output and warnings in every thread layout', async (t) => {
  const docs = documents();
  if (docs.length === 2) t.diagnostic('corpus not found: only the two built-in documents are used');
  // The first call of each pair is the first time this process sees the sheet.
  const expected = docs.map((html) => optionSets.map((options) => outcome((o) => velarn.inline(html, o), options)));
  const workers = [runWorker(docs, 3), runWorker(docs, 3)];
  const asyncCalls = [];
  for (let round = 0; round < 3; round++) {
    for (let d = 0; d < docs.length; d++) {
      for (let o = 0; o < optionSets.length; o++) {
        const warnings = [];
        asyncCalls.push(
          velarn
            .inlineAsync(docs[d], { ...optionSets[o], onWarning: (w) => warnings.push({ ...w }) })
            .then((output) => ({ output, warnings }), (err) => ({ error: err.message, warnings }))
            .then((result) => ({ d, o, result }))
        );
        assert.deepEqual(outcome((x) => velarn.inline(docs[d], x), optionSets[o]), expected[d][o], `sync ${d}/${o}`);
      }
    }
  }
  // Inliner instances with the same options share the parses too.
  const inliners = optionSets.map((options) => new velarn.Inliner(options));
  for (let d = 0; d < docs.length; d++) {
    for (let o = 0; o < optionSets.length; o++) {
      const warnings = [];
      const output = inliners[o].inline(docs[d], { onWarning: (w) => warnings.push({ ...w }) });
      assert.deepEqual({ output, warnings }, expected[d][o], `Inliner ${d}/${o}`);
    }
  }
  for (const { d, o, result } of await Promise.all(asyncCalls)) {
    assert.deepEqual(result, expected[d][o], `async ${d}/${o}`);
  }
  for (const results of await Promise.all(workers)) {
    assert.equal(results.length, 3 * docs.length * optionSets.length);
    for (const { d, o, result } of results) assert.deepEqual(result, expected[d][o], `worker ${d}/${o}`);
  }
});
