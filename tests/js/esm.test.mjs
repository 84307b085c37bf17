import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import velarn, { inline, inlineFragment, version } from '../../index.js';
import * as esm from '../../index.mjs';
import { velarn as required } from './helpers.mjs';

const require = createRequire(import.meta.url);

test('the module can be imported from ES modules, by name and as a default', () => {
  assert.equal(version(), require('../../package.json').version);
  assert.equal(inline, required.inline);
  assert.equal(inlineFragment, required.inlineFragment);
  assert.equal(velarn, required);
});

test('the ES module entry point exports every name of the CommonJS one, the same functions', () => {
  assert.equal(esm.default, required);
  const names = Object.keys(esm).filter((name) => name !== 'default').sort();
  assert.deepEqual(names, Object.keys(required).sort());
  for (const name of names) assert.equal(esm[name], required[name], name);
});

test('the package resolves to both entry points by its name', async () => {
  const self = await import('velarn');
  assert.equal(self.default, required);
  assert.equal(require('velarn'), required);
});
