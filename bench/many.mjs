// Documents per second of inlineMany on the corpus for several thread-pool sizes:
//   node bench/many.mjs [--rounds N] [--threads 1,2,4,8,15]
// Each size runs in a child process of its own (libuv reads UV_THREADPOOL_SIZE when its
// pool starts). Links are not loaded, so the figures are the machine's inlining work.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { availableParallelism, loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { corpusDir, corpusFiles } from '../tests/js/corpus.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i === -1 ? fallback : process.argv[i + 1];
};

if (process.env.VELARN_MANY_CHILD) {
  const velarn = createRequire(import.meta.url)('../index.js');
  const files = corpusFiles();
  if (!files) throw new Error(`no corpus at ${corpusDir} (set VELARN_CORPUS_DIR)`);
  const documents = files.map((file) => readFileSync(file, 'utf8'));
  const rounds = Number(process.env.VELARN_MANY_ROUNDS);
  const batch = Array.from({ length: rounds }, () => documents).flat();
  const bytes = batch.reduce((n, d) => n + Buffer.byteLength(d), 0);
  const inliner = new velarn.Inliner({ loadRemoteStylesheets: false, keepAtRules: true });
  await inliner.inlineMany(documents); // warm-up: code, allocator, pool threads
  const best = [];
  for (let run = 0; run < 3; run++) {
    const t0 = process.hrtime.bigint();
    await inliner.inlineMany(batch);
    best.push(Number(process.hrtime.bigint() - t0) / 1e9);
  }
  const seconds = Math.min(...best);
  process.stdout.write(JSON.stringify({ documents: batch.length, seconds, bytes }));
} else {
  const rounds = Number(arg('--rounds', '20'));
  const all = availableParallelism();
  const sizes = (arg('--threads', `1,2,4,8,${all}`) || '').split(',').map(Number);
  console.log(`corpus ${corpusDir}, ${rounds} rounds; load average before: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log('threads  documents/s   MB/s  speed-up  load(1m)');
  let base;
  for (const threads of sizes) {
    const r = spawnSync(process.execPath, [fileURLToPath(import.meta.url)], {
      env: { ...process.env, VELARN_MANY_CHILD: '1', VELARN_MANY_ROUNDS: String(rounds), UV_THREADPOOL_SIZE: String(threads) },
      encoding: 'utf8',
    });
    if (r.status !== 0) throw new Error(r.stderr);
    const { documents, seconds, bytes } = JSON.parse(r.stdout);
    const rate = documents / seconds;
    base ??= rate;
    console.log(
      `${String(threads).padStart(7)}  ${rate.toFixed(0).padStart(11)}  ${(bytes / seconds / 1e6).toFixed(0).padStart(5)}  ` +
        `${(rate / base).toFixed(2).padStart(8)}  ${loadavg()[0].toFixed(1).padStart(8)}`,
    );
  }
}
