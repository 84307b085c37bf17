// Type definitions for velarn: CSS inlining for HTML, as a native Node-API add-on.

/**
 * A stylesheet cache for one call. Every call builds its own empty cache, so it
 * saves loading the same stylesheet location twice within one document.
 */
export interface StylesheetCache {
  /**
   * How many loaded stylesheets the cache holds, at least 1 (least recently used
   * ones are dropped first). Required. Converted like JavaScript's ToUint32; a
   * value that converts to 0 fails with code "GenericFailure" and message
   * "Cache size must be an integer greater than zero".
   */
  size: number;
}

/**
 * What one call of `inline` or `inlineFragment` does. Every field is optional;
 * `undefined` means the default, while `null` (or any value of the wrong type) is
 * refused with a message ending in " on Options.<field>".
 */
export interface Options {
  /** Use the CSS of the document's `<style>` elements. Default `true`. */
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
   * limit; no more than that is read of it. Default `16777216` (16 MiB). A whole
   * number from 0 to 2^53 - 1; another number fails with code "InvalidArg", another
   * type with "NumberExpected".
   */
  maxStylesheetBytes?: number;
}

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

/** The add-on's version, "0.18.0". */
export function version(): string;
