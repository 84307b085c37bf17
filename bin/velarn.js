#!/usr/bin/env node
'use strict';
// Command-line front end: `velarn [options] [file]`.
const fs = require('fs');
const velarn = require('..');

const args = process.argv.slice(2);
if (args.includes('--version')) {
  process.stdout.write(velarn.version() + '\n');
  process.exit(0);
}
const file = args.find((a) => !a.startsWith('-'));
const html = fs.readFileSync(file === undefined ? 0 : file, 'utf8');
if (typeof velarn.inline !== 'function') {
  // Inlining is not wired into the add-on yet: say so plainly.
  process.stderr.write('velarn ' + velarn.version() + ': inlining is not available in this build yet\n');
  process.exit(0);
}
process.stdout.write(velarn.inline(html));
