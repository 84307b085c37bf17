// Development tool (not part of CI): runs selectors over the corpus documents in
// Velarn and in Chromium (querySelectorAll) and compares the sets of matched
// elements. Selectors: every comma-separated piece of each document's own CSS,
// plus the structural selectors below.
//
// Setup (local only):  apt-get install -y chromium
//                      cd tools/selectors_browser_diff && npm install --no-save playwright-core
// Run:                 node diff.mjs <velarn build dir> [corpus dir]
//
// Every document gets "<!DOCTYPE html>" in front, for both sides, so that both
// parse and match in no-quirks mode (Velarn always matches in no-quirks mode).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const buildDir = path.resolve(process.argv[2] ?? path.join(repo, 'build/dev'));
const corpus = path.resolve(process.argv[3] ?? process.env.VELARN_CORPUS_DIR ?? path.join(repo, '../shared/corpus'));

const STRUCTURAL = [
  '*', ':root', 'html', 'body > *', 'head > *', ':empty', 'td:empty', ':first-child', ':last-child',
  ':only-child', 'td:first-child', 'td:last-child', 'tr:first-child td', 'tr:last-child > td:last-child',
  'p:only-child', ':first-of-type', ':last-of-type', ':only-of-type', 'table:first-of-type',
  'td:nth-child(2n+1)', 'td:nth-child(even)', 'td:nth-child(-n+2)', 'tr:nth-child(3n)', 'tr:nth-last-child(2)',
  'td:nth-of-type(2)', 'td:nth-last-of-type(1)', ':nth-child(1 of td, th)', ':nth-last-child(2 of .x, td)',
  'table td', 'table > tr', 'table > tbody > tr > td', 'tbody tr + tr', 'tr ~ tr', 'td + td + td', 'div div div',
  'table table td', 'center > table', 'body :not(div)', ':not(td, tr, table)', 'td:not(:first-child)',
  ':is(h1, h2, h3)', ':is(td, th):not(:empty)', ':where(table) td', ':is(div, table) > :is(tr, tbody)',
  'div:has(> table)', 'table:has(td:empty)', 'tr:has(+ tr)', 'td:has(~ td)', ':has(> img)', 'body:has(table td a)',
  'table:not(:has(table))', ':has(> a + a)', 'a', 'a[href]', 'a:link', 'a:any-link', 'a:not([href])',
  'a[href^="http"]', 'a[href$=".html"]', 'a[href*="example"]', '[href="#"]', 'img[alt=""]', 'img[alt]',
  '[class]', '[class~="button"]', '[class|="btn"]', '[id]', '[style]', '[style*="color" i]', '[width="100%"]',
  '[align="center"]', '[align="CENTER"]', '[align="CENTER" s]', '[valign="TOP"]', '[bgcolor="#FFFFFF"]',
  '[bgcolor="#ffffff" s]', '[role="presentation"]', '[role="PRESENTATION"]', '[lang|="en"]', 'td[width]',
  'meta[name="viewport"]', 'meta[content]', '[*|class]', '[|class]', '*|table', '|table', 'TABLE', 'Td',
  'svg', 'v\\:roundrect', 'o\\:p', 'td:hover', 'a:visited', 'input:checked', 'span:empty', 'br', 'img + br',
  'font', 'b, strong', 'style', 'link', 'title', 'head title', 'center', 'th', 'td > p:first-child',
  ':link', ':any-link', 'link:any-link', ':enabled', 'input:disabled', 'option:checked',
  ':is(:not(td) > td, .a)', ':where(:has(> td:nth-child(2)))', 'tr:nth-child(odd of :has(td[align]))',
  'table:has(tr td a)', 'tr:has(> td + td > a)', 'td:has(~ td img)', 'div:has(+ table td)', ':has(~ * > table)',
  'body > :has(a ~ a)', 'table:not(:has(td > table))', 'td:has(> :only-child)',
];

function velarnSelect(htmlFile, selectors) {
  const list = path.join(os.tmpdir(), `velarn-diff-${process.pid}.txt`);
  fs.writeFileSync(list, selectors.join('\n') + '\n');
  const out = execFileSync(driver, [htmlFile, list], { maxBuffer: 1 << 28 }).toString();
  return out.split('\n').slice(0, selectors.length);
}

function buildDriver() {
  const out = path.join(os.tmpdir(), `velarn_select-${process.pid}`);
  const libs = ['inliner', 'selectors', 'html', 'css', 'base'].map(
    (l) => path.join(buildDir, 'src', l, `libvelarn_${l}.a`));
  execFileSync('c++', ['-std=c++20', '-O2', '-I', path.join(repo, 'src'), path.join(here, 'velarn_select.cpp'),
    ...libs, '-o', out], { stdio: 'inherit' });
  return out;
}

const driver = buildDriver();
const files = [];
(function walk(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p);
    else if (e.name.endsWith('.html')) files.push(p);
  }
})(corpus);
files.sort();

const executablePath = execFileSync('which', ['chromium']).toString().trim();
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath, args });
const context = await browser.newContext();
let total = 0, agree = 0, bothInvalid = 0;
const diffs = [];
for (const file of files) {
  const html = '<!DOCTYPE html>' + fs.readFileSync(file, 'utf8');
  const tmp = path.join(os.tmpdir(), `velarn-diff-${process.pid}.html`);
  fs.writeFileSync(tmp, html);
  const own = execFileSync(driver, ['--pieces', file]).toString().split('\n').filter((s) => s.length);
  const selectors = [...new Set([...own, ...STRUCTURAL])];
  const page = await context.newPage();
  // Scripting stays on (noscript content is raw text, as in Velarn) but the
  // policy header keeps scripts from running; nothing else is loaded.
  await page.route('**/*', (route) => {
    if (route.request().url() === 'http://velarn.test/doc') {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8',
        headers: { 'content-security-policy': "script-src 'none'" }, body: html });
    }
    return route.abort();
  });
  await page.goto('http://velarn.test/doc', { waitUntil: 'domcontentloaded' });
  const browserResults = await page.evaluate((sels) => {
    const all = [...document.getElementsByTagName('*')];
    const index = new Map(all.map((e, i) => [e, i]));
    return sels.map((s) => {
      try {
        return [...document.querySelectorAll(s)].map((e) => index.get(e)).sort((a, b) => a - b).join(' ');
      } catch {
        return 'invalid';
      }
    });
  }, selectors);
  await page.close();
  const ours = velarnSelect(tmp, selectors);
  const rel = path.relative(corpus, file);
  selectors.forEach((s, i) => {
    ++total;
    if (ours[i] === browserResults[i]) {
      ++agree;
      if (ours[i] === 'invalid') ++bothInvalid;
    } else {
      diffs.push({ file: rel, selector: s, velarn: ours[i], chromium: browserResults[i] });
    }
  });
}
await browser.close();

// Differences the dialect explains: pseudo-elements and pseudo-classes outside
// it fail to parse here; dynamic and UI-state pseudo-classes never match here;
// :link and :any-link also match link elements with href here.
const PSEUDO_ELEMENT = /::|:(before|after|first-line|first-letter)\b/i;
const DIALECT = new Set(['root', 'empty', 'first-child', 'last-child', 'only-child', 'first-of-type',
  'last-of-type', 'only-of-type', 'nth-child', 'nth-last-child', 'nth-of-type', 'nth-last-of-type', 'not',
  'is', 'where', 'has', 'any-link', 'link', 'visited', 'active', 'focus', 'hover', 'enabled', 'disabled',
  'checked', 'indeterminate']);
const NEVER = /:(visited|active|focus|hover|enabled|disabled|checked|indeterminate)\b/i;
function classify(d) {
  if (d.chromium === 'invalid' && /\ss\]/.test(d.selector)) return 'the s attribute flag (Chromium lacks it)';
  if (d.velarn === 'invalid') {
    if (PSEUDO_ELEMENT.test(d.selector)) return 'pseudo-element (fails to parse here)';
    const names = [...d.selector.matchAll(/(?<!:):([-\w]+)/g)].map((m) => m[1].toLowerCase());
    if (names.some((n) => !DIALECT.has(n))) return 'pseudo-class outside the dialect (fails to parse here)';
    return null;
  }
  if (NEVER.test(d.selector)) return 'dynamic/UI-state pseudo-class (never matches here)';
  if (/:(any-)?link\b/i.test(d.selector)) return ':link matches link elements with href here';
  return null;
}
const byCategory = new Map();
const unexplained = [];
for (const d of diffs) {
  const c = classify(d);
  if (c === null) unexplained.push(d);
  else byCategory.set(c, (byCategory.get(c) ?? 0) + 1);
}
const short = (t) => (t.length > 80 ? t.slice(0, 80) + '…' : t) || '(none)';
for (const d of unexplained) {
  console.log(`UNEXPLAINED ${JSON.stringify(d.selector)} in ${d.file}: velarn=${short(d.velarn)} chromium=${short(d.chromium)}`);
}
for (const [c, n] of byCategory) console.log(`explained: ${n} × ${c}`);
const explained = diffs.length - unexplained.length;
console.log(`documents: ${files.length}  comparisons: ${total}  agree: ${agree} (${(100 * agree / total).toFixed(2)}%, ` +
  `${bothInvalid} rejected by both)  differ: ${diffs.length} (explained: ${explained}, ` +
  `unexplained: ${unexplained.length})`);
process.exitCode = unexplained.length ? 1 : 0;
