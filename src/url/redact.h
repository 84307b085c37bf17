#pragma once
// Hiding URL passwords in texts meant for people (error messages).

#include <string>
#include <string_view>

namespace velarn::url {

/// `text` with every URL password replaced by "***", whether or not the URL is well
/// formed: in each space-separated word, what lies between the first ":" of the
/// user information (after an optional "scheme:" and any slashes or backslashes) and
/// the word's last "@" ("http://bob:hunter2@host/" → "http://bob:***@host/",
/// "bob:hunter2@h/x.css" → "bob:***@h/x.css", "http:bob:pw@h" → "http:bob:***@h").
/// When `location` (the text the message is about, as written) holds a password
/// with spaces in it, its every occurrence in `text` (also without "file://" prefixes
/// and percent-decoded) is hidden first. It errs towards hiding too much.
std::string redactCredentials(std::string_view text, std::string_view location = {});

}  // namespace velarn::url
