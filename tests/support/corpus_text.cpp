/*
 * Gathers style text by case-sensitive search: each pass resumes at the closing tag just found,
 * and an element with no end stops the scan, keeping earlier text.
 */
#include "support/corpus_text.h"

namespace velarn::testing {

std::string styleElementsText(std::string_view html) {
  std::string css;
  for (size_t at = html.find("<style"); at != std::string_view::npos; at = html.find("<style", at)) {
    size_t open = html.find('>', at);
    size_t close = open == std::string_view::npos ? open : html.find("</style", open);
    if (close == std::string_view::npos) break;
    css.append(html.substr(open + 1, close - open - 1));
    at = close;
  }
  return css;
}

}  // namespace velarn::testing
