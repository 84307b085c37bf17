// Development tool (not part of CI): renders each corpus document as it is and as
// Velarn inlines it, in Chromium, at a desktop and a phone width, and compares the
// computed style (every longhand property, custom properties aside) and the layout box
// of every element, matched in document order. Prints one line per document and width:
// "[same]" or the properties that differ, with an example element.
//
// Setup (local only):  apt-get install -y chromium
//                      cd tools/render_check && npm install --no-save playwright-core
// Run:                 node tools/render_check/render_check.mjs [options] [filter...]
//   --corpus DIR        the corpus (default $VELARN_CORPUS_DIR or ../shared/corpus)
//   --widths 800,375    viewport widths
//   --options JSON      inline options (default: the responsive e-mail set below)
//   --preset NAME       take the options from velarn[NAME] (for example EMAIL)
//   --baseline JSON     compare with Velarn's output under these options instead of
//                       the original (shows what one option changes in rendering)
//   --no-box            compare computed style only, not layout boxes
//   --jobs N            documents rendered at once (default 1; the machine may be shared)
//   --verbose           list every differing property, not just the first few
//   filter...           only documents whose path contains one of these texts
//
// Both sides are served from one made-up origin, so relative images and local
// stylesheets resolve alike; remote stylesheets are removed from the input first (the
// browser here cannot reach them, and they would abort on the original side too).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const require = createRequire(import.meta.url);
const velarn = require(path.join(repo, 'index.js'));

const args = process.argv.slice(2);
const flag = (name, fallback) => {
  const i = args.indexOf(name);
  if (i < 0) return fallback;
  const [value] = args.splice(i, 2).slice(1);
  return value;
};
const has = (name) => {
  const i = args.indexOf(name);
  if (i >= 0) args.splice(i, 1);
  return i >= 0;
};
const corpus = path.resolve(flag('--corpus', process.env.VELARN_CORPUS_DIR ?? path.join(repo, '../shared/corpus')));
const widths = flag('--widths', '800,375').split(',').map(Number);
const preset = flag('--preset', undefined);
const optionsText = flag('--options', undefined);
const baselineText = flag('--baseline', undefined);
const compareBoxes = !has('--no-box');
const verbose = has('--verbose');
const jobs = Math.max(1, Number(flag('--jobs', '1')) || 1);
const filters = args;

let options = { keepAtRules: true, keepUninlinable: true, importantMediaRules: true };
if (preset) options = { ...velarn[preset] };
if (optionsText) options = JSON.parse(optionsText);
const baseline = baselineText === undefined ? null : JSON.parse(baselineText);

if (!fs.existsSync(path.join(corpus, 'index.tsv'))) {
  console.error(`render_check: no corpus at ${corpus} (set --corpus or VELARN_CORPUS_DIR)`);
  process.exit(2);
}
const documents = fs.readFileSync(path.join(corpus, 'index.tsv'), 'utf8').trim().split('\n').slice(1)
  .map((line) => line.split('\t')[0])
  .filter((p) => filters.length === 0 || filters.some((f) => p.includes(f)));

// Remote stylesheet links (http:, https:, protocol-relative) go on neither side.
const REMOTE_LINK = /<link\b[^>]*\bhref\s*=\s*["']?\s*(?:https?:)?\/\/[^>]*>/gi;
const stripRemote = (html) => html.replace(REMOTE_LINK, (tag) => (/stylesheet/i.test(tag) ? '' : tag));

const ORIGIN = 'http://render.check';
const MIME = { '.html': 'text/html', '.css': 'text/css', '.png': 'image/png', '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg', '.gif': 'image/gif', '.svg': 'image/svg+xml' };

// Runs in the page: per element of the document (head and its contents aside, as
// the inliner removes style and link elements there), its tag, its computed
// longhands and its layout box.
function snapshot(compareBoxes) {
  const out = [];
  const head = document.head;
  for (const el of document.querySelectorAll('*')) {
    if (head && (el === head || head.contains(el))) continue;
    const tag = el.localName;
    if (tag === 'style' || tag === 'link' || tag === 'script') continue;
    const cs = getComputedStyle(el);
    const props = {};
    for (let i = 0; i < cs.length; i++) {
      const name = cs[i];
      if (name.startsWith('--')) continue;
      props[name] = cs.getPropertyValue(name);
    }
    if (compareBoxes) {
      const r = el.getBoundingClientRect();
      props['(box)'] = [r.x, r.y, r.width, r.height].map((v) => Math.round(v * 4) / 4).join(' ');
    }
    let where = tag;
    if (el.id) where += '#' + el.id;
    else if (el.classList.length) where += '.' + [...el.classList].join('.');
    let depth = 0;
    for (let p = el.parentElement; p; p = p.parentElement) depth++;
    out.push({ tag, where, depth, props });
  }
  return { mode: document.compatMode, elements: out };
}

function compare(a, b) {
  const diffs = new Map(); // property -> first example
  if (a.mode !== b.mode) diffs.set('(compatMode)', `${a.mode} vs ${b.mode}`);
  if (a.elements.length !== b.elements.length) {
    diffs.set('(elements)', `${a.elements.length} vs ${b.elements.length}`);
  }
  const n = Math.min(a.elements.length, b.elements.length);
  const boxDiffers = [];
  for (let i = 0; i < n; i++) {
    const x = a.elements[i];
    const y = b.elements[i];
    if (x.tag !== y.tag) {
      diffs.set('(structure)', `element ${i}: ${x.where} vs ${y.where}`);
      break;
    }
    for (const name of new Set([...Object.keys(x.props), ...Object.keys(y.props)])) {
      if (name === '(box)') {
        if (x.props[name] !== y.props[name]) boxDiffers.push(i);
        continue;
      }
      if (x.props[name] !== y.props[name] && !diffs.has(name)) {
        diffs.set(name, `${x.where} (#${i}): ${JSON.stringify(x.props[name])} vs ${JSON.stringify(y.props[name])}`);
      }
    }
  }
  // A box that moves moves its ancestors' boxes too: name the first element whose box
  // differs while no element inside it does, where the difference starts.
  if (boxDiffers.length) {
    const differs = new Set(boxDiffers);
    const first = boxDiffers.find((i) => {
      for (let k = i + 1; k < n && a.elements[k].depth > a.elements[i].depth; k++) if (differs.has(k)) return false;
      return true;
    }) ?? boxDiffers[0];
    const x = a.elements[first];
    diffs.set('(box)', `${x.where} (#${first}): ${JSON.stringify(x.props['(box)'])} vs ${JSON.stringify(b.elements[first].props['(box)'])}`);
  }
  return diffs;
}

const executablePath = process.env.CHROMIUM ?? execFileSync('which', ['chromium']).toString().trim();
const browser = await chromium.launch({ executablePath });
let same = 0;
let total = 0;
const failures = [];

// Renders one document at every width; returns its report lines (printed in corpus order).
async function checkDocument(doc) {
  const lines = [];
  const file = path.join(corpus, doc);
  const original = stripRemote(fs.readFileSync(file, 'utf8'));
  let inlined;
  let left = original;
  try {
    const baseUrl = pathToFileURL(path.dirname(file) + '/').href;
    inlined = velarn.inline(original, { ...options, baseUrl });
    if (baseline) left = velarn.inline(original, { ...baseline, baseUrl });
  } catch (err) {
    lines.push(`${doc}: inline failed: ${err.code} ${err.message}`);
    failures.push(doc);
    total++;
    return lines;
  }
  for (const width of widths) {
    total++;
    const context = await browser.newContext({ viewport: { width, height: 900 } });
    await context.route('**/*', async (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== ORIGIN) return route.abort();
      if (url.pathname === '/' + doc) {
        return route.fulfill({ contentType: 'text/html; charset=utf-8',
          body: url.searchParams.has('velarn') ? inlined : left });
      }
      const local = path.join(corpus, decodeURIComponent(url.pathname));
      if (!local.startsWith(corpus + path.sep) || !fs.existsSync(local) || !fs.statSync(local).isFile()) {
        return route.abort();
      }
      const type = MIME[path.extname(local).toLowerCase()] ?? 'application/octet-stream';
      return route.fulfill({ contentType: type, body: fs.readFileSync(local) });
    });
    const page = await context.newPage();
    const shots = [];
    for (const suffix of ['', '?velarn']) {
      await page.goto(`${ORIGIN}/${doc}${suffix}`, { waitUntil: 'load', timeout: 180000 });
      shots.push(await page.evaluate(snapshot, compareBoxes));
    }
    await context.close();
    const diffs = compare(shots[0], shots[1]);
    if (diffs.size === 0) {
      same++;
      lines.push(`${doc} @${width}: [same]`);
      continue;
    }
    failures.push(`${doc} @${width}`);
    const listed = [...diffs].slice(0, verbose ? Infinity : 6);
    lines.push(`${doc} @${width}: ${diffs.size} differing: ` +
      listed.map(([name, example]) => `${name} — ${example}`).join('; ') +
      (listed.length < diffs.size ? ` (+${diffs.size - listed.length} more)` : ''));
  }
  return lines;
}

try {
  // A few workers take documents in turn; reports are printed in corpus order as soon
  // as every earlier document has reported.
  const reports = new Array(documents.length);
  let next = 0;
  let printed = 0;
  const flush = () => {
    while (printed < documents.length && reports[printed]) console.log(reports[printed++].join('\n'));
  };
  const worker = async () => {
    while (next < documents.length) {
      const i = next++;
      try {
        reports[i] = await checkDocument(documents[i]);
      } catch (err) {
        failures.push(documents[i]);
        total++;
        reports[i] = [`${documents[i]}: render failed: ${err.message.split('\n')[0]}`];
      }
      flush();
    }
  };
  await Promise.all(Array.from({ length: Math.min(jobs, documents.length) }, worker));
} finally {
  await browser.close();
}
console.log(`\n${same} of ${total} renderings the same (options ${JSON.stringify(options)}` +
  (baseline ? `, against ${JSON.stringify(baseline)})` : ')'));
process.exit(failures.length ? 1 : 0);
