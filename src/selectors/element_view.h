#pragma once
// The questions the matcher asks about an element. Any cheap copyable value type
// that answers them can be matched; the host's element type satisfies the concept
// structurally and never includes this header.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/atom.h"

namespace velarn::selectors {

/// The shape of the value test handed to `anyAttribute`: called with each candidate
/// value, returns whether it passes.
struct AttributeValueProbe {
  bool operator()(std::string_view) const { return true; }
};

// clang-format off
template <class E>
concept ElementView = std::copyable<E> && requires(const E& e, std::string_view text, Atom name,
                                                   AttributeValueProbe probe) {
  /// A number unique to the element within its document; keys the caches.
  { e.identity() } -> std::convertible_to<uint32_t>;
  /// Navigation; none at the edge of the tree.
  { e.parentElement() } -> std::same_as<std::optional<E>>;
  { e.previousSiblingElement() } -> std::same_as<std::optional<E>>;
  { e.nextSiblingElement() } -> std::same_as<std::optional<E>>;
  { e.firstElementChild() } -> std::same_as<std::optional<E>>;
  { e.isRoot() } -> std::same_as<bool>;
  { e.isEmpty() } -> std::same_as<bool>;
  { e.isHtmlElementInHtmlDocument() } -> std::same_as<bool>;
  { e.localName() } -> std::same_as<Atom>;
  { e.namespaceUrl() } -> std::same_as<Atom>;
  { e.isSameType(e) } -> std::same_as<bool>;
  { e.hasId(text) } -> std::same_as<bool>;
  { e.hasClass(text) } -> std::same_as<bool>;
  { e.isLink() } -> std::same_as<bool>;
  /// Attribute test: with `anyNamespace`, every attribute with local name `name`;
  /// otherwise the first one in the empty namespace without prefix. True when the
  /// probe accepts one of their values.
  { e.anyAttribute(true, name, probe) } -> std::same_as<bool>;
};
// clang-format on

}  // namespace velarn::selectors
