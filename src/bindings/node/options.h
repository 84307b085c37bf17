#pragma once
// Reading a JavaScript `Options` object into InlineOptions.

#include <node_api.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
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

/// The fields of `Options`, in the order readOptions reads them (the add-on exports
/// the list, so that index.js can read the leading fields itself in the same order).
inline constexpr std::array<const char*, 24> kOptionFields = {
    "inlineStyleTags",      "keepStyleTags",         "keepLinkTags",         "keepAtRules",
    "keepUninlinable",      "importantMediaRules",   "minifyCss",            "baseUrl",
    "loadRemoteStylesheets", "cache",                "extraCss",             "preallocateNodeCapacity",
    "maxStylesheetBytes",   "maxOutputBytes",        "applyWidthAttributes", "applyHeightAttributes",
    "applyTableAttributes", "stylesheetErrors",      "fetchTimeoutSeconds",  "codeBlocks",
    "onWarning",            "signal",                "resolveCssVariables",  "keepFallbacks",
};

/// Reads the `Options` argument field by field; `undefined` and `null` mean no
/// options, and any other value (an object or not) is read as an object. The first
/// field that cannot be read or converted fails with its reason followed by
/// " on Options.<field>".
BindingResult<std::optional<JsOptions>> readOptions(const Env& env, napi_value value);

/// The leading fields of an `Options` object as the caller already read them (in
/// kOptionFields order, each getter run once): `values[i]` is field i, and bit i of
/// `present` is set when it is not `undefined`.
struct ReadFields {
  std::span<const napi_value> values;
  uint32_t present = 0;
};
static_assert(kOptionFields.size() <= 32);

/// readOptions where the fields in `read` are converted as they are and only the
/// fields after them are read from `value`.
BindingResult<std::optional<JsOptions>> readOptions(const Env& env, napi_value value, ReadFields read);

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
