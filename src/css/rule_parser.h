#pragma once
// The rule parser: turns CSS text into rules (raw selector text with a range of
// declarations) and declarations (property name and raw value text).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text_arena.h"
#include "css/parse_error.h"
#include "css/reader.h"

namespace velarn::css {

/// One declaration. `name` is the identifier as the tokenizer delivers it (escapes
/// resolved, case kept): a slice of the source, or a copy in the caller's arena
/// when it contains an escape. `value` is the raw source text from just after the
/// colon up to the ";" (or the end of the block or text), white space, comments
/// and "!important" included.
struct Declaration {
  std::string_view name;
  std::string_view value;
  friend bool operator==(const Declaration&, const Declaration&) = default;
};

/// One qualified rule: the raw selector text (from its first token up to the "{",
/// trailing white space kept) and its declarations, the entries [start, end) of the
/// shared declarations list.
struct Rule {
  std::string_view selectors;
  uint32_t start = 0;
  uint32_t end = 0;
  friend bool operator==(const Rule&, const Rule&) = default;
};

/// Initial capacity of the declarations list for a CSS text of `cssLength` bytes:
/// one declaration per 30 bytes (rounded half away from zero, at most 2^32 - 1),
/// at least 16.
size_t declarationCapacity(size_t cssLength) noexcept;
/// Initial capacity of the rules list: a third of `declarationCapacity`.
size_t ruleCapacity(size_t cssLength) noexcept;
/// Reserves both lists for parsing a CSS text of `cssLength` bytes with the
/// capacities above.
void reserveForStylesheet(size_t cssLength, std::vector<Declaration>& declarations, std::vector<Rule>& rules);

struct StylesheetOptions {
  /// When set (keepAtRules), every at-rule that CSS defines (isKnownAtRule) is
  /// appended here as text: "@", its name, its prelude as written, then "{", its
  /// block's content as written, "}" and " " — or, without a block, ";" and " ".
  /// Other at-rules (a leading charset one included) are dropped.
  std::string* atRulesText = nullptr;
  /// When false (inlineStyleTags off), qualified rules are read but dropped: they
  /// add nothing to either list.
  bool keepQualifiedRules = true;
  /// With atRulesText set: qualified rules are written there instead, in source
  /// order among the at-rules, as their selector text (trailing white space
  /// removed), "{", each declaration as "name:value;" (written self-contained, see
  /// appendSelfContainedValue), and "} " — those whose
  /// selector text this accepts and that have a declaration; the others are
  /// dropped. They add nothing to either list.
  bool (*keepRuleText)(std::string_view selectors) = nullptr;
  /// When set, receives one entry per rule appended to `rules`: the length that
  /// *atRulesText had (0 without it) before the top-level item that produced the
  /// rule was read, so that text about the rules can be placed among the at-rules
  /// in source order.
  std::vector<uint32_t>* ruleOffsets = nullptr;
  /// Perf: plain qualified rules and declarations are read straight from the
  /// bytes, everything else token by token; off, everything is read token by
  /// token. The results are the same; the switch exists so that tests can compare
  /// them.
  bool quickReading = true;
};

/// Parses `css` as a stylesheet, appending each accepted qualified rule to `rules`
/// and its declarations to `declarations` (both lists may already hold entries;
/// they are typically reserved with the capacities above). White space, "<!--"
/// and "-->" between rules and a leading "@charset" rule are skipped; rejected
/// at-rules, rules without a block and malformed declarations produce nothing.
/// Every text borrows from `css` (or from `names` for escaped names), which must
/// outlive the lists. Never fails.
void parseStylesheet(std::string_view css, std::vector<Declaration>& declarations, std::vector<Rule>& rules,
                     TextArena& names, const StylesheetOptions& options = {});

/// Appends to `text` what closes the constructs that its bytes from `from` on leave
/// open at their end (a comment, a string, an unquoted url(), blocks and
/// functions), as the end of the input would close them: texts kept from one source
/// and written before another's cannot take the other in.
void closeOpenConstructs(std::string& text, size_t from);

/// Reads the declarations of a `style` attribute (or any declaration list) entry
/// by entry.
class DeclarationListIterator {
 public:
  /// Reads `text`, which must outlive the iterator and its results; escaped names
  /// are copied into `names`.
  DeclarationListIterator(std::string_view text, TextArena& names) noexcept;
  ~DeclarationListIterator();
  DeclarationListIterator(const DeclarationListIterator&) = delete;
  DeclarationListIterator& operator=(const DeclarationListIterator&) = delete;

  /// The next entry in source order: a declaration, or the error of a malformed
  /// entry (with `source` its text: "font-weight bold" gives an unexpected token
  /// `Ident("bold")`, "@media x" an invalid at-rule named "media"); nullopt once
  /// the text is exhausted.
  std::optional<Result<Declaration, ParseError>> next();
  /// Perf: plain declarations are read straight from the bytes, the rest token by
  /// token; off, everything is read token by token (the results are the same; the
  /// switch exists so that tests can compare them).
  void setQuickReading(bool on) noexcept { quick_ = on; }

 private:
  // Keeps the declaration the current entry produced.
  struct Collector final : Handlers {
    std::optional<Declaration> last;
    Result<void, ParseError> declaration(std::string_view name, Reader& reader) override;
    Result<void, ParseError> qualifiedRulePrelude(Reader& reader) override;
  };
  Reader reader_;
  Collector handlers_;
  DeclarationListReader list_;
  bool quick_ = true;
  std::vector<Declaration> quickOut_;
};

/// The entries of the declaration list `text`, one by one (see
/// DeclarationListIterator).
inline DeclarationListIterator parseDeclarationList(std::string_view text, TextArena& names) {
  return DeclarationListIterator(text, names);
}

}  // namespace velarn::css
