import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, writeFileSync, rmSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { root, fixtures, velarn, copyPackageWithoutAddon } from './helpers.mjs';

const cliDir = join(fixtures, 'cli');
const bin = join(root, 'bin', 'velarn.js');

function velarnCli(args, { input, cwd } = {}) {
  const r = spawnSync(process.execPath, [bin, ...args], { input, cwd: cwd ?? tmpdir(), encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

function withTempDir(body) {
  const dir = mkdtempSync(join(tmpdir(), 'velarn-cli-'));
  try {
    return body(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('--version and --help', () => {
  assert.deepEqual(velarnCli(['--version']), { status: 0, stdout: '0.18.0\n', stderr: '' });
  assert.deepEqual(velarnCli(['-V']), { status: 0, stdout: '0.18.0\n', stderr: '' });
  const help = velarnCli(['--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^Usage: velarn \[options\] \[file\]/);
  for (const flag of [
    '--output', '--fragment', '--keep-style-tags', '--keep-link-tags', '--keep-at-rules', '--keep-uninlinable', '--important-media-rules', '--no-inline-style-tags',
    '--no-remote-stylesheets', '--base-url', '--extra-css', '--minify-css', '--cache-size', '--preallocate',
    '--max-stylesheet-bytes', '--max-output-bytes', '--code-blocks',
  ]) {
    assert.ok(help.stdout.includes(flag), flag);
  }
  assert.deepEqual(velarnCli(['-h']), help);
});

test('usage errors exit with 2 and say what is wrong', () => {
  const hint = 'Try "velarn --help" for the list of options.\n';
  for (const [args, message] of [
    [['--bogus'], 'unknown option --bogus'],
    [['--base-url'], '--base-url needs a value'],
    [['--minify-css=yes'], '--minify-css takes no value'],
    [['--cache-size', 'ten'], '--cache-size expects a whole number, got "ten"'],
    [['--preallocate=-1'], '--preallocate expects a whole number, got "-1"'],
    [['--max-stylesheet-bytes', '1.5'], '--max-stylesheet-bytes expects a whole number, got "1.5"'],
    [['--max-output-bytes', 'lots'], '--max-output-bytes expects a whole number, got "lots"'],
    [['--code-blocks'], '--code-blocks needs a value'],
    [['a.html', 'b.html'], 'several inputs or a folder need -o DIR for the outputs (got "a.html", "b.html")'],
    [['-o', 'out', 'a.html', '-'], 'standard input ("-") cannot be one of several inputs'],
    [['-j', '0', 'a.html'], '--jobs expects a number from 1 to 1024, got "0"'],
  ]) {
    assert.deepEqual(velarnCli(args), { status: 2, stdout: '', stderr: `velarn: ${message}\n${hint}` }, args.join(' '));
  }
});

test('option and input errors exit with 1 and the add-on message', () => {
  const mail = join(cliDir, 'mail.html');
  assert.deepEqual(velarnCli(['--cache-size', '0', mail]), {
    status: 1,
    stdout: '',
    stderr: 'velarn: Cache size must be an integer greater than zero\n',
  });
  assert.deepEqual(velarnCli(['--base-url=foo', mail]), {
    status: 1,
    stdout: '',
    stderr: 'velarn: relative URL without a base: foo\n',
  });
  assert.deepEqual(velarnCli(['--max-output-bytes', '10', mail]), {
    status: 1,
    stdout: '',
    stderr: 'velarn: Inlined styles larger than maxOutputBytes (10 bytes)\n',
  });
  const missing = velarnCli(['no-such-file.html']);
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /^velarn: cannot read input no-such-file\.html: ENOENT/);
});

test('a failing run leaves no output file and keeps an existing one', () => {
  withTempDir((dir) => {
    const input = join(cliDir, 'missing_link.html');
    const fresh = join(dir, 'fresh.html');
    const r = velarnCli(['-o', fresh, input]);
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /^velarn: /);
    const existing = join(dir, 'existing.html');
    writeFileSync(existing, 'earlier output');
    assert.equal(velarnCli([input, '--output', existing]).status, 1);
    assert.equal(readFileSync(existing, 'utf8'), 'earlier output');
    assert.deepEqual(readdirSync(dir), ['existing.html']);
  });
});

test('a missing linked stylesheet is reported with its path', () => {
  assert.deepEqual(velarnCli([join(cliDir, 'missing_link.html')]), {
    status: 1,
    stdout: '',
    stderr: 'velarn: Missing stylesheet file: missing.css\n',
  });
  const off = velarnCli(['--no-remote-stylesheets', join(cliDir, 'missing_link.html')]);
  assert.deepEqual(off, { status: 0, stdout: '<html><head></head><body><p>x</p></body></html>', stderr: '' });
});

test('inlines a file, standard input, and into -o, with links read next to the input', () => {
  const expected = readFileSync(join(cliDir, 'mail.out.html'), 'utf8');
  assert.deepEqual(velarnCli([join(cliDir, 'mail.html')]), { status: 0, stdout: expected, stderr: '' });
  // From standard input, relative links are read from the current folder.
  const html = readFileSync(join(cliDir, 'mail.html'), 'utf8');
  assert.deepEqual(velarnCli(['-'], { input: html, cwd: cliDir }), { status: 0, stdout: expected, stderr: '' });
  withTempDir((dir) => {
    copyFileSync(join(cliDir, 'mail.html'), join(dir, 'in.html'));
    copyFileSync(join(cliDir, 'mail.css'), join(dir, 'mail.css'));
    const r = velarnCli(['in.html', '-o', 'out.html'], { cwd: dir });
    assert.deepEqual(r, { status: 0, stdout: '', stderr: '' });
    assert.equal(readFileSync(join(dir, 'out.html'), 'utf8'), expected);
    assert.deepEqual(readdirSync(dir).sort(), ['in.html', 'mail.css', 'out.html']);
  });
});

test('every flag reaches the add-on as its option', () => {
  const html = '<html><head><style>@media print{p{color:red}} p{color:blue}</style><link rel="stylesheet" href="x.css"></head><body><p>x</p></body></html>';
  const extraCss = readFileSync(join(cliDir, 'extra.css'), 'utf8');
  const cases = [
    [['--keep-style-tags', '--keep-link-tags', '--no-remote-stylesheets'], { keepStyleTags: true, keepLinkTags: true, loadRemoteStylesheets: false }],
    [['--keep-at-rules', '--minify-css', '--no-remote-stylesheets'], { keepAtRules: true, minifyCss: true, loadRemoteStylesheets: false }],
    [['--keep-uninlinable', '--no-remote-stylesheets'], { keepUninlinable: true, loadRemoteStylesheets: false }],
    [['--keep-at-rules', '--important-media-rules', '--no-remote-stylesheets'], { keepAtRules: true, importantMediaRules: true, loadRemoteStylesheets: false }],
    [['--no-inline-style-tags', '--no-remote-stylesheets', '--extra-css', join(cliDir, 'extra.css')], { inlineStyleTags: false, loadRemoteStylesheets: false, extraCss }],
    [['--no-remote-stylesheets', '--cache-size', '2', '--preallocate', '0', '--base-url', 'https://example.com/'], { loadRemoteStylesheets: false }],
  ];
  const table = '<style>td{width:6px;height:5px;text-align:left;--m:1px;margin:var(--m);color:red;color:blue}</style><table><tr><td>x</td></tr></table>';
  for (const [flag, option] of [
    ['--width-attributes', 'applyWidthAttributes'],
    ['--height-attributes', 'applyHeightAttributes'],
    ['--table-attributes', 'applyTableAttributes'],
    ['--resolve-css-variables', 'resolveCssVariables'],
    ['--keep-fallbacks', 'keepFallbacks'],
  ]) {
    const expected = velarn.inline(table, { [option]: true });
    assert.notEqual(expected, velarn.inline(table), flag);
    assert.deepEqual(velarnCli([flag], { input: table }), { status: 0, stdout: expected, stderr: '' }, flag);
  }
  for (const [args, options] of cases) {
    assert.deepEqual(velarnCli(args, { input: html }), { status: 0, stdout: velarn.inline(html, options), stderr: '' }, args.join(' '));
  }
  const fragment = velarnCli(['--fragment', join(cliDir, 'extra.css')], { input: '<p>x</p>' });
  assert.deepEqual(fragment, { status: 0, stdout: velarn.inlineFragment('<p>x</p>', extraCss), stderr: '' });
});

test('without a built add-on, --help still works and inlining says how to build', () => {
  withTempDir((dir) => {
    mkdirSync(join(dir, 'bin'));
    copyFileSync(bin, join(dir, 'bin', 'velarn.js'));
    copyPackageWithoutAddon(dir);
    const run = (args) => spawnSync(process.execPath, [join(dir, 'bin', 'velarn.js'), ...args], {
      input: '<p>x</p>',
      encoding: 'utf8',
      env: { ...process.env, VELARN_ADDON: '' },
    });
    assert.equal(run(['--help']).status, 0);
    const r = run([]);
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /^velarn: no native add-on for this machine \(No native build was found for platform=.*\)\. Run `npm rebuild velarn`/);
  });
});

test('--max-stylesheet-bytes reaches the add-on as maxStylesheetBytes', () => {
  withTempDir((dir) => {
    writeFileSync(join(dir, 'a.css'), 'p { color: red }');
    const html = '<link rel="stylesheet" href="a.css"><p>x</p>';
    writeFileSync(join(dir, 'in.html'), html);
    assert.deepEqual(velarnCli(['--max-stylesheet-bytes', '16', 'in.html'], { cwd: dir }), {
      status: 0,
      stdout: '<html><head></head><body><p style="color: red">x</p></body></html>',
      stderr: '',
    });
    assert.deepEqual(velarnCli(['--max-stylesheet-bytes=15', 'in.html'], { cwd: dir }), {
      status: 1,
      stdout: '',
      stderr: 'velarn: Stylesheet file larger than maxStylesheetBytes (15 bytes): a.css\n',
    });
  });
});

test('--code-blocks reaches the add-on as codeBlocks, split at commas', () => {
  const html = '<table>{{#each r}}<tr><td class="x"><%= n %></td></tr>{{/each}}</table><style>.x{color:red}</style>';
  for (const [args, codeBlocks] of [
    [['--code-blocks', 'handlebars,ejs'], ['handlebars', 'ejs']],
    [['--code-blocks=jinja, freemarker'], ['jinja', 'freemarker']],
  ]) {
    assert.deepEqual(velarnCli(args, { input: html }), { status: 0, stdout: velarn.inline(html, { codeBlocks }), stderr: '' }, args.join(' '));
  }
  assert.deepEqual(velarnCli(['--code-blocks', 'erb'], { input: html }), {
    status: 1,
    stdout: '',
    stderr: 'velarn: Unknown code block preset "erb" (expected "handlebars", "jinja", "ejs" or "freemarker") on Options.codeBlocks\n',
  });
});
