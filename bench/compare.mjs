// Velarn beside juice on every document of the corpus, in one process.
//
//   npm run bench                 time both tools per document, then summarize, in two
//                                 modes: warm (each tool's calls in a block on one
//                                 document, blocks of the two tools alternating) and
//                                 cold (single calls alternating between the tools, so
//                                 each call finds the caches holding the other tool's data)
//   node bench/compare.mjs --mode warm|cold   one mode only
//   node bench/compare.mjs --memory   peak resident memory of each tool over the corpus,
//                                     and of Velarn on the corpus concatenated to 16 MB
//
// Options are made equivalent: inline the `style` elements and drop them, fetch
// nothing, keep no at-rules, add no width/height attributes.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { corpusDir, corpusFiles } from '../tests/js/corpus.mjs';

const require = createRequire(import.meta.url);
const args = process.argv.slice(2);
const budgetMs = Number(process.env.VELARN_BENCH_MS || 400);

const velarnOptions = { loadRemoteStylesheets: false };
const juiceOptions = {
  removeStyleTags: true,
  preserveMediaQueries: false,
  preserveFontFaces: false,
  preserveKeyFrames: false,
  preservePseudos: false,
  preserveImportant: true,
  applyWidthAttributes: false,
  applyHeightAttributes: false,
  applyAttributesTableElements: false,
  insertPreservedExtraCss: false,
  xmlMode: false,
};

function corpus() {
  const files = corpusFiles();
  if (!files) {
    console.error(`corpus not found at ${corpusDir} (set VELARN_CORPUS_DIR)`);
    process.exit(0);
  }
  return files.map((p) => ({ name: p.slice(corpusDir.length + 1), html: readFileSync(p, 'utf8') }));
}

const tools = {
  velarn: () => {
    const velarn = require('../index.js');
    return (html) => velarn.inline(html, velarnOptions);
  },
  juice: () => {
    const mod = require('juice');
    const juice = mod.default || mod;
    return (html) => juice(html, juiceOptions);
  },
};

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function timeOnce(fn, html) {
  const t0 = process.hrtime.bigint();
  fn(html);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

// Cold: single calls, alternating between the tools.
function timeCold(run, html) {
  const samples = { velarn: [], juice: [] };
  const start = Date.now();
  while (samples.juice.length < 5 || (Date.now() - start < budgetMs && samples.juice.length < 200)) {
    samples.velarn.push(timeOnce(run.velarn, html));
    samples.juice.push(timeOnce(run.juice, html));
  }
  return { v: median(samples.velarn), j: median(samples.juice) };
}

// Warm: blocks of calls of one tool (about 10 ms each), the tools' blocks alternating;
// a block's time per call is one sample.
function timeWarm(run, html) {
  const samples = { velarn: [], juice: [] };
  const block = (name, n) => {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) run[name](html);
    return Number(process.hrtime.bigint() - t0) / 1e6 / n;
  };
  const sizes = {};
  for (const name of ['velarn', 'juice']) {
    const once = Math.max(block(name, 1), 1e-4);
    sizes[name] = Math.max(1, Math.min(10000, Math.round(10 / once)));
  }
  const start = Date.now();
  while (samples.juice.length < 3 || (Date.now() - start < budgetMs && samples.juice.length < 50)) {
    samples.velarn.push(block('velarn', sizes.velarn));
    samples.juice.push(block('juice', sizes.juice));
  }
  return { v: median(samples.velarn), j: median(samples.juice) };
}

function summarize(mode, rows) {
  const geo = Math.exp(rows.reduce((a, r) => a + Math.log(r[mode].j / r[mode].v), 0) / rows.length);
  const bytes = rows.reduce((a, r) => a + r.bytes, 0);
  const vt = rows.reduce((a, r) => a + r[mode].v, 0);
  const jt = rows.reduce((a, r) => a + r[mode].j, 0);
  const worst = rows.reduce((a, r) => (r[mode].j / r[mode].v < a[mode].j / a[mode].v ? r : a), rows[0]);
  const largest = rows.reduce((a, r) => (r.bytes > a.bytes ? r : a), rows[0]);
  console.log(`${mode}: geometric mean speed-up ${geo.toFixed(1)}x; lowest ${(worst[mode].j / worst[mode].v).toFixed(1)}x ` +
    `(${worst.name}); largest document (${largest.name}) ${(largest[mode].j / largest[mode].v).toFixed(1)}x; ` +
    `throughput velarn ${(bytes / 1e6 / (vt / 1e3)).toFixed(1)} MB/s, juice ${(bytes / 1e6 / (jt / 1e3)).toFixed(2)} MB/s`);
}

// The JavaScript boundary alone: an empty document, and a call that fails at once.
function boundary() {
  const velarn = require('../index.js');
  const perCall = (fn) => {
    for (let i = 0; i < 20000; i++) fn();
    const n = 200000;
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) fn();
    return Number(process.hrtime.bigint() - t0) / 1e3 / n;
  };
  const empty = perCall(() => velarn.inline(''));
  const version = perCall(() => velarn.version());
  console.log(`boundary: inline('') ${empty.toFixed(2)} us per call, version() ${version.toFixed(3)} us per call`);
}

function compare() {
  const modeArg = args.includes('--mode') ? args[args.indexOf('--mode') + 1] : 'both';
  const modes = modeArg === 'both' ? ['warm', 'cold'] : [modeArg];
  const docs = corpus();
  const run = { velarn: tools.velarn(), juice: tools.juice() };
  const rows = [];
  for (const doc of docs) {
    const ok = {};
    for (const [name, fn] of Object.entries(run)) {
      try {
        fn(doc.html);
        fn(doc.html); // warm-up
        ok[name] = true;
      } catch (err) {
        ok[name] = false;
        console.error(`${name} failed on ${doc.name}: ${err.message}`);
      }
    }
    if (!ok.velarn || !ok.juice) continue;
    const row = { name: doc.name, bytes: Buffer.byteLength(doc.html) };
    if (modes.includes('warm')) row.warm = timeWarm(run, doc.html);
    if (modes.includes('cold')) row.cold = timeCold(run, doc.html);
    rows.push(row);
  }
  const pad = (s, n) => String(s).padEnd(n);
  const header = [pad('document', 58), pad('KB', 8)];
  for (const m of modes) header.push(pad(`${m} velarn ms`, 16), pad(`${m} juice ms`, 15), pad('speed-up', 10));
  console.log(header.join(''));
  for (const r of rows) {
    const line = [pad(r.name, 58), pad((r.bytes / 1024).toFixed(1), 8)];
    for (const m of modes) {
      line.push(pad(r[m].v.toFixed(4), 16), pad(r[m].j.toFixed(2), 15), pad((r[m].j / r[m].v).toFixed(1) + 'x', 10));
    }
    console.log(line.join(''));
  }
  const bytes = rows.reduce((a, r) => a + r.bytes, 0);
  console.log(`\n${rows.length} documents, ${(bytes / 1e6).toFixed(2)} MB`);
  for (const m of modes) summarize(m, rows);
  boundary();
}

// One tool over the whole corpus in a process of its own, for /usr/bin/time -v.
function memoryChild(tool) {
  const fn = tools[tool]();
  for (const doc of corpus()) {
    try {
      fn(doc.html);
    } catch {}
  }
}

// The corpus concatenated to at least `bytes` (as the stage benchmarks build it).
function concatenated(bytes) {
  const docs = corpus();
  const parts = [];
  let size = 0;
  while (size < bytes) {
    for (const d of docs) {
      parts.push(d.html);
      size += Buffer.byteLength(d.html);
      if (size >= bytes) break;
    }
  }
  return parts.join('');
}

// Inlines the 16 MB document once (or only builds it, for the baseline).
function largeChild(what) {
  const html = concatenated(16 << 20);
  if (what === 'velarn') tools.velarn()(html);
  console.log(Buffer.byteLength(html));
}

function peakRss(args) {
  const r = spawnSync('/usr/bin/time', ['-v', process.execPath, ...args], { encoding: 'utf8' });
  const m = /Maximum resident set size \(kbytes\): (\d+)/.exec(r.stderr || '');
  return { mb: m ? Number(m[1]) / 1024 : NaN, stdout: r.stdout };
}

function memory() {
  for (const tool of ['velarn', 'juice']) {
    const r = spawnSync('/usr/bin/time', ['-v', process.execPath, fileURLToPath(import.meta.url), '--child', tool], {
      encoding: 'utf8',
    });
    const m = /Maximum resident set size \(kbytes\): (\d+)/.exec(r.stderr || '');
    console.log(`${tool}: peak RSS ${m ? (Number(m[1]) / 1024).toFixed(1) + ' MB' : 'unknown (' + r.stderr + ')'}`);
  }
  const base = spawnSync('/usr/bin/time', ['-v', process.execPath, '-e', '0'], { encoding: 'utf8' });
  const m = /Maximum resident set size \(kbytes\): (\d+)/.exec(base.stderr || '');
  if (m) console.log(`(an empty node process: ${(Number(m[1]) / 1024).toFixed(1)} MB)`);
  // The 16 MB document: Velarn's peak against a process that only builds the input.
  const self = fileURLToPath(import.meta.url);
  const base16 = peakRss([self, '--large-child', 'none']);
  const run16 = peakRss([self, '--large-child', 'velarn']);
  const inputMb = Number(run16.stdout.trim()) / (1 << 20);
  console.log(`16 MB document (${inputMb.toFixed(1)} MB): peak RSS ${run16.mb.toFixed(1)} MB, ` +
    `${(run16.mb - base16.mb).toFixed(1)} MB above a process holding only the input ` +
    `(${((run16.mb - base16.mb) / inputMb).toFixed(1)}x the input)`);
}

if (args[0] === '--child') memoryChild(args[1]);
else if (args[0] === '--large-child') largeChild(args[1]);
else if (args.includes('--memory')) memory();
else compare();
