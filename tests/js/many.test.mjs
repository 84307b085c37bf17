import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { velarn, assertFails } from './helpers.mjs';
import { startServer } from './http_server.mjs';
import { corpusDir, corpusFiles } from './corpus.mjs';

function corpusDocuments() {
  const files = corpusFiles();
  assert.ok(files, `no corpus at ${corpusDir} (set VELARN_CORPUS_DIR)`);
  return files.map((file) => readFileSync(file, 'utf8'));
}

test('inlineMany gives what inline gives for each document, in order, also through an Inliner', async () => {
  const documents = corpusDocuments();
  assert.ok(documents.length > 50, `corpus found at ${corpusDir}`);
  const options = { loadRemoteStylesheets: false, keepAtRules: true, minifyCss: true };
  const expected = documents.map((d) => velarn.inline(d, options));
  const outputs = await velarn.inlineMany(documents, options);
  assert.equal(outputs.length, documents.length);
  outputs.forEach((out, i) => assert.ok(out === expected[i], `document ${i}`));
  const again = await new velarn.Inliner(options).inlineMany(documents);
  again.forEach((out, i) => assert.ok(out === expected[i], `document ${i} through an Inliner`));
  assert.deepEqual(await velarn.inlineMany([]), []);
});

test('a failing document rejects the batch, or with settled: true has its own record', async () => {
  const documents = ['<p>a</p>', '<link rel="stylesheet" href="/nonexistent/a.css"><p>b</p>', '<p>c</p>'];
  await assert.rejects(velarn.inlineMany(documents), {
    code: 'GenericFailure',
    message: 'Missing stylesheet file: /nonexistent/a.css',
  });
  const settled = await velarn.inlineMany(documents, { settled: true });
  assert.deepEqual(settled[0], { status: 'fulfilled', value: '<html><head></head><body><p>a</p></body></html>' });
  assert.equal(settled[1].status, 'rejected');
  assert.ok(settled[1].reason instanceof Error);
  assert.deepEqual({ code: settled[1].reason.code, message: settled[1].reason.message }, {
    code: 'GenericFailure',
    message: 'Missing stylesheet file: /nonexistent/a.css',
  });
  assert.deepEqual(settled[2], { status: 'fulfilled', value: '<html><head></head><body><p>c</p></body></html>' });
});

test('inlineMany checks its arguments before anything runs, and rejects with the errors', async () => {
  for (const [args, code, message] of [
    [[], 'ArrayExpected', 'Expected an array of strings, got Undefined'],
    [['<p>'], 'ArrayExpected', 'Expected an array of strings, got String'],
    [[{ length: 1, 0: '<p>' }], 'ArrayExpected', 'Expected an array of strings, got Object'],
    [[['<p>', 2]], 'StringExpected', 'Expected a string, got Number 2 on documents[1]'],
    [[['<p>'], { keepStyleTags: 1 }], 'BooleanExpected', 'Expected a boolean, got Number 1 on Options.keepStyleTags'],
    [[['<p>'], { settled: 'yes' }], 'BooleanExpected', 'Expected a boolean, got String on Options.settled'],
    [[['<p>'], { cache: { size: 0 } }], 'GenericFailure', 'Cache size must be an integer greater than zero'],
  ]) {
    await assert.rejects(velarn.inlineMany(...args), (err) => {
      assert.deepEqual({ code: err.code, message: err.message }, { code, message });
      return true;
    });
  }
  const inliner = new velarn.Inliner();
  await assert.rejects(inliner.inlineMany(['<p>', null]), { code: 'StringExpected', message: 'Expected a string, got Null on documents[1]' });
  await assert.rejects(inliner.inlineMany(['<p>'], { signal: 5 }), { code: 'ObjectExpected' });
});

test('one batch shares its cache; an Inliner shares its cache with its batches', async () => {
  const server = await startServer({ '/font.css': { body: 'p{font-family:serif}' } });
  try {
    const html = `<link rel="stylesheet" href="${server.url('/font.css')}"><p>x</p>`;
    const documents = Array.from({ length: 40 }, () => html);
    const expected = '<html><head></head><body><p style="font-family: serif">x</p></body></html>';
    const inliner = new velarn.Inliner({ cache: { size: 4 } });
    assert.equal(inliner.inline(html), expected);
    for (const out of await inliner.inlineMany(documents)) assert.equal(out, expected);
    assert.equal(await server.count('/font.css'), 1);
    // A batch of the functional form has a cache of its own, filled once: documents
    // in flight that miss at the same moment wait for the one fetch.
    for (const out of await velarn.inlineMany(documents, { cache: { size: 4 } })) assert.equal(out, expected);
    assert.equal(await server.count('/font.css'), 2);
  } finally {
    await server.stop();
  }
});

test('an abort ends a batch at once with an AbortError', async () => {
  const server = await startServer({ '/slow.css': { body: 'p{color:red}', delayMs: 20000 } });
  try {
    const documents = Array.from({ length: 50 }, () => `<link rel="stylesheet" href="${server.url('/slow.css')}">`);
    const controller = new AbortController();
    const pending = velarn.inlineMany(documents, { signal: controller.signal });
    setTimeout(() => controller.abort(), 100);
    await assert.rejects(pending, (err) => err instanceof DOMException && err.name === 'AbortError');
    await server.abandoned('/slow.css');
    await assert.rejects(velarn.inlineMany(['<p>'], { signal: AbortSignal.abort() }), { name: 'AbortError' });
  } finally {
    await server.stop();
  }
});
