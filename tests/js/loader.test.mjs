import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, copyFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { root } from './helpers.mjs';

// Requires a copy of index.js placed in a folder without a build.
function requireCopy(env) {
  const dir = mkdtempSync(join(tmpdir(), 'velarn-loader-'));
  try {
    copyFileSync(join(root, 'index.js'), join(dir, 'index.js'));
    writeFileSync(join(dir, 'broken.node'), 'not a shared object');
    const script = `try { require(${JSON.stringify(join(dir, 'index.js'))}); } catch (e) { console.log(JSON.stringify({ code: e.code, message: e.message })); }`;
    const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env: { ...process.env, ...env(dir) } });
    return JSON.parse(r.stdout);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('a missing add-on is reported with how to build it', () => {
  const { code, message } = requireCopy(() => ({ VELARN_ADDON: '' }));
  assert.equal(code, 'VELARN_ADDON_MISSING');
  assert.match(message, /^velarn: the native add-on is not built \(looked for .*velarn\.node\)\. Run `npm install`/);
});

test('an add-on that fails to load is named, with the loader error', () => {
  const { code, message } = requireCopy((dir) => ({ VELARN_ADDON: join(dir, 'broken.node') }));
  assert.equal(code, 'VELARN_ADDON_LOAD_FAILED');
  assert.ok(message.startsWith(`velarn: the native add-on ${tmpdir()}`), message);
  assert.match(message, /broken\.node failed to load: .*Rebuild it with `npm run build`/s);
});
