#pragma once
// Entry points of HTML parsing: a whole document or a fragment (body content) into a
// Document. Every input, including the empty one, yields a document.

#include <cstddef>
#include <string_view>

#include "html/document.h"

namespace velarn::html {

/// Parses `bytes` (UTF-8; invalid sequences become U+FFFD) as a whole document into a
/// document created with room for `capacity` nodes.
Document parseDocument(std::string_view bytes, size_t capacity);

/// Parses `bytes` as a fragment in the context of an element with an empty name.
/// Afterwards the document node holds the empty `html` element (id 3, the fragment
/// root) followed by the fragment's top-level nodes; the context element (id 2) is
/// recorded in `elements` but never inserted.
Document parseFragment(std::string_view bytes, size_t capacity);

/// The id of the `html` element that a fragment parse creates.
inline constexpr NodeId fragmentRootId{3};

}  // namespace velarn::html
