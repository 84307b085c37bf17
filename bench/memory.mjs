// Peak resident memory of one inline() call on large documents built from the corpus:
//
//   node bench/memory.mjs [--only concatenated-16MB|grown-50MB] [--layout inline|inlineAsync|worker]
//
// The documents (read from the corpus in place, written to a temporary folder):
//   concatenated-16MB  every corpus document in turn, repeated until 16 MiB (as the
//                      stage benchmarks build it; every document's style elements apply
//                      to every other's elements, so the output is several times larger)
//   grown-50MB         the head of the corpus document with the most CSS in its style
//                      elements (under 64 KiB, with a body), then its body repeated until
//                      50 MiB (as the FixedCss stage benchmarks build it)
// Each figure is one child process under /usr/bin/time -v: one that reads the document
// and inlines it once, one that only reads it, and an idle node process. A call runs in
// one of three thread layouts: inline() on the main thread, inlineAsync() (a libuv pool
// thread) or inline() on a worker thread. Besides the peak, the child reports what stays
// resident right after the call (the output still held) and after idling (the output
// dropped, collections run, 0.6 s passed).
import { readFileSync, readdirSync, statSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { tmpdir, loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';

const here = dirname(fileURLToPath(import.meta.url));
const corpusDir = process.env.VELARN_CORPUS_DIR || resolve(here, '../../shared/corpus');
const args = process.argv.slice(2);

function corpusFiles() {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const file = join(dir, name);
      if (statSync(file).isDirectory()) walk(file);
      else if (name.endsWith('.html')) files.push(readFileSync(file));
    }
  };
  walk(corpusDir);
  return files;
}

function concatenated(bytes) {
  const docs = corpusFiles();
  const parts = [];
  let size = 0;
  while (size < bytes) {
    for (const d of docs) {
      parts.push(d);
      size += d.length;
      if (size >= bytes) break;
    }
  }
  return Buffer.concat(parts);
}

function grown(bytes) {
  let best = null;
  let bestCss = 0;
  for (const d of corpusFiles()) {
    const t = d.toString('latin1');
    let css = 0;
    for (let p = t.indexOf('<style'); p !== -1; p = t.indexOf('<style', p + 1)) {
      const end = t.indexOf('</style>', p);
      if (end !== -1) css += end - p;
    }
    if (css > bestCss && t.includes('<body') && t.length < 64 * 1024) {
      best = t;
      bestCss = css;
    }
  }
  const bodyStart = best.indexOf('>', best.indexOf('<body')) + 1;
  let bodyEnd = best.lastIndexOf('</body>');
  if (bodyEnd < bodyStart) bodyEnd = best.length;
  const body = best.slice(bodyStart, bodyEnd);
  const parts = [best.slice(0, bodyStart)];
  let size = bodyStart;
  while (size < bytes) {
    parts.push(body);
    size += body.length;
  }
  parts.push('</body></html>');
  return Buffer.from(parts.join(''), 'latin1');
}

// Resident memory of this process now, in bytes (VmRSS).
function residentBytes() {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync('/proc/self/status', 'utf8'));
  return m ? Number(m[1]) * 1024 : 0;
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Inlines `html` once in the given thread layout and returns the output's length.
async function inlineIn(html, layout) {
  const velarn = createRequire(import.meta.url)('../index.js');
  const options = { loadRemoteStylesheets: false, maxOutputBytes: 2 ** 31 };
  if (layout === 'inline') return Buffer.byteLength(velarn.inline(html, options));
  if (layout === 'inlineAsync') return Buffer.byteLength(await velarn.inlineAsync(html, options));
  // A worker thread: the call runs on the worker's own JavaScript thread.
  const { Worker } = await import('node:worker_threads');
  const source = `const { parentPort, workerData } = require('node:worker_threads');
    const velarn = require(${JSON.stringify(resolve(here, '../index.js'))});
    parentPort.postMessage(Buffer.byteLength(velarn.inline(workerData, ${JSON.stringify(options)})));
    parentPort.on('message', (m) => {
      if (m === 'exit') process.exit(0);
      globalThis.gc?.();
      parentPort.postMessage('collected');
    });`;
  const worker = new Worker(source, { eval: true, workerData: html });
  const length = await new Promise((done, failed) => {
    worker.once('message', done);
    worker.once('error', failed);
  });
  childWorker = worker;
  return length;
}
let childWorker = null;

async function child(file, what) {
  let html = readFileSync(file, 'utf8');
  const input = Buffer.byteLength(html);
  const report = { input, output: 0 };
  if (what !== 'read') {
    report.output = await inlineIn(html, what);
    html = null;
    report.afterCall = residentBytes();
    // Idle: nothing of the call is referenced any more; collections run, time passes.
    for (let i = 0; i < 3; ++i) {
      globalThis.gc?.();
      if (childWorker) {
        childWorker.postMessage('collect');
        await new Promise((done) => childWorker.once('message', done));
      }
      await sleep(200);
    }
    report.afterIdle = residentBytes();
    childWorker?.postMessage('exit');
  }
  console.log(JSON.stringify(report));
}

function peak(childArgs) {
  const r = spawnSync('/usr/bin/time', ['-v', process.execPath, '--expose-gc', ...childArgs], { encoding: 'utf8' });
  const m = /Maximum resident set size \(kbytes\): (\d+)/.exec(r.stderr || '');
  if (r.status !== 0 || !m) throw new Error(`child failed: ${r.stderr}`);
  return { mb: Number(m[1]) / 1024, stdout: r.stdout };
}

function main() {
  const only = args.includes('--only') ? args[args.indexOf('--only') + 1] : null;
  const layouts = args.includes('--layout') ? [args[args.indexOf('--layout') + 1]] : ['inline', 'inlineAsync', 'worker'];
  const documents = [
    ['concatenated-16MB', () => concatenated(16 << 20)],
    ['grown-50MB', () => grown(50 << 20)],
  ].filter(([name]) => !only || name === only);
  console.log(`load average: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  const idle = peak(['-e', '0']).mb;
  console.log(`idle node process: ${idle.toFixed(1)} MB`);
  const dir = mkdtempSync(join(tmpdir(), 'velarn-memory-'));
  try {
    for (const [name, build] of documents) {
      const file = join(dir, `${name}.html`);
      writeFileSync(file, build());
      const self = fileURLToPath(import.meta.url);
      const reading = peak([self, '--child', file, 'read']).mb;
      for (const layout of layouts) {
        const run = peak([self, '--child', file, layout]);
        const { input, output, afterCall, afterIdle } = JSON.parse(run.stdout);
        const mib = (n) => n / (1 << 20);
        const call = run.mb - idle;
        console.log(
          `${name} ${layout}: input ${mib(input).toFixed(1)} MB, output ${mib(output).toFixed(1)} MB; ` +
            `peak ${run.mb.toFixed(1)} MB, ${call.toFixed(1)} MB above an idle process ` +
            `(${(call / mib(input + output)).toFixed(2)}x input + output), ` +
            `${(run.mb - reading).toFixed(1)} MB above one that only reads the input; ` +
            `resident after the call ${mib(afterCall).toFixed(1)} MB, after idling ${mib(afterIdle).toFixed(1)} MB ` +
            `(${(mib(afterIdle) - idle).toFixed(1)} MB above an idle process)`,
        );
      }
      rmSync(file);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

if (args[0] === '--child') await child(args[1], args[2]);
else main();
