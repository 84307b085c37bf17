#pragma once
// Reading a JavaScript `Options` object into InlineOptions.

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/node/binding_error.h"
#include "bindings/node/env.h"
#include "inliner/options.h"

namespace velarn::node {

/// An `Options` object as read from JavaScript: each field absent (missing or
/// `undefined`) or holding the converted value. Nothing is validated yet.
struct JsOptions {
  std::optional<bool> inlineStyleTags;
  std::optional<bool> keepStyleTags;
  std::optional<bool> keepLinkTags;
  std::optional<bool> keepAtRules;
  std::optional<bool> keepUninlinable;
  std::optional<bool> importantMediaRules;
  std::optional<bool> minifyCss;
  std::optional<std::string> baseUrl;
  std::optional<bool> loadRemoteStylesheets;
  /// `cache.size`; present exactly when a `cache` object was given.
  std::optional<uint32_t> cacheSize;
  /// `cache.ttlSeconds`, when given.
  std::optional<double> cacheTtlSeconds;
  std::optional<std::string> extraCss;
  std::optional<uint32_t> preallocateNodeCapacity;
  std::optional<uint64_t> maxStylesheetBytes;
  std::optional<uint64_t> maxOutputBytes;
  std::optional<bool> applyWidthAttributes;
  std::optional<bool> applyHeightAttributes;
  std::optional<bool> applyTableAttributes;
  std::optional<std::string> stylesheetErrors;
  std::optional<double> fetchTimeoutSeconds;
  /// The kinds of code blocks, presets resolved, validated and without repeats.
  std::optional<std::vector<CodeDelimiters>> codeBlocks;
  /// `onWarning`, a function; valid for the current callback only.
  std::optional<napi_value> onWarning;
  /// `signal`, an AbortSignal (any object); valid for the current callback only.
  std::optional<napi_value> signal;
  std::optional<bool> resolveCssVariables;
  std::optional<bool> keepFallbacks;
};

/// Reads the `Options` argument field by field; `undefined` and `null` mean no
/// options, and any other value (an object or not) is read as an object. The first
/// field that cannot be read or converted fails with its reason followed by
/// " on Options.<field>".
BindingResult<std::optional<JsOptions>> readOptions(const Env& env, napi_value value);

/// What a call of an Inliner's method may add to the Inliner's own options.
struct CallOptions {
  std::optional<napi_value> onWarning;  // replaces the Inliner's for this call
  std::optional<napi_value> signal;
};

/// Reads the per-call options of an Inliner method (`onWarning`, then `signal`),
/// checked as in readOptions; `undefined` and `null` mean none.
BindingResult<CallOptions> readCallOptions(const Env& env, napi_value value);

/// The options of one call: defaults for absent fields, `baseUrl` parsed as an
/// absolute URL ("InvalidArg", the parser's text, ": " and the text given), a
/// fresh cache of `cache.size` entries (a size of 0 fails with "GenericFailure"),
/// and the default stylesheet resolver.
BindingResult<InlineOptions> buildInlineOptions(std::optional<JsOptions> options);

}  // namespace velarn::node
