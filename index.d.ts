// Type definitions for velarn: CSS inlining for HTML, as a native Node-API add-on.

/**
 * A stylesheet cache. For the functions, every call builds its own empty cache, so
 * it saves loading the same stylesheet location twice within one document (or one
 * `inlineMany` batch); an `Inliner` keeps one cache for all its calls.
 */
export interface StylesheetCache {
  /**
   * How many loaded stylesheets the cache holds, at least 1 (least recently used
   * ones are dropped first). Required. Converted like JavaScript's ToUint32; a
   * value that converts to 0 fails with code "GenericFailure" and message
   * "Cache size must be an integer greater than zero".
   */
  size: number;
  /**
   * Seconds an entry is used after it was loaded; an older one is loaded again (and
   * replaces the old text). A number greater than zero (`Infinity`: never expires);
   * another number fails with code "InvalidArg", another type with
   * "NumberExpected". Default: entries never expire.
   */
  ttlSeconds?: number;
}

/**
 * Something a call skipped or could not do, handed to `Options.onWarning`. The call
 * goes on (a warning is never a failure).
 */
export interface Warning {
  /**
   * What happened, a stable name to switch on: "StylesheetSkipped" (a linked
   * stylesheet failed to load and `stylesheetErrors` is "skip"), "SelectorDropped"
   * (a rule's selector could not be read, so the rule was dropped),
   * "TooManyWarnings" (the call's first 1000 warnings were reported, the rest
   * dropped). More codes may be added.
   */
  code: string;
  /** A sentence for people. */
  message: string;
  /** Where it happened, when known: the location of the stylesheet concerned. */
  location?: string;
  /** In `inlineMany`: the index of the document concerned. */
  document?: number;
}

/**
 * What one call of `inline` or `inlineFragment` does. Every field is optional;
 * `undefined` means the default, while `null` (or any value of the wrong type) is
 * refused with a message ending in " on Options.<field>".
 */
export interface Options {
  /**
   * Use the CSS of the document's `<style>` elements. Default `true`. When `false`,
   * only the `<style>` elements are left out: linked stylesheets, `extraCss` and the
   * CSS of `inlineFragment` still apply (unless `keepAtRules` is on, which then keeps
   * at-rules only).
   */
  inlineStyleTags?: boolean;
  /**
   * Keep `<style>` elements in the output. Default `false`: they are removed
   * (except those marked `data-velarn="keep"`).
   */
  keepStyleTags?: boolean;
  /** Keep `<link rel="stylesheet">` elements in the output. Default `false`. */
  keepLinkTags?: boolean;
  /**
   * Keep at-rules such as `@media` and `@font-face`: they are written into one
   * `<style>` element at the start of `<head>`. Default `false`: at-rules are
   * dropped.
   */
  keepAtRules?: boolean;
  /**
   * Keep the rules that cannot be inlined: selectors with a pseudo-element
   * (`::before`, `:after`, ...), a user-action or UI-state pseudo-class (`:hover`,
   * `:focus`, `:visited`, `:checked`, ...) or that Velarn does not read. They are
   * written as in the source into the `<style>` element of the kept at-rules
   * (created if needed), in their order among the at-rules. Of a selector list, only
   * the selectors that cannot be inlined are kept; the others are inlined. Default
   * `false`: such rules are dropped.
   */
  keepUninlinable?: boolean;
  /**
   * With `keepAtRules`: a declaration of a kept `@media`, `@supports` or
   * `@container` rule (at any depth) is written `!important` where, as if its
   * condition held, it beat the inlined declarations on every element it selects
   * (by importance, specificity and order), so that it still wins over them
   * (`@media (max-width: 600px) { .col { width: 100% } }` over an inlined
   * `width: 300px`). Left as written where it would win on some elements and not on
   * others, where an element's own `style` attribute declares the property, and
   * where it is `!important` already. Default `false`.
   */
  importantMediaRules?: boolean;
  /** Write inlined declarations as `color:red` instead of `color: red`. Default `false`. */
  minifyCss?: boolean;
  /**
   * On `img`, `table`, `td` and `th`: an inlined `width` in `px` also becomes the
   * `width` attribute (`600px` → `width="600"`; a percentage stays one), for mail
   * clients that read attributes (Outlook). `auto` and other units add nothing; an
   * attribute already present is never changed. Default `false`.
   */
  applyWidthAttributes?: boolean;
  /** The same as `applyWidthAttributes`, for `height`. Default `false`. */
  applyHeightAttributes?: boolean;
  /**
   * On `table`, `td` and `th`: an inlined `background-color` (hex or named colour)
   * also becomes `bgcolor`, `vertical-align` `valign`; on `td` and `th` only,
   * `text-align` becomes `align`. An attribute already present is never changed.
   * Default `false`.
   */
  applyTableAttributes?: boolean;
  /**
   * Replace `var(--x)` / `var(--x, fallback)` in every inlined value by the custom
   * property's value on that element (custom properties cascade and inherit as in a
   * browser), and leave the custom property declarations themselves out of `style`
   * attributes; kept rules get the values the root element defines. A declaration
   * whose reference cannot be resolved (a cycle, or a missing property without
   * fallback) is left out and the next declaration of the cascade applies. For
   * mail clients without `var()`. Default `false`.
   */
  resolveCssVariables?: boolean;
  /**
   * Write each inlined declaration after the earlier declarations of the same
   * property in its own rule, in their order: `background: #fff; background:
   * linear-gradient(#fff, #eee)` stays both, so a client that does not know gradients
   * shows white. A winner from another rule brings only its own rule's fallbacks.
   * Default `false`: only the winner is written.
   */
  keepFallbacks?: boolean;
  /**
   * Absolute URL that relative `<link>` hrefs are resolved against, for example
   * `"https://example.com/mail/"` or `"file:///srv/templates/"`. Default: none, and a
   * relative href is read as a file path relative to the process's working
   * directory. A text that is not an absolute URL fails with code "InvalidArg".
   */
  baseUrl?: string;
  /**
   * Load the stylesheets that `<link rel="stylesheet">` elements name: local files,
   * `file://` URLs, HTTP and HTTPS. Default `true`. Turn it off for HTML from
   * untrusted senders, since a link can name any local file or internal URL.
   */
  loadRemoteStylesheets?: boolean;
  /** Cache loaded stylesheets during the call. Default: no cache. */
  cache?: StylesheetCache;
  /** CSS applied after all CSS that the document carries. Default: none. */
  extraCss?: string;
  /**
   * How many document nodes to reserve room for up front; a hint only (very large
   * values are capped). Default `32`.
   */
  preallocateNodeCapacity?: number;
  /**
   * The largest linked stylesheet, file or HTTP body, in bytes: a larger one fails
   * the call with code "GenericFailure" and a message naming its location and the
   * limit; no more than that is read of it. All linked stylesheets of one call
   * together may not pass it either. Default `16777216` (16 MiB). A whole
   * number from 0 to 2^53 - 1; another number fails with code "InvalidArg", another
   * type with "NumberExpected".
   */
  maxStylesheetBytes?: number;
  /**
   * What a linked stylesheet that cannot be loaded does. `"fail"` (default): the
   * call fails with its error, whose message says what went wrong and where
   * ("connection refused", "could not resolve host", "timed out after 30 s",
   * "certificate not trusted", "HTTP status 404 Not Found", … followed by ": " and
   * the location). `"skip"`: the stylesheet is left out, a "StylesheetSkipped"
   * warning reports it, and its `<link>` element stays in the output even without
   * `keepLinkTags`, so that the mail client can still try it. Any other text fails
   * with code "InvalidArg".
   */
  stylesheetErrors?: 'fail' | 'skip';
  /**
   * Seconds allowed for each HTTP exchange: for the response head (redirects
   * included), and again for the body. Default `30`. A number greater than 0 and
   * at most 86400; another number fails with code "InvalidArg", another type with
   * "NumberExpected". Requests carry `User-Agent: velarn/<version>` and
   * `Accept-Encoding: gzip, deflate, br` (bodies are decoded, and
   * `maxStylesheetBytes` bounds the decoded size); a `charset` of UTF-8,
   * ISO-8859-1/windows-1252 or UTF-16 is honoured, a byte order mark first. Extra
   * trusted roots come from the PEM file named by `NODE_EXTRA_CA_CERTS`.
   */
  fetchTimeoutSeconds?: number;
  /**
   * Called with each warning of the call, in order, on the thread that made the
   * call: before `inline` returns, before the promise of `inlineAsync` settles.
   * A function that throws ends the call with its exception. Default: warnings are
   * not collected at all.
   */
  onWarning?: (warning: Warning) => void;
  /**
   * Cancels a promise call: when the signal aborts, the promise rejects at once
   * with a DOMException named "AbortError" (its `cause` is the signal's reason) and
   * the work is abandoned, a stylesheet fetch in flight included. An already
   * aborted signal rejects (or, for the synchronous calls, throws) without inlining.
   * Anything that is not an object with `addEventListener` fails with code
   * "ObjectExpected".
   */
  signal?: AbortSignal;
  /**
   * The longest output, in bytes, a call may produce: a call whose output would be
   * longer fails with code "GenericFailure" ("Output larger than maxOutputBytes
   * (N bytes)") instead of building it. Default `268435456` (256 MiB). A whole
   * number from 0 to 2^53 - 1; another number fails with code "InvalidArg", another
   * type with "NumberExpected".
   */
  maxOutputBytes?: number;
  /**
   * Code blocks of template languages that pass through byte for byte wherever they
   * stand (text, between table rows and cells, attribute values, in place of
   * attributes, `style` attributes, `<style>` CSS), while the rest of the template is
   * inlined as usual. Each entry is a preset name or a pair of delimiters; a start
   * without an end after it is ordinary text. Default: none (the document parses as
   * a browser parses it). A malformed entry fails with code "InvalidArg" (or
   * "ArrayExpected", "StringExpected").
   */
  codeBlocks?: Array<CodeBlockPreset | { start: string; end: string }>;
}

/**
 * "handlebars" (also Mustache: `{{ }}`, `{{{ }}}`, `{{!-- --}}`), "jinja" (also Liquid,
 * Django, Twig, Nunjucks, Go templates: `{{ }}`, `{% %}`, `{# #}`), "ejs" (also ERB,
 * ASP: `<% %>`), "freemarker" (`<# >`, `</# >`, `<@ >`, `</@ >`, `${ }`, `<#-- -->`).
 */
export type CodeBlockPreset = 'handlebars' | 'jinja' | 'ejs' | 'freemarker';

/**
 * Inlines the CSS of an HTML document into its elements' `style` attributes and
 * returns the document. Throws an `Error` with `code` "StringExpected" when `html`
 * is not a string, the code of the failed check for a malformed option, and
 * "GenericFailure" when inlining fails (for example
 * "Missing stylesheet file: <path>").
 */
export function inline(html: string, options?: Options | null): string;

/**
 * Inlines `css` (after all CSS found in the fragment itself and `extraCss`) into an
 * HTML fragment and returns the fragment. Throws like `inline`.
 */
export function inlineFragment(html: string, css: string, options?: Options | null): string;

/**
 * `inline` on the libuv thread pool: the arguments are read and checked on the
 * calling thread (a bad argument or option rejects with exactly the error `inline`
 * throws), then parsing, loading stylesheets, inlining and serializing run on a
 * pool thread, so a slow stylesheet server never blocks the event loop. Resolves
 * to exactly what `inline` returns. The pool has `UV_THREADPOOL_SIZE` threads
 * (libuv's default is 4).
 */
export function inlineAsync(html: string, options?: Options | null): Promise<string>;

/** `inlineFragment` on the libuv thread pool, as `inlineAsync` is to `inline`. */
export function inlineFragmentAsync(html: string, css: string, options?: Options | null): Promise<string>;

/** A batch's record of one document with `settled: true`, as Promise.allSettled gives. */
export type DocumentResult = { status: 'fulfilled'; value: string } | { status: 'rejected'; reason: Error };

/** The options of `inlineMany`: those of `inline`, and how failures are reported. */
export interface BatchOptions extends Options {
  /**
   * `false` (default): the promise rejects with the first document's failure (and
   * the rest of the batch is abandoned). `true`: it resolves with one
   * `DocumentResult` per document.
   */
  settled?: boolean;
}

/**
 * Inlines every document with the same options, spread over the libuv thread pool
 * (one document per pool thread at a time, so other users of the pool are not shut
 * out), and resolves to the outputs in document order. The options are read once:
 * one cache (`cache`) serves the whole batch. Arguments are checked first; an
 * element that is not a string fails with code "StringExpected" and a message
 * ending in " on documents[<index>]". Warnings carry the document's index.
 */
export function inlineMany(documents: string[], options?: (BatchOptions & { settled?: false }) | null): Promise<string[]>;
export function inlineMany(documents: string[], options: BatchOptions & { settled: true }): Promise<DocumentResult[]>;

/** What a method call of an `Inliner` may add to the Inliner's options. */
export interface CallOptions {
  /** Replaces the Inliner's `onWarning` for this call. */
  onWarning?: (warning: Warning) => void;
  /** Cancels this call (see `Options.signal`). */
  signal?: AbortSignal;
}

/**
 * Options read and checked once, then any number of calls, from the JavaScript
 * thread or on the thread pool. The stylesheet cache (`cache`) is shared by every
 * call of this Inliner, whichever thread runs it, so a service loads each
 * stylesheet once (per `ttlSeconds`). A call in flight keeps what it needs alive,
 * whatever happens to the Inliner object. Its options throw exactly as `inline`
 * throws for them; a `signal` among them is refused (code "InvalidArg"): signals
 * are per call.
 */
export class Inliner {
  constructor(options?: Options | null);
  inline(html: string, options?: CallOptions | null): string;
  inlineFragment(html: string, css: string, options?: CallOptions | null): string;
  inlineAsync(html: string, options?: CallOptions | null): Promise<string>;
  inlineFragmentAsync(html: string, css: string, options?: CallOptions | null): Promise<string>;
  inlineMany(documents: string[], options?: (CallOptions & { settled?: false }) | null): Promise<string[]>;
  inlineMany(documents: string[], options: CallOptions & { settled: true }): Promise<DocumentResult[]>;
}

/** The package version (the `version` field of its package.json), e.g. "0.18.0". */
export function version(): string;
/**
 * The options a responsive e-mail needs, frozen: use it as
 * `inline(html, { ...EMAIL, baseUrl })`. The README explains each member.
 */
export const EMAIL: Readonly<{
  keepAtRules: true;
  keepUninlinable: true;
  importantMediaRules: true;
  keepFallbacks: true;
  resolveCssVariables: true;
  applyWidthAttributes: true;
  applyHeightAttributes: true;
  applyTableAttributes: true;
}>;
