// The add-on must never take its host process down: not when only workers load it and
// exit in any order, not when memory runs out. Each case runs in a child process, so a
// crash shows as the child's exit status instead of ending the test run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { root } from './helpers.mjs';

const index = join(root, 'index.js');
const sanitized = Boolean(process.env.VELARN_ADDON && /sanitize/.test(process.env.VELARN_ADDON));

function runChild(source, { prefix = [] } = {}) {
  const command = [...prefix, process.execPath, '-e', source];
  const child = spawnSync(command[0], command.slice(1), { encoding: 'utf8', timeout: 120_000 });
  assert.equal(child.error, undefined, `could not run the child: ${child.error}`);
  return child;
}

// The main thread never loads the add-on; workers load it, call it and exit.
const workerSource = `const v = require(${JSON.stringify(index)});
const out = v.inlineFragment('<p class=a>x</p>', '.a{color:red}');
if (out !== '<p class="a" style="color: red">x</p>') process.exit(3);`;
const workerLayout = (layout) => `
const { Worker } = require('node:worker_threads');
const source = ${JSON.stringify(workerSource)};
const start = () => new Promise((resolve, reject) => {
  const w = new Worker(source, { eval: true });
  w.once('error', reject);
  w.once('exit', (code) => (code === 0 ? resolve() : reject(new Error('worker exit ' + code))));
});
const layout = ${JSON.stringify(layout)};
(async () => {
  if (layout.together) await Promise.all(Array.from({ length: layout.together }, start));
  if (layout.waves) {
    // Workers exit while others start: each that ends starts the next.
    let started = 0;
    const chain = async () => { while (started < layout.waves.total) { started++; await start(); } };
    await Promise.all(Array.from({ length: layout.waves.width }, chain));
  }
  console.log('done');
})().catch((err) => { console.error(err); process.exit(2); });
`;

test('workers that load the add-on and exit never crash the process', async (t) => {
  const layouts = [
    { together: 1 },
    { together: 2 },
    { together: 4 },
    { together: 8 },
    { waves: { width: 4, total: 24 } },
    { together: 3, waves: { width: 2, total: 6 } },
  ];
  for (const layout of layouts) {
    await t.test(JSON.stringify(layout), () => {
      const child = runChild(workerLayout(layout));
      assert.deepEqual({ status: child.status, signal: child.signal, stdout: child.stdout.trim() },
        { status: 0, signal: null, stdout: 'done' }, child.stderr);
    });
  }
});

test('running out of memory fails the call with "Out of memory" and the process lives on', {
  skip: sanitized && 'AddressSanitizer reserves more address space than the limit allows',
}, () => {
  // An address-space limit makes the allocator's requests fail for real: 40 million
  // elements need far more than 3 GB of tree.
  const source = `
const v = require(${JSON.stringify(index)});
const out = [];
try { v.inline('<p>'.repeat(4e7)); out.push('no failure'); } catch (e) { out.push(e.code + ': ' + e.message); }
out.push(v.inline('<style>p{color:red}</style><p>x</p>'));
console.log(JSON.stringify(out));`;
  const child = runChild(source, { prefix: ['prlimit', `--as=${3 * 2 ** 30}`] });
  assert.deepEqual({ status: child.status, signal: child.signal }, { status: 0, signal: null }, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), [
    'GenericFailure: Out of memory',
    '<html><head></head><body><p style="color: red">x</p></body></html>',
  ]);
});
