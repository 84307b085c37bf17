import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { velarn } from './helpers.mjs';

const require = createRequire(import.meta.url);

test('version() is the package version', () => {
  assert.equal(velarn.version(), '0.18.0');
  assert.equal(velarn.version(), require('../../package.json').version);
});

test('version() ignores its arguments', () => {
  assert.equal(velarn.version(1, 'two', { three: 3 }, undefined, null), '0.18.0');
  assert.equal(velarn.version.call(null), '0.18.0');
});
