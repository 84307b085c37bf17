// Shared by the JavaScript tests (not a test file itself).
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);

export const root = fileURLToPath(new URL('../../', import.meta.url));
export const fixtures = fileURLToPath(new URL('./fixtures/', import.meta.url));
export const velarn = require('../../index.js');

// What the core answers while its pipeline is not wired up yet.
const NOT_BUILT = 'inlining is not built yet';

function isNotBuilt(err) {
  return err instanceof Error && err.code === 'GenericFailure' && err.message === NOT_BUILT;
}

/** True once `inline` produces output. */
export const inliningWorks = (() => {
  try {
    velarn.inline('<p>x</p>');
    return true;
  } catch (err) {
    if (isNotBuilt(err)) return false;
    throw err;
  }
})();

/** The reason to hand to `t.skip` / `{ skip }` while inlining is not built. */
export const skipUntilInlining = inliningWorks ? false : `inline('<p>x</p>') throws "${NOT_BUILT}"`;

/**
 * Asserts that `call` got past argument and option validation: it returns a string,
 * or (while the core is not wired up) fails only inside the core.
 */
export function assertAccepted(call) {
  let out;
  try {
    out = call();
  } catch (err) {
    if (isNotBuilt(err)) return;
    throw err;
  }
  assert.equal(typeof out, 'string');
}

/** Asserts that `call` throws an Error with exactly this `code` and `message`. */
export function assertFails(call, code, message) {
  assert.throws(call, (err) => {
    assert.ok(err instanceof Error, `not an Error: ${String(err)}`);
    assert.deepEqual({ code: err.code, message: err.message }, { code, message });
    return true;
  });
}
