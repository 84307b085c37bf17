// The corpus of real mail beside the checkout (../shared/corpus, or the folder
// VELARN_CORPUS_DIR names), for the tests and the benchmarks that run over it.
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const corpusDir =
  process.env.VELARN_CORPUS_DIR || resolve(dirname(fileURLToPath(import.meta.url)), '../../../shared/corpus');

// The paths of the corpus's .html documents, in a walk sorted by name in each
// folder; null when there is no corpus folder.
export function corpusFiles() {
  if (!existsSync(corpusDir)) return null;
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (name.endsWith('.html')) files.push(path);
    }
  };
  walk(corpusDir);
  return files;
}
