import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync, existsSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { root, velarn } from './helpers.mjs';

const bin = join(root, 'bin', 'velarn.js');

function velarnCli(args, cwd) {
  const r = spawnSync(process.execPath, [bin, ...args], { cwd, encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// templates/a.html, templates/shop/b.htm (linking shop.css next to it), notes.txt.
function withTemplates(body) {
  const dir = mkdtempSync(join(tmpdir(), 'velarn-batch-'));
  try {
    mkdirSync(join(dir, 'templates', 'shop'), { recursive: true });
    writeFileSync(join(dir, 'templates', 'a.html'), '<style>p{color:red}</style><p>a</p>');
    writeFileSync(join(dir, 'templates', 'shop', 'b.htm'), '<link rel="stylesheet" href="shop.css"><p>b</p>');
    writeFileSync(join(dir, 'templates', 'shop', 'shop.css'), 'p{margin:0}');
    writeFileSync(join(dir, 'templates', 'notes.txt'), 'not html');
    writeFileSync(join(dir, 'single.html'), '<p class="x">s</p>');
    return body(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('folders and files are inlined into the output folder under their own names, with a summary', () => {
  withTemplates((dir) => {
    const r = velarnCli(['-o', 'out', 'templates', 'single.html', '--extra-css', 'templates/shop/shop.css'], dir);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, '');
    const extraCss = 'p{margin:0}';
    assert.equal(readFileSync(join(dir, 'out', 'a.html'), 'utf8'), velarn.inline('<style>p{color:red}</style><p>a</p>', { extraCss }));
    assert.equal(
      readFileSync(join(dir, 'out', 'shop', 'b.htm'), 'utf8'),
      '<html><head></head><body><p style="margin: 0">b</p></body></html>',
    );
    assert.equal(readFileSync(join(dir, 'out', 'single.html'), 'utf8'), velarn.inline('<p class="x">s</p>', { extraCss }));
    assert.ok(!existsSync(join(dir, 'out', 'notes.txt')));
    // No progress bar on a pipe; one summary line.
    assert.match(r.stderr, /^velarn: 3 of 3 files inlined \(\d+ B in, \d+ B out\) in \d+\.\d\d s, \d+ files\/s, \d+ at once; 0 failed\n$/);
    assert.doesNotMatch(r.stderr, /\r/);
    // --quiet: no summary.
    assert.deepEqual(velarnCli(['-q', '-j', '2', '-o', 'out2', 'templates'], dir), { status: 0, stdout: '', stderr: '' });
    assert.ok(existsSync(join(dir, 'out2', 'shop', 'b.htm')));
  });
});

test('a failing document is reported and the others are still written; the exit status is 1', () => {
  withTemplates((dir) => {
    writeFileSync(join(dir, 'templates', 'broken.html'), '<link rel="stylesheet" href="missing.css">');
    const r = velarnCli(['-o', 'out', 'templates'], dir);
    assert.equal(r.status, 1);
    const missing = join(dir, 'templates', 'missing.css');
    assert.match(r.stderr, new RegExp(`^velarn: templates/broken.html: Missing stylesheet file: ${missing}\n`));
    assert.match(r.stderr, /velarn: 2 of 3 files inlined .*; 1 failed\n$/);
    assert.ok(existsSync(join(dir, 'out', 'a.html')));
    assert.ok(!existsSync(join(dir, 'out', 'broken.html')));
  });
});

test('the output folder is never read as input, links to folders are not followed, clashes are refused', () => {
  withTemplates((dir) => {
    symlinkSync(join(dir, 'templates'), join(dir, 'templates', 'loop'));
    const first = velarnCli(['-q', '-o', 'templates/out', 'templates'], dir);
    assert.equal(first.status, 0, first.stderr);
    const again = velarnCli(['-q', '-o', 'templates/out', 'templates'], dir);
    assert.equal(again.status, 0, again.stderr);
    assert.ok(!existsSync(join(dir, 'templates', 'out', 'out')));
    assert.ok(!existsSync(join(dir, 'templates', 'out', 'loop')));

    writeFileSync(join(dir, 'a.html'), '<p>');
    const clash = velarnCli(['-o', 'out', 'templates', 'a.html'], dir);
    assert.equal(clash.status, 1);
    assert.equal(clash.stderr, `velarn: a.html and templates/a.html would both be written to out/a.html\n`);
  });
});

test('warnings go to standard error unless --quiet; --stylesheet-errors and --fetch-timeout reach the options', () => {
  withTemplates((dir) => {
    writeFileSync(join(dir, 'skip.html'), '<link rel="stylesheet" href="missing.css"><p>x</p>');
    const missing = join(dir, 'missing.css');
    const kept = '<html><head><link rel="stylesheet" href="missing.css"></head><body><p>x</p></body></html>';
    const single = velarnCli(['--stylesheet-errors', 'skip', 'skip.html'], dir);
    assert.deepEqual(single, {
      status: 0,
      stdout: kept,
      // A single document is inlined from its folder: the relative path as written.
      stderr: 'velarn: warning: skip.html: Stylesheet skipped: Missing stylesheet file: missing.css\n',
    });
    assert.deepEqual(velarnCli(['-q', '--stylesheet-errors=skip', 'skip.html'], dir), { status: 0, stdout: kept, stderr: '' });
    const batch = velarnCli(['--stylesheet-errors', 'skip', '-o', 'out', 'skip.html', 'single.html'], dir);
    assert.equal(batch.status, 0);
    // The warning's location (a file URL here) is shown where the message does not name it.
    assert.ok(
      batch.stderr.startsWith(
        `velarn: warning: skip.html: Stylesheet skipped: Missing stylesheet file: ${missing} (file://${missing})\nvelarn: 2 of 2`,
      ),
      batch.stderr,
    );
    assert.equal(readFileSync(join(dir, 'out', 'skip.html'), 'utf8'), kept);
    assert.equal(velarnCli(['--stylesheet-errors', 'maybe', 'skip.html'], dir).status, 1);
    assert.equal(velarnCli(['--fetch-timeout', 'soon', 'skip.html'], dir).status, 2);
    assert.equal(velarnCli(['--fetch-timeout', '2.5', 'single.html'], dir).status, 0);
  });
});
