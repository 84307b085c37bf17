// Velarn beside juice on every document of the corpus, in one process.
//
//   npm run bench                 time both tools per document, then summarize
//   node bench/compare.mjs --memory   peak resident memory of each tool over the corpus,
//                                     and of Velarn on the corpus concatenated to 16 MB
//
// Options are made equivalent: inline the `style` elements and drop them, fetch
// nothing, keep no at-rules, add no width/height attributes.
import { readFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const corpusDir = process.env.VELARN_CORPUS_DIR || resolve(here, '../../shared/corpus');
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
  if (!existsSync(corpusDir)) {
    console.error(`corpus not found at ${corpusDir} (set VELARN_CORPUS_DIR)`);
    process.exit(0);
  }
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (name.endsWith('.html')) files.push(p);
    }
  };
  walk(corpusDir);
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

function compare() {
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
    const samples = { velarn: [], juice: [] };
    const start = Date.now();
    // Alternate the tools so that both see the same machine state.
    while (samples.juice.length < 5 || (Date.now() - start < budgetMs && samples.juice.length < 200)) {
      samples.velarn.push(timeOnce(run.velarn, doc.html));
      samples.juice.push(timeOnce(run.juice, doc.html));
    }
    const v = median(samples.velarn);
    const j = median(samples.juice);
    rows.push({ name: doc.name, bytes: Buffer.byteLength(doc.html), v, j, ratio: j / v });
  }
  const pad = (s, n) => String(s).padEnd(n);
  console.log(pad('document', 58), pad('KB', 8), pad('velarn ms', 11), pad('juice ms', 11), 'speed-up');
  for (const r of rows) {
    console.log(pad(r.name, 58), pad((r.bytes / 1024).toFixed(1), 8), pad(r.v.toFixed(3), 11),
      pad(r.j.toFixed(2), 11), r.ratio.toFixed(1) + 'x');
  }
  const geo = Math.exp(rows.reduce((a, r) => a + Math.log(r.ratio), 0) / rows.length);
  const bytes = rows.reduce((a, r) => a + r.bytes, 0);
  const vt = rows.reduce((a, r) => a + r.v, 0);
  const jt = rows.reduce((a, r) => a + r.j, 0);
  const largest = rows.reduce((a, r) => (r.bytes > a.bytes ? r : a), rows[0]);
  console.log(`\n${rows.length} documents, ${(bytes / 1e6).toFixed(2)} MB`);
  console.log(`geometric mean speed-up: ${geo.toFixed(1)}x`);
  console.log(`largest document (${largest.name}): ${largest.ratio.toFixed(1)}x`);
  console.log(`throughput: velarn ${(bytes / 1e6 / (vt / 1e3)).toFixed(1)} MB/s, juice ${(bytes / 1e6 / (jt / 1e3)).toFixed(2)} MB/s`);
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
