// The ES module entry point: the same module as index.js (one add-on, one set of
// functions), with its exports by name and as the default export. Every name
// index.js exports is listed here too (tests/js/esm.test.mjs checks that).
import velarn from './index.js';

export const { inline, inlineFragment, inlineAsync, inlineFragmentAsync, inlineMany, Inliner, version, EMAIL } = velarn;
export default velarn;
