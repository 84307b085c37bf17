// Peak resident memory of one inline() call on large documents built from the corpus:
//
//   node bench/memory.mjs [--only concatenated-16MB|grown-50MB]
//
// The documents (read from the corpus in place, written to a temporary folder):
//   concatenated-16MB  every corpus document in turn, repeated until 16 MiB (as the
//                      stage benchmarks build it; every document's style elements apply
//                      to every other's elements, so the output is several times larger)
//   grown-50MB         the head of the corpus document with the most CSS in its style
//                      elements (under 64 KiB, with a body), then its body repeated until
//                      50 MiB (as the FixedCss stage benchmarks build it)
// Each figure is one child process under /usr/bin/time -v: one that reads the document
// and inlines it once, one that only reads it, and an idle node process.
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

function child(file, what) {
  const html = readFileSync(file, 'utf8');
  let out = '';
  if (what === 'inline') {
    const velarn = createRequire(import.meta.url)('../index.js');
    out = velarn.inline(html, { loadRemoteStylesheets: false, maxOutputBytes: 2 ** 31 });
  }
  console.log(JSON.stringify({ input: Buffer.byteLength(html), output: Buffer.byteLength(out) }));
}

function peak(childArgs) {
  const r = spawnSync('/usr/bin/time', ['-v', process.execPath, ...childArgs], { encoding: 'utf8' });
  const m = /Maximum resident set size \(kbytes\): (\d+)/.exec(r.stderr || '');
  if (r.status !== 0 || !m) throw new Error(`child failed: ${r.stderr}`);
  return { mb: Number(m[1]) / 1024, stdout: r.stdout };
}

function main() {
  const only = args.includes('--only') ? args[args.indexOf('--only') + 1] : null;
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
      const run = peak([self, '--child', file, 'inline']);
      const { input, output } = JSON.parse(run.stdout);
      const mib = (n) => n / (1 << 20);
      const call = run.mb - idle;
      console.log(
        `${name}: input ${mib(input).toFixed(1)} MB, output ${mib(output).toFixed(1)} MB; ` +
          `peak ${run.mb.toFixed(1)} MB, ${call.toFixed(1)} MB above an idle process ` +
          `(${(call / mib(input + output)).toFixed(2)}x input + output), ` +
          `${(run.mb - reading).toFixed(1)} MB above one that only reads the input`,
      );
      rmSync(file);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

if (args[0] === '--child') child(args[1], args[2]);
else main();
