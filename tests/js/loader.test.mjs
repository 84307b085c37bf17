import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { copyPackageWithoutAddon } from './helpers.mjs';

// Loads a copy of the package's loader, laid out without any add-on, in a fresh
// process; `script` runs with `dir` bound to the copy's folder.
function loadCopy(env, entry = 'index.js') {
  const dir = mkdtempSync(join(tmpdir(), 'velarn-loader-'));
  try {
    copyPackageWithoutAddon(dir);
    writeFileSync(join(dir, 'broken.node'), 'not a shared object');
    const target = JSON.stringify(join(dir, entry));
    const script = entry.endsWith('.mjs')
      ? `import(${target}).catch((e) => console.log(JSON.stringify({ code: e.code, message: e.message })));`
      : `try { require(${target}); } catch (e) { console.log(JSON.stringify({ code: e.code, message: e.message })); }`;
    const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env: { ...process.env, ...env(dir) } });
    return { dir, ...JSON.parse(r.stdout) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const missing =
  /^velarn: no native add-on for this machine \(No native build was found for platform=\S+ arch=\S+ runtime=node .*\)\. Run `npm rebuild velarn` to build it from source; that needs CMake 3\.25 or later, a C\+\+20 compiler, pkg-config, libcurl, libidn2 and mimalloc \(on Debian or Ubuntu: `sudo apt-get install cmake g\+\+ pkg-config libcurl4-openssl-dev libidn2-dev libmimalloc-dev`\)\.$/;

test('a missing add-on is reported with what a source build needs, from require and import', () => {
  for (const entry of ['index.js', 'index.mjs']) {
    const { code, message } = loadCopy(() => ({ VELARN_ADDON: '' }), entry);
    assert.equal(code, 'VELARN_ADDON_MISSING', entry);
    assert.match(message, missing, entry);
  }
});

test('an add-on that fails to load is named, with the loader error', () => {
  const { dir, code, message } = loadCopy((d) => ({ VELARN_ADDON: join(d, 'broken.node') }));
  assert.equal(code, 'VELARN_ADDON_LOAD_FAILED');
  assert.ok(message.startsWith(`velarn: the native add-on ${join(dir, 'broken.node')} failed to load: `), message);
  assert.match(message, /broken\.node: (file too short|invalid ELF header)\. Rebuild it from source with `npm rebuild velarn`\.$/);
});
