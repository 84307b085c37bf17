import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const velarn = require('../../index.js');

test('version() is the package version', () => {
  assert.equal(velarn.version(), '0.18.0');
  assert.equal(velarn.version(), require('../../package.json').version);
});
