'use strict';
// The CLI's batch mode: many documents, each written into the output folder under
// its own name, inlined on the thread pool with a fixed number in flight.

const fs = require('fs');
const fsp = require('fs/promises');
const path = require('path');
const { pathToFileURL } = require('url');

const HTML = /\.html?$/i;

// Every input document as { source, target }: a file named on the command line goes
// to DIR/<its name>, a file found in a folder to DIR/<its path inside the folder>.
// Folders are searched depth first in name order; symbolic links to folders are not
// followed (no loops), and only regular files are read (no FIFOs or devices). The
// output folder itself is never searched.
function collectInputs(inputs, outputDir) {
  const jobs = [];
  const outputReal = realpathOrSelf(outputDir);
  for (const input of inputs) {
    let stat;
    try {
      stat = fs.statSync(input);
    } catch (err) {
      throw new Error(`cannot read input ${input}: ${err.message}`);
    }
    if (stat.isFile()) {
      jobs.push({ source: input, target: path.join(outputDir, path.basename(input)) });
      continue;
    }
    if (!stat.isDirectory()) throw new Error(`cannot read input ${input}: not a regular file or a folder`);
    const pending = [input];
    while (pending.length) {
      const dir = pending.pop();
      if (realpathOrSelf(dir) === outputReal) continue;
      const entries = fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? 1 : -1));
      for (const entry of entries) {
        const file = path.join(dir, entry.name);
        if (entry.isDirectory()) {
          pending.push(file);
        } else if (HTML.test(entry.name) && (entry.isFile() || (entry.isSymbolicLink() && isRegularFile(file)))) {
          jobs.push({ source: file, target: path.join(outputDir, path.relative(input, file)) });
        }
      }
    }
  }
  jobs.sort((a, b) => (a.source < b.source ? -1 : a.source > b.source ? 1 : 0));
  const seen = new Map();
  for (const job of jobs) {
    const key = path.resolve(job.target);
    if (seen.has(key)) throw new Error(`${seen.get(key)} and ${job.source} would both be written to ${job.target}`);
    seen.set(key, job.source);
  }
  return jobs;
}

function realpathOrSelf(file) {
  try {
    return fs.realpathSync(file);
  } catch {
    return path.resolve(file);
  }
}

function isRegularFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// Writes through a temporary file in the same folder, so that a failed write never
// leaves a partial output (or destroys an earlier one).
async function writeAtomically(file, text) {
  const target = path.resolve(file);
  await fsp.mkdir(path.dirname(target), { recursive: true });
  const temp = path.join(path.dirname(target), `.${path.basename(target)}.${process.pid}.velarn-tmp`);
  try {
    await fsp.writeFile(temp, text, { flag: 'wx' });
    await fsp.rename(temp, target);
  } catch (err) {
    await fsp.unlink(temp).catch(() => {});
    throw new Error(`cannot write ${file}: ${err.message}`);
  }
}

// A one-line progress bar on a terminal; nothing anywhere else.
function progressBar(total, stream) {
  if (!stream.isTTY) return { update() {}, done() {} };
  let last = 0;
  const draw = (count) => {
    const width = Math.max(10, Math.min(40, (stream.columns || 80) - 30));
    const filled = total === 0 ? width : Math.round((count / total) * width);
    stream.write(`\r[${'#'.repeat(filled)}${'.'.repeat(width - filled)}] ${count}/${total} files`);
  };
  return {
    update(count) {
      const now = Date.now();
      if (now - last < 100 && count < total) return;
      last = now;
      draw(count);
    },
    done() {
      stream.write('\r\x1b[2K');
    },
  };
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} kB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

/**
 * Inlines every input into cli.output; resolves to the exit status (1 when any
 * document failed). One Inliner per source folder (or one for all with
 * --base-url), so that each folder's documents share a stylesheet cache and their
 * relative links resolve next to them.
 */
async function run(cli, velarn, printWarning) {
  const started = process.hrtime.bigint();
  const jobs = collectInputs(cli.inputs, cli.output);
  const inliners = new Map();
  const inlinerFor = (source) => {
    const dir = path.dirname(path.resolve(source));
    const key = cli.options.baseUrl === undefined ? dir : '';
    if (!inliners.has(key)) {
      const options = { cache: { size: 256 }, ...cli.options };
      if (cli.options.baseUrl === undefined) options.baseUrl = pathToFileURL(dir + path.sep).href;
      inliners.set(key, new velarn.Inliner(options));
    }
    return inliners.get(key);
  };

  const bar = progressBar(jobs.length, process.stderr);
  let next = 0;
  let finished = 0;
  let bytesIn = 0;
  let bytesOut = 0;
  const failures = [];
  const warnings = [];
  const one = async (job) => {
    const onWarning = cli.quiet ? undefined : (w) => warnings.push([job.source, w]);
    const html = await fsp.readFile(job.source, 'utf8').catch((err) => {
      throw new Error(`cannot read input ${job.source}: ${err.message}`);
    });
    const inliner = inlinerFor(job.source);
    const out =
      cli.css === undefined
        ? await inliner.inlineAsync(html, { onWarning })
        : await inliner.inlineFragmentAsync(html, cli.css, { onWarning });
    await writeAtomically(job.target, out);
    bytesIn += Buffer.byteLength(html);
    bytesOut += Buffer.byteLength(out);
  };
  const worker = async () => {
    while (next < jobs.length) {
      const job = jobs[next++];
      try {
        await one(job);
      } catch (err) {
        failures.push([job.source, err instanceof Error ? err.message : String(err)]);
      }
      finished++;
      bar.update(finished);
    }
  };
  await Promise.all(Array.from({ length: Math.min(cli.jobs, jobs.length) }, worker));
  bar.done();

  for (const [source, warning] of warnings) printWarning(source, warning);
  for (const [source, message] of failures) {
    process.stderr.write(`velarn: ${source}: ${message.startsWith(source) ? message.slice(source.length + 2) : message}\n`);
  }
  if (!cli.quiet) {
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const ok = jobs.length - failures.length;
    process.stderr.write(
      `velarn: ${ok} of ${jobs.length} files inlined (${formatBytes(bytesIn)} in, ${formatBytes(bytesOut)} out) ` +
        `in ${seconds.toFixed(2)} s, ${(jobs.length / seconds).toFixed(0)} files/s, ${cli.jobs} at once; ` +
        `${failures.length} failed\n`,
    );
  }
  return failures.length ? 1 : 0;
}

module.exports = { run, collectInputs };
