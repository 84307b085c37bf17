// Prints, for each selector of a list, the tree-order positions of the elements of
// a parsed HTML document that `select` yields (elements outside the tree are left
// out, as a browser cannot see them), or "invalid".
//
// Usage: velarn_select <document.html> <selectors.txt>   (one selector per line)
//        velarn_select --pieces <document.html>
// The second form prints the comma-separated pieces of the selector texts of the
// document's own CSS (style elements and local linked stylesheets), one per line.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "css/rule_parser.h"
#include "html/parser.h"
#include "inliner/inlining_sink.h"
#include "inliner/rule_application.h"
#include "inliner/select.h"

namespace {

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int printPieces(const char* path) {
  std::string html = readFile(path);
  velarn::ParsedHtml parsed = velarn::parseForInlining(html, velarn::InliningMode::Document, html.size() / 16);
  const velarn::html::Document& doc = parsed.document;
  std::string css;
  parsed.marks.styleTexts(doc, [&](std::string_view text) { css.append(text).push_back('\n'); });
  parsed.marks.linkedStylesheetHrefs(doc, [&](std::string_view href) {
    std::filesystem::path file = std::filesystem::path(path).parent_path() / std::string(href);
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) css.append(readFile(file.c_str())).push_back('\n');
  });
  velarn::TextArena arena;
  std::vector<velarn::css::Declaration> declarations;
  std::vector<velarn::css::Rule> rules;
  velarn::css::parseStylesheet(css, declarations, rules, arena);
  std::set<std::string> seen;
  for (const auto& rule : rules) {
    for (std::string_view piece : velarn::splitSelectorText(rule.selectors)) {
      std::string p(piece);
      while (!p.empty() && (p.back() == ' ' || p.back() == '\n' || p.back() == '\t' || p.back() == '\r')) p.pop_back();
      size_t start = p.find_first_not_of(" \n\t\r");
      if (start == std::string::npos || p.find('\n') != std::string::npos) continue;
      p = p.substr(start);
      if (seen.insert(p).second) std::puts(p.c_str());
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--pieces") return printPieces(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <document.html> <selectors.txt>\n", argv[0]);
    return 2;
  }
  std::string html = readFile(argv[1]);
  velarn::html::Document doc = velarn::html::parseDocument(html, html.size() / 16);
  // Tree-order position of every element reachable from the document node.
  std::unordered_map<uint32_t, size_t> position;
  {
    const auto& nodes = doc.nodes();
    uint32_t cur = nodes[1].firstChild.raw();
    while (cur != 0) {
      if (nodes[cur].isElement()) position.emplace(cur, position.size());
      if (nodes[cur].firstChild) {
        cur = nodes[cur].firstChild.raw();
        continue;
      }
      while (cur != 0 && !nodes[cur].nextSibling) cur = nodes[cur].parent.raw() == 1 ? 0 : nodes[cur].parent.raw();
      if (cur != 0) cur = nodes[cur].nextSibling.raw();
    }
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string selector;
  velarn::SelectorCaches caches;
  while (std::getline(in, selector)) {
    auto selection = velarn::select(doc, selector, caches);
    if (!selection) {
      std::puts("invalid");
      continue;
    }
    std::vector<size_t> found;
    while (auto id = selection->next()) {
      auto it = position.find(id->value());
      if (it != position.end()) found.push_back(it->second);
    }
    std::sort(found.begin(), found.end());
    std::string line;
    for (size_t p : found) {
      if (!line.empty()) line += ' ';
      line += std::to_string(p);
    }
    std::puts(line.c_str());
  }
  return 0;
}
