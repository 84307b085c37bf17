/*
 * Turns JavaScript option objects into the core's InlineOptions in two stages. readOptions walks
 * the fields in a fixed order through FieldSource and the converters, gathering a JsOptions in
 * which an empty member means an absent field. buildInlineOptions then checks ranges, fills in
 * defaults and creates the stylesheet cache. Callers pick out onWarning and signal between the
 * stages, as the second does not pass them on. readCallOptions is the short form for calls on an
 * existing Inliner and reads just those two. The first failure stops the reading, and its message
 * gains the option's path on the way out.
 */
#include "bindings/node/options.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/check.h"
#include "net/stylesheet_cache.h"
#include "net/stylesheet_resolver.h"
#include "url/redact.h"
#include "url/url.h"

namespace velarn::node {
namespace {

// Where the values of the top-level fields come from: the leading ones as the caller
// read them, the others from the object. Fields are taken in kOptionFields order.
class FieldSource {
 public:
  // Holds a reference to `env` and a view of the caller's values, so it must not outlive either;
  // readOptions keeps it as a local.
  FieldSource(const Env& env, napi_value object, ReadFields read) : env_(env), object_(object), read_(read) {}

  // Each call moves on to the next field, so fields have to be asked for in order with none left
  // out. With 3 values and `present` = 0b101, field 0 comes from values[0], field 1 is absent,
  // field 2 comes from values[2] and field 3 is looked up on the object.
  BindingResult<std::optional<napi_value>> get(const char* name) {
    const size_t index = next_++;
    // The names are the same literals, so the pointers compare equal where the
    // compiler merged them; the text decides where it did not.
    VELARN_CHECK(index < kOptionFields.size() &&
                     (kOptionFields[index] == name || std::string_view(kOptionFields[index]) == name),
                 "Options fields read out of their listed order");
    if (index >= read_.values.size()) return env_.field(object_, name);
    // A clear bit means the caller already found undefined. The object is not asked again, so a
    // getter does not run a second time.
    if ((read_.present >> index & 1) == 0) return std::optional<napi_value>();
    return std::optional<napi_value>(read_.values[index]);
  }

 private:
  const Env& env_;
  napi_value object_;
  ReadFields read_;
  size_t next_ = 0;
};

// Converts the field `name` with `convert` into `out`, leaving `out` empty when the
// field is absent; a failure gets " on Options.<name>".
template <class T, class Convert>
BindingResult<void> convertField(BindingResult<std::optional<napi_value>> value, const char* name,
                                 std::optional<T>& out, Convert convert) {
  if (!value) return Unexpected(std::move(value).error().withSuffix(std::string(" on Options.") + name));
  // Success with nothing written: the empty `out` is how buildInlineOptions tells an absent field
  // from one set to false or 0.
  if (!*value) return {};
  auto converted = convert(**value);
  if (!converted) return Unexpected(std::move(converted).error().withSuffix(std::string(" on Options.") + name));
  out = std::move(*converted);
  return {};
}

// source.get runs while the arguments are evaluated, so the position advances even when the field
// is absent or fails.
template <class T, class Convert>
BindingResult<void> readField(FieldSource& source, const char* name, std::optional<T>& out, Convert convert) {
  return convertField(source.get(name), name, out, convert);
}

// The same for the property `name` of `object`.
template <class T, class Convert>
BindingResult<void> readField(const Env& env, napi_value object, const char* name, std::optional<T>& out,
                              Convert convert) {
  return convertField(env.field(object, name), name, out, convert);
}

// `cache`: absent, or an object whose required `size` is a count. Any value but null
// is looked into, whatever its type; null has no properties to look up.
BindingResult<void> readCache(const Env& env, FieldSource& source, std::optional<uint32_t>& size,
                              std::optional<double>& ttlSeconds) {
  constexpr std::string_view kSuffix = " on Options.cache";
  // This uses up the position of `cache` in the listed order. The nested properties are read with
  // env.field and do not count as fields.
  auto cache = source.get("cache");
  if (!cache) return Unexpected(std::move(cache).error().withSuffix(kSuffix));
  if (!*cache) return {};
  if (auto type = env.typeOf(**cache); type && *type == napi_null) {
    return fail(napi_object_expected, std::string("Expected an object, got Null").append(kSuffix));
  }
  auto sizeValue = env.field(**cache, "size");
  if (!sizeValue) {
    return Unexpected(std::move(sizeValue).error().withSuffix(" on StylesheetCache.size").withSuffix(kSuffix));
  }
  if (!*sizeValue) return fail(napi_invalid_arg, std::string("Missing field `size`").append(kSuffix));
  // toCount drops fractions, so a size of 0.5 arrives as 0 and is refused later by
  // buildInlineOptions.
  auto count = env.toCount(**sizeValue);
  // The inner suffix goes first, so the message ends in " on StylesheetCache.size on
  // Options.cache".
  if (!count) return Unexpected(std::move(count).error().withSuffix(" on StylesheetCache.size").withSuffix(kSuffix));
  size = *count;
  auto ttl = env.field(**cache, "ttlSeconds");
  if (!ttl) return Unexpected(std::move(ttl).error().withSuffix(" on StylesheetCache.ttlSeconds").withSuffix(kSuffix));
  if (*ttl) {
    auto seconds = env.toNumber(**ttl);
    if (!seconds) {
      return Unexpected(std::move(seconds).error().withSuffix(" on StylesheetCache.ttlSeconds").withSuffix(kSuffix));
    }
    // Any number gets through here, NaN included; buildInlineOptions does the range check.
    ttlSeconds = *seconds;
  }
  return {};
}

// `signal`: an object with an addEventListener method (an AbortSignal, or anything
// shaped like one); the same test for the synchronous calls, which only read
// `aborted`, as for the promise forms, which listen to it.
BindingResult<napi_value> toSignal(const Env& env, napi_value value) {
  // Functions count as objects here; null and primitives stop with the message that names an
  // AbortSignal.
  auto object = env.toObject(value, "an AbortSignal");
  if (!object) return object;
  VELARN_TRY(listen, env.field(value, "addEventListener"));
  napi_valuetype type = napi_undefined;
  // With the property missing, `type` stays napi_undefined and meets the same failure as a
  // property that is not a function.
  if (*listen) {
    VELARN_TRY(t, env.typeOf(**listen));
    type = *t;
  }
  if (type != napi_function) return fail(napi_object_expected, "Expected an AbortSignal, got an Object without addEventListener");
  return value;
}

// Counts distinct delimiter pairs after presets are expanded, not entries of the array.
constexpr size_t kMaxCodeBlockKinds = 64;
// Measured in UTF-8 bytes: 32 two-byte characters fit, 33 do not.
constexpr size_t kMaxDelimiterBytes = 64;

// Reads one side of a { start, end } pair. `where` names the place, such as codeBlocks[2].start,
// and convertField later puts the option's name after it. Absent, non-string, empty and overlong
// values are refused, so a delimiter returned from here has 1 to 64 bytes.
BindingResult<std::string> readDelimiter(const Env& env, napi_value item, const char* field, size_t index) {
  std::string where = "codeBlocks[" + std::to_string(index) + "]." + field;
  auto value = env.field(item, field);
  if (!value) return Unexpected(std::move(value).error().withSuffix(" for " + where));
  if (!*value) return fail(napi_invalid_arg, "Missing field `" + std::string(field) + "` for " + where);
  auto text = env.toText(**value);
  if (!text) return Unexpected(std::move(text).error().withSuffix(" for " + where));
  if (text->empty()) return fail(napi_invalid_arg, "Empty delimiter for " + where);
  if (text->size() > kMaxDelimiterBytes) {
    return fail(napi_invalid_arg, "Delimiter longer than " + std::to_string(kMaxDelimiterBytes) + " bytes for " + where);
  }
  return text;
}

// `codeBlocks`: an array of preset names and { start, end } objects.
BindingResult<std::vector<CodeDelimiters>> readCodeBlocks(const Env& env, napi_value value) {
  VELARN_TRY(items, env.toArray(value));
  std::vector<CodeDelimiters> kinds;
  // Keeps the first occurrence and drops later equal pairs, so naming a preset twice adds nothing.
  // The linear search stays short because the number of kinds is limited after each entry.
  auto add = [&kinds](CodeDelimiters kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(std::move(kind));
  };
  for (size_t i = 0; i < items->size(); ++i) {
    napi_value item = (*items)[i];
    auto type = env.typeOf(item);
    if (!type) return fail(type.error().status, "Failed to read codeBlocks[" + std::to_string(i) + "]");
    if (*type == napi_string) {
      VELARN_TRY(name, env.toText(item));
      // An empty span stands for an unknown name, so a preset must hold at least one pair to be
      // usable.
      std::span<const CodeDelimiters> preset = codeBlockPreset(*name);
      if (preset.empty()) {
        return fail(napi_invalid_arg, "Unknown code block preset \"" + *name +
                                          "\" (expected \"handlebars\", \"jinja\", \"ejs\" or \"freemarker\")");
      }
      for (const CodeDelimiters& kind : preset) add(kind);
    } else if (*type == napi_object) {
      // `start` is read before `end`, so when both are bad the message is about `start`. An array
      // as an entry also has the object type and normally fails here for lacking `start`.
      VELARN_TRY(start, readDelimiter(env, item, "start", i));
      VELARN_TRY(end, readDelimiter(env, item, "end", i));
      add({std::move(*start), std::move(*end)});
    } else {
      return fail(napi_invalid_arg, "Expected a preset name or { start, end }, got " + env.describe(item) +
                                        " for codeBlocks[" + std::to_string(i) + "]");
    }
    // 64 distinct kinds pass, 65 fail. The test follows the whole entry, so a preset is added in
    // full before it is counted.
    if (kinds.size() > kMaxCodeBlockKinds) {
      return fail(napi_invalid_arg, "More than " + std::to_string(kMaxCodeBlockKinds) + " kinds of code blocks");
    }
  }
  return kinds;
}

}  // namespace

// With no values read ahead, FieldSource looks up each field on the object.
BindingResult<std::optional<JsOptions>> readOptions(const Env& env, napi_value value) {
  return readOptions(env, value, ReadFields{});
}

// Undefined and null give an empty optional, which buildInlineOptions treats as all defaults.
// Other primitives are not refused: env.field converts them to objects, on which the options are
// normally absent.
BindingResult<std::optional<JsOptions>> readOptions(const Env& env, napi_value value, ReadFields read) {
  auto type = env.typeOf(value);
  if (!type) return fail(type.error().status, "Failed to convert a JavaScript value into an optional value");
  if (*type == napi_undefined || *type == napi_null) return std::optional<JsOptions>();

  JsOptions options;
  auto flag = [&env](napi_value v) { return env.toFlag(v); };
  auto text = [&env](napi_value v) { return env.toText(v); };
  auto count = [&env](napi_value v) { return env.toCount(v); };
  auto bytes = [&env](napi_value v) { return env.toByteCount(v); };
  auto function = [&env](napi_value v) { return env.toFunction(v); };
  auto number = [&env](napi_value v) { return env.toNumber(v); };
  auto signal = [&env](napi_value v) { return toSignal(env, v); };
  // Reading order is observable (getters run in it; the first failure is the one
  // reported and ends the reading), hence one short-circuiting chain.
  FieldSource source(env, value, read);
  // Starts as a success and is looked at only after a step has returned false.
  BindingResult<void> failure;
  // Perf: a field read without failure leaves `failure` as it is (assigning an empty
  // result per field moved its message string each time).
  auto step = [&failure](BindingResult<void> r) {
    if (r) return true;
    failure = std::move(r);
    return false;
  };
  // The sequence must match kOptionFields entry for entry, or the check in FieldSource::get trips.
  // A new option therefore needs the same position here and in that list. Since && stops at the
  // first false, later getters do not run and `failure` keeps that one error.
  bool ok = step(readField(source, "inlineStyleTags", options.inlineStyleTags, flag)) &&
            step(readField(source, "keepStyleTags", options.keepStyleTags, flag)) &&
            step(readField(source, "keepLinkTags", options.keepLinkTags, flag)) &&
            step(readField(source, "keepAtRules", options.keepAtRules, flag)) &&
            step(readField(source, "keepUninlinable", options.keepUninlinable, flag)) &&
            step(readField(source, "importantMediaRules", options.importantMediaRules, flag)) &&
            step(readField(source, "minifyCss", options.minifyCss, flag)) &&
            step(readField(source, "baseUrl", options.baseUrl, text)) &&
            step(readField(source, "loadRemoteStylesheets", options.loadRemoteStylesheets, flag)) &&
            step(readCache(env, source, options.cacheSize, options.cacheTtlSeconds)) &&
            step(readField(source, "extraCss", options.extraCss, text)) &&
            step(readField(source, "preallocateNodeCapacity", options.preallocateNodeCapacity, count)) &&
            step(readField(source, "maxStylesheetBytes", options.maxStylesheetBytes, bytes)) &&
            step(readField(source, "maxOutputBytes", options.maxOutputBytes, bytes)) &&
            step(readField(source, "applyWidthAttributes", options.applyWidthAttributes, flag)) &&
            step(readField(source, "applyHeightAttributes", options.applyHeightAttributes, flag)) &&
            step(readField(source, "applyTableAttributes", options.applyTableAttributes, flag)) &&
            step(readField(source, "stylesheetErrors", options.stylesheetErrors, text)) &&
            step(readField(source, "fetchTimeoutSeconds", options.fetchTimeoutSeconds, number)) &&
            step(readField(source, "codeBlocks", options.codeBlocks,
                           [&env](napi_value v) { return readCodeBlocks(env, v); })) &&
            step(readField(source, "onWarning", options.onWarning, function)) &&
            step(readField(source, "signal", options.signal, signal)) &&
            step(readField(source, "resolveCssVariables", options.resolveCssVariables, flag)) &&
            step(readField(source, "keepFallbacks", options.keepFallbacks, flag));
  if (!ok) return Unexpected(std::move(failure).error());
  return std::optional<JsOptions>(std::move(options));
}

// Works on the object directly, without FieldSource, so the listed order does not apply and other
// properties are not looked at. Undefined or null gives a CallOptions with both members empty
// instead of an empty optional, so callers can use the result without a test.
BindingResult<CallOptions> readCallOptions(const Env& env, napi_value value) {
  auto type = env.typeOf(value);
  if (!type) return fail(type.error().status, "Failed to convert a JavaScript value into an optional value");
  CallOptions options;
  if (*type == napi_undefined || *type == napi_null) return options;
  auto function = [&env](napi_value v) { return env.toFunction(v); };
  auto signal = [&env](napi_value v) { return toSignal(env, v); };
  BindingResult<void> read;
  bool ok = (read = readField(env, value, "onWarning", options.onWarning, function)) &&
            (read = readField(env, value, "signal", options.signal, signal));
  if (!ok) return Unexpected(std::move(read).error());
  return options;
}

// Consumes the options: strings and code blocks are moved out, so callers take onWarning and
// signal first. An empty optional acts like an object with no fields set. Members not assigned
// below keep the values InlineOptions starts with.
BindingResult<InlineOptions> buildInlineOptions(std::optional<JsOptions> given) {
  JsOptions options = given ? std::move(*given) : JsOptions{};
  InlineOptions result;
  if (options.baseUrl) {
    auto parsed = url::parse(*options.baseUrl);
    if (!parsed) {
      std::string text = std::move(parsed).error() + ": " + *options.baseUrl;
      // The message repeats the URL as given, so credentials in it are redacted before the text
      // reaches JavaScript.
      return fail(napi_invalid_arg, url::redactCredentials(text, *options.baseUrl));
    }
    result.baseUrl = std::move(*parsed);
  }
  result.extraCss = std::move(options.extraCss);
  if (options.cacheSize) {
    if (*options.cacheSize == 0) return fail(napi_generic_failure, "Cache size must be an integer greater than zero");
    // Stays empty when no ttlSeconds is given, or when it is too large to matter; the cache is
    // then made without a lifetime.
    std::optional<net::StylesheetLruCache::Clock::duration> ttl;
    if (options.cacheTtlSeconds) {
      double seconds = *options.cacheTtlSeconds;
      // NaN fails both tests; Infinity means entries never expire.
      if (!(seconds > 0)) {
        return fail(napi_invalid_arg, "Cache ttlSeconds must be greater than zero on Options.cache");
      }
      // The bound also keeps the cast in range. If the clock ticks in nanoseconds, 1e9 seconds is
      // 1e18 ticks, below the signed 64-bit limit of about 9.2e18, whereas Infinity has no integer
      // count at all.
      if (seconds < 1e9) {  // beyond ~30 years: never
        ttl = std::chrono::duration_cast<net::StylesheetLruCache::Clock::duration>(
            std::chrono::duration<double>(seconds));
      }
    }
    // Each call of this function makes a new cache, so calls share entries by sharing the Inliner
    // built from the result.
    result.cache = std::make_shared<net::StylesheetLruCache>(*options.cacheSize, ttl);
  }
  // result.resolver already holds the default resolver; JavaScript cannot choose another.
  if (options.stylesheetErrors) {
    // The comparison is exact, so "Skip" is refused. "fail" passes without a change and leaves the
    // flag at its initial value.
    if (*options.stylesheetErrors == "skip") {
      result.skipFailedStylesheets = true;
    } else if (*options.stylesheetErrors != "fail") {
      return fail(napi_invalid_arg,
                  "Expected \"fail\" or \"skip\", got \"" + *options.stylesheetErrors + "\" on Options.stylesheetErrors");
    }
  }
  if (options.fetchTimeoutSeconds) {
    double seconds = *options.fetchTimeoutSeconds;
    // At most a day: a longer wait is a hang, and the milliseconds must fit.
    if (!(seconds > 0 && seconds <= 86400)) {
      return fail(napi_invalid_arg,
                  "Expected a number of seconds greater than 0 and at most 86400 on Options.fetchTimeoutSeconds");
    }
    // Rounds to whole milliseconds with a floor of 1: 2.5 becomes 2500, while 0.0004 would round
    // to 0 and becomes 1.
    result.fetchTimeout = std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
  }
  // value_or steps in just for absent fields, so an explicit 0 or false is kept. Inlining style
  // tags and loading remote stylesheets are on by default; the other flags set below are off.
  result.preallocateNodeCapacity = options.preallocateNodeCapacity.value_or(32);
  result.inlineStyleTags = options.inlineStyleTags.value_or(true);
  result.keepStyleTags = options.keepStyleTags.value_or(false);
  result.keepLinkTags = options.keepLinkTags.value_or(false);
  result.keepAtRules = options.keepAtRules.value_or(false);
  result.keepUninlinable = options.keepUninlinable.value_or(false);
  result.importantMediaRules = options.importantMediaRules.value_or(false);
  result.minifyCss = options.minifyCss.value_or(false);
  result.loadRemoteStylesheets = options.loadRemoteStylesheets.value_or(true);
  // toByteCount has already held the number to a whole one from 0 to 2^53 - 1. An explicit 0 is
  // passed on as 0, not treated as absent.
  if (options.maxStylesheetBytes) result.maxStylesheetBytes = static_cast<size_t>(*options.maxStylesheetBytes);
  if (options.maxOutputBytes) result.maxOutputBytes = static_cast<size_t>(*options.maxOutputBytes);
  result.applyWidthAttributes = options.applyWidthAttributes.value_or(false);
  result.applyHeightAttributes = options.applyHeightAttributes.value_or(false);
  result.applyTableAttributes = options.applyTableAttributes.value_or(false);
  // A given list replaces the initial one, even when it is empty.
  if (options.codeBlocks) result.codeBlocks = std::move(*options.codeBlocks);
  result.resolveCssVariables = options.resolveCssVariables.value_or(false);
  result.keepFallbacks = options.keepFallbacks.value_or(false);
  return result;
}

}  // namespace velarn::node
