import { test } from 'node:test';
import assert from 'node:assert/strict';
import velarn, { inline, inlineFragment, version } from '../../index.js';
import { velarn as required } from './helpers.mjs';

test('the module can be imported from ES modules, by name and as a default', () => {
  assert.equal(version(), '0.18.0');
  assert.equal(inline, required.inline);
  assert.equal(inlineFragment, required.inlineFragment);
  assert.equal(velarn, required);
});
