#pragma once
#include <string>
#include <string_view>

namespace velarn::testing {

/// The contents of the `<style ...>` elements of `html`, one after another, found
/// by plain text search (no HTML parsing): the CSS a test of the CSS layers reads
/// from a corpus document.
std::string styleElementsText(std::string_view html);

}  // namespace velarn::testing
