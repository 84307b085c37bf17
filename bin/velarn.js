#!/usr/bin/env node
'use strict';
// velarn [options] [file]: inlines the CSS of an HTML document (or, with
// --fragment, of a fragment) and writes the result to standard output or -o FILE.
// velarn [options] -o DIR file|dir...: inlines many documents on every core (see
// batch.js).

const fs = require('fs');
const path = require('path');

const USAGE = `Usage: velarn [options] [file]
       velarn [options] -o DIR file|dir...

Inlines the CSS of an HTML document into its elements' style attributes.
Reads FILE (or standard input when FILE is absent or "-") and writes the
inlined HTML to standard output.

With several inputs, or a folder, every .html and .htm file (folders are
searched recursively) is inlined into DIR under its own name (its path
inside the folder given), on every core; a progress bar is shown on a
terminal and a summary at the end.

Options:
  -o, --output FILE          write to FILE instead of standard output (with
                             several inputs or a folder: the output folder)
  -j, --jobs N               documents inlined at once (default: one per core)
  -q, --quiet                print no warnings and no summary
      --stylesheet-errors fail|skip
                             what a linked stylesheet that cannot be loaded
                             does: fail the document (default), or be skipped
                             with a warning (its <link> stays in the output)
      --fetch-timeout SECONDS
                             time allowed for each HTTP exchange (default 30)
      --fragment CSSFILE     treat the input as an HTML fragment and apply the
                             CSS in CSSFILE to it (after all other CSS)
      --keep-style-tags      keep <style> elements in the output
      --keep-link-tags       keep stylesheet <link> elements in the output
      --keep-at-rules        keep at-rules (@media, ...) in a <style> in <head>
      --keep-uninlinable     keep rules that cannot be inlined (:hover,
                             ::before, ...) in that <style> too
      --important-media-rules
                             with --keep-at-rules: kept @media declarations
                             that beat the inlined ones become !important
      --no-inline-style-tags do not use the CSS of <style> elements
      --no-remote-stylesheets
                             do not load the stylesheets that <link> elements
                             name (files and URLs)
      --base-url URL         resolve relative <link> hrefs against URL
      --extra-css FILE       apply the CSS in FILE after the document's own CSS
                             (may be given more than once)
      --minify-css           write "color:red" instead of "color: red"
      --width-attributes     img/table/td/th: inlined px widths also as width=""
      --height-attributes    the same for height
      --table-attributes     table/td/th: bgcolor, valign and (td/th) align
                             from the inlined CSS
      --resolve-css-variables
                             write var() references as plain values
      --keep-fallbacks       keep the declarations a rule wrote before its winner
      --email                the EMAIL preset: everything a responsive e-mail
                             needs (other flags add to it)
      --cache-size N         keep up to N loaded stylesheets while inlining
      --preallocate N        initial number of document nodes to reserve
      --max-stylesheet-bytes N
                             fail when a linked stylesheet is larger than N
                             bytes (default 16777216)
      --max-output-bytes N   fail instead of writing more than N bytes
                             (default 268435456)
      --code-blocks LIST     keep the code blocks of these template languages
                             as written (comma-separated: handlebars, jinja,
                             ejs, freemarker)
  -h, --help                 show this help and exit
  -V, --version              print the version and exit

Without --base-url, relative stylesheet hrefs are read as files relative to
the input file's folder (or the current folder when reading standard input).

Exit status: 0 on success, 1 when inlining fails, 2 for a usage error.
`;

class UsageError extends Error {}

// Flags that take a value, and the Options field or CLI setting each one fills.
const VALUE_FLAGS = new Set(['--jobs', '--output', '--fragment', '--base-url', '--extra-css', '--cache-size', '--preallocate', '--max-stylesheet-bytes', '--max-output-bytes', '--code-blocks']);
// The loading flags of the batch and service work.
VALUE_FLAGS.add('--stylesheet-errors').add('--fetch-timeout');
const SHORT = { '-o': '--output', '-h': '--help', '-V': '--version', '-j': '--jobs', '-q': '--quiet' };

function parseCount(flag, text) {
  if (!/^\d+$/.test(text)) throw new UsageError(`${flag} expects a whole number, got "${text}"`);
  return Number(text);
}

function parseArgs(argv) {
  const cli = { input: undefined, inputs: [], output: undefined, fragment: undefined, extraCss: [], options: {} };
  let onlyFiles = false;
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    if (onlyFiles || arg === '-' || !arg.startsWith('-')) {
      cli.inputs.push(arg);
      if (cli.input === undefined) cli.input = arg;
      continue;
    }
    if (arg === '--') {
      onlyFiles = true;
      continue;
    }
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq !== -1) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    arg = SHORT[arg] || arg;
    if (VALUE_FLAGS.has(arg)) {
      if (value === undefined) {
        if (i + 1 >= argv.length) throw new UsageError(`${arg} needs a value`);
        value = argv[++i];
      }
    } else if (value !== undefined) {
      throw new UsageError(`${arg} takes no value`);
    }
    switch (arg) {
      case '--help':
        cli.help = true;
        break;
      case '--version':
        cli.version = true;
        break;
      case '--output':
        cli.output = value;
        break;
      case '--jobs':
        cli.jobs = parseCount(arg, value);
        if (cli.jobs < 1 || cli.jobs > 1024) throw new UsageError(`--jobs expects a number from 1 to 1024, got "${value}"`);
        break;
      case '--quiet':
        cli.quiet = true;
        break;
      case '--stylesheet-errors':
        cli.options.stylesheetErrors = value;
        break;
      case '--fetch-timeout':
        if (!/^\d+(\.\d+)?$/.test(value)) throw new UsageError(`--fetch-timeout expects a number of seconds, got "${value}"`);
        cli.options.fetchTimeoutSeconds = Number(value);
        break;
      case '--fragment':
        cli.fragment = value;
        break;
      case '--keep-style-tags':
        cli.options.keepStyleTags = true;
        break;
      case '--keep-link-tags':
        cli.options.keepLinkTags = true;
        break;
      case '--keep-at-rules':
        cli.options.keepAtRules = true;
        break;
      case '--keep-uninlinable':
        cli.options.keepUninlinable = true;
        break;
      case '--important-media-rules':
        cli.options.importantMediaRules = true;
        break;
      case '--no-inline-style-tags':
        cli.options.inlineStyleTags = false;
        break;
      case '--no-remote-stylesheets':
        cli.options.loadRemoteStylesheets = false;
        break;
      case '--minify-css':
        cli.options.minifyCss = true;
        break;
      case '--width-attributes':
        cli.options.applyWidthAttributes = true;
        break;
      case '--height-attributes':
        cli.options.applyHeightAttributes = true;
        break;
      case '--table-attributes':
        cli.options.applyTableAttributes = true;
        break;
      case '--resolve-css-variables':
        cli.options.resolveCssVariables = true;
        break;
      case '--keep-fallbacks':
        cli.options.keepFallbacks = true;
        break;
      case '--email':
        cli.email = true;
        break;
      case '--base-url':
        cli.options.baseUrl = value;
        break;
      case '--extra-css':
        cli.extraCss.push(value);
        break;
      case '--cache-size':
        cli.options.cache = { size: parseCount(arg, value) };
        break;
      case '--preallocate':
        cli.options.preallocateNodeCapacity = parseCount(arg, value);
        break;
      case '--max-stylesheet-bytes':
        cli.options.maxStylesheetBytes = parseCount(arg, value);
        break;
      case '--max-output-bytes':
        cli.options.maxOutputBytes = parseCount(arg, value);
        break;
      case '--code-blocks':
        cli.options.codeBlocks = value.split(',').map((name) => name.trim()).filter((name) => name !== '');
        break;
      default:
        throw new UsageError(`unknown option ${arg}`);
    }
  }
  return cli;
}

function readText(file, what) {
  try {
    return fs.readFileSync(file === undefined || file === '-' ? 0 : file, 'utf8');
  } catch (err) {
    throw new Error(`cannot read ${what} ${file === undefined || file === '-' ? '(standard input)' : file}: ${err.message}`);
  }
}

// Writes `text` to `file` through a temporary file in the same folder, so that a
// failed write never leaves a partial output (or destroys an earlier one).
function writeAtomically(file, text) {
  const target = path.resolve(file);
  const temp = path.join(path.dirname(target), `.${path.basename(target)}.${process.pid}.velarn-tmp`);
  try {
    fs.writeFileSync(temp, text, { flag: 'wx' });
    fs.renameSync(temp, target);
  } catch (err) {
    try {
      fs.unlinkSync(temp);
    } catch {
      // The temporary file was never created.
    }
    throw new Error(`cannot write ${file}: ${err.message}`);
  }
}

function isDirectory(file) {
  try {
    return fs.statSync(file).isDirectory();
  } catch {
    return false;
  }
}

// "velarn: warning: mail.html: <message> (<location>)" on standard error.
function printWarning(file, warning) {
  // The location, unless the message already names it.
  const where = warning.location && !warning.message.includes(warning.location) ? ` (${warning.location})` : '';
  process.stderr.write(`velarn: warning: ${file}: ${warning.message}${where}\n`);
}

function main(argv) {
  const cli = parseArgs(argv);
  if (cli.help) {
    process.stdout.write(USAGE);
    return 0;
  }
  const velarn = require('..');
  if (cli.email) cli.options = { ...velarn.EMAIL, ...cli.options };
  if (cli.version) {
    process.stdout.write(velarn.version() + '\n');
    return 0;
  }
  if (cli.inputs.length > 1 || (cli.input !== undefined && cli.input !== '-' && isDirectory(cli.input))) {
    if (cli.output === undefined) {
      throw new UsageError(`several inputs or a folder need -o DIR for the outputs (got "${cli.inputs.join('", "')}")`);
    }
    if (cli.inputs.includes('-')) throw new UsageError('standard input ("-") cannot be one of several inputs');
    if (cli.extraCss.length) cli.options.extraCss = cli.extraCss.map((f) => readText(f, 'extra CSS')).join('\n');
    const css = cli.fragment === undefined ? undefined : readText(cli.fragment, 'fragment CSS');
    // libuv sizes its thread pool from this variable when the pool is first used,
    // which has not happened yet: one pool thread per document in flight.
    const jobs = cli.jobs ?? (Number(process.env.UV_THREADPOOL_SIZE) || require('os').availableParallelism());
    process.env.UV_THREADPOOL_SIZE = String(jobs);
    return require('./batch.js').run({ ...cli, css, jobs }, velarn, printWarning);
  }
  if (cli.input === undefined && process.stdin.isTTY) {
    throw new UsageError('no input: name an HTML file, or pipe HTML into velarn');
  }
  const html = readText(cli.input, 'input');
  const css = cli.fragment === undefined ? undefined : readText(cli.fragment, 'fragment CSS');
  if (cli.extraCss.length) cli.options.extraCss = cli.extraCss.map((f) => readText(f, 'extra CSS')).join('\n');
  const output = cli.output === undefined ? undefined : path.resolve(cli.output);

  // Relative stylesheet files are looked up next to the input document.
  if (cli.input !== undefined && cli.input !== '-') process.chdir(path.dirname(path.resolve(cli.input)));
  if (!cli.quiet) cli.options.onWarning = (w) => printWarning(cli.input ?? '(standard input)', w);
  const result = css === undefined ? velarn.inline(html, cli.options) : velarn.inlineFragment(html, css, cli.options);

  if (output === undefined) process.stdout.write(result);
  else writeAtomically(output, result);
  return 0;
}

// A reader that stops early (`velarn mail.html | head`) is not an error.
process.stdout.on('error', (err) => {
  if (err.code !== 'EPIPE') throw err;
  process.exit(process.exitCode || 0);
});

function report(err) {
  const usage = err instanceof UsageError;
  const message = err instanceof Error ? err.message : String(err);
  // The loader's own errors already name velarn.
  process.stderr.write(`${message.startsWith('velarn: ') ? '' : 'velarn: '}${message}\n`);
  if (usage) process.stderr.write('Try "velarn --help" for the list of options.\n');
  process.exitCode = usage ? 2 : 1;
}

if (require.main === module) {
  try {
    const status = main(process.argv.slice(2));
    if (typeof status === 'number') process.exitCode = status;
    else status.then((code) => (process.exitCode = code), report);
  } catch (err) {
    report(err);
  }
}
