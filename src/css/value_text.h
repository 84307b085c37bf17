#pragma once
// Readings and re-writings of the raw text of declaration values and names, done the
// way CSS Syntax tokenizes them: importance, identifier serialization, values made
// self-contained and free of double quotes, and input preprocessing of style sheets.

#include <cstddef>
#include <string>
#include <string_view>

namespace velarn::css {

/// True when the raw declaration value `value` carries the "!important" flag as CSS
/// reads it: its last two component values, white space and comments aside, are a
/// "!" delimiter and an identifier matching "important" in any ASCII letter case
/// (escapes resolved). `red !important`, `red ! /*x*/ IMPORTANT` and
/// `red!important /*x*/` are important; `'!important'` and `f(!important)` are not.
bool isImportant(std::string_view value);

/// `value` without its "!important" flag (as isImportant reads it): the text before
/// the "!" of the flag, CSS white space trimmed at both ends. A value that is not
/// important is returned trimmed.
std::string_view withoutImportant(std::string_view value);

/// Appends `name`, a property name with its escapes resolved, serialized as a CSS
/// identifier: characters that would end or change the identifier (";", ":", "\"",
/// white space, a leading digit, control characters...) are escaped, so that the text
/// reads back as exactly `name`. Plain names are appended unchanged.
void appendIdentifier(std::string& out, std::string_view name);

/// Appends the raw declaration value `value` re-written so that it means what it
/// meant where it stood and can stand anywhere in a declaration list, even between
/// double quotes: CSS white space is trimmed at both ends (an escaped one stays);
/// a double-quoted string becomes single-quoted (apostrophes escaped), a double
/// quote anywhere else becomes an equivalent escape; constructs that the end of the
/// value left open (a string, comment, URL or block, a trailing backslash) are
/// closed as the end of the input would have closed them. The result holds no
/// double quote; text outside strings is otherwise copied as it is.
void appendSelfContainedValue(std::string& out, std::string_view value);

/// Appends `text` after the input preprocessing of CSS Syntax: CR, CR LF and FF
/// become LF, NUL and ill-formed UTF-8 (surrogates included) become U+FFFD.
/// Returns at once with a plain copy when there is nothing to change.
void appendPreprocessed(std::string& out, std::string_view text);

}  // namespace velarn::css
