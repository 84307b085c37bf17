// The ES module entry point: the same module as index.js (one add-on, one set of
// functions), with its exports by name and as the default export.
import velarn from './index.js';

export const { inline, inlineFragment, version } = velarn;
export default velarn;
