// Types of the ES module entry point (index.mjs): the names of index.d.ts, and the
// module itself as the default export.
import * as velarn from './index.js';

export * from './index.js';
export default velarn;
