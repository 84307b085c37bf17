// Shared by the JavaScript tests (not a test file itself).
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, symlinkSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);

export const root = fileURLToPath(new URL('../../', import.meta.url));
export const fixtures = fileURLToPath(new URL('./fixtures/', import.meta.url));
export const velarn = require('../../index.js');

/** Asserts that `call` got past argument and option validation: it returns a string. */
export function assertAccepted(call) {
  assert.equal(typeof call(), 'string');
}

/** Asserts that `call` throws an Error with exactly this `code` and `message`. */
export function assertFails(call, code, message) {
  assert.throws(call, (err) => {
    assert.ok(err instanceof Error, `not an Error: ${String(err)}`);
    assert.deepEqual({ code: err.code, message: err.message }, { code, message });
    return true;
  });
}

/**
 * Lays out the package's loader in `dir` as an installed package without any add-on:
 * index.js, index.mjs, package.json and the loader library in node_modules.
 */
export function copyPackageWithoutAddon(dir) {
  for (const file of ['index.js', 'index.mjs', 'package.json']) copyFileSync(join(root, file), join(dir, file));
  mkdirSync(join(dir, 'node_modules'));
  symlinkSync(join(root, 'node_modules', 'node-gyp-build'), join(dir, 'node_modules', 'node-gyp-build'));
}
