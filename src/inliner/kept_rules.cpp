#include "inliner/kept_rules.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "base/check.h"
#include "base/text_arena.h"
#include "css/token.h"
#include "css/tokenizer.h"
#include "css/value_text.h"
#include "inliner/rule_application.h"
#include "selectors/parser.h"

namespace velarn {
namespace {

// Whether a parsed list has a user-action or UI-state pseudo-class (the engine reads
// them as never matching) anywhere but under :not(), where inlining reads them as the
// state at rest. Walks the nested lists on an explicit stack.
bool hasStatePseudoClass(const selectors::SelectorList& list) {
  std::vector<uint32_t> pending = {0};
  while (!pending.empty()) {
    const selectors::ListRange range = list.lists()[pending.back()];
    pending.pop_back();
    for (uint32_t c = range.complexBegin; c < range.complexBegin + range.complexCount; ++c) {
      const selectors::ComplexSelector& complex = list.complexes()[c];
      for (uint32_t k = complex.compoundBegin; k < complex.compoundBegin + complex.compoundCount; ++k) {
        const selectors::Compound& compound = list.compounds()[k];
        for (uint32_t s = compound.simpleBegin; s < compound.simpleBegin + compound.simpleCount; ++s) {
          const selectors::SimpleSelector& simple = list.simples()[s];
          if (simple.kind == selectors::SimpleKind::Never) return true;
          if (simple.list != selectors::kNoList && simple.kind != selectors::SimpleKind::Not) {
            pending.push_back(simple.list);
          }
        }
      }
    }
  }
  return false;
}

// `piece` without its pseudo-classes and pseudo-elements (":name", "::name", with
// their arguments), "*" when nothing else is left.
std::string withoutPseudos(std::string_view piece) {
  std::string out;
  TextArena arena;
  css::Tokenizer tokenizer(piece, arena);
  css::Token token;
  size_t depth = 0;  // inside the arguments of a set-aside functional pseudo
  bool afterColon = false;
  while (tokenizer.next(token)) {
    if (depth > 0) {
      if (token.opensBlock()) ++depth;
      else if (token.is(css::TokenType::CloseParenthesis) || token.is(css::TokenType::CloseSquareBracket) ||
               token.is(css::TokenType::CloseCurlyBracket)) --depth;
      continue;
    }
    if (token.is(css::TokenType::Colon)) {
      afterColon = true;
      continue;
    }
    if (afterColon) {
      afterColon = false;
      if (token.is(css::TokenType::Ident)) continue;
      if (token.is(css::TokenType::Function)) {
        depth = 1;
        continue;
      }
      out.push_back(':');  // not a pseudo: left for the engine to refuse
    }
    out.append(piece.substr(token.start, token.end - token.start));
  }
  if (afterColon) out.push_back(':');
  if (trimAsciiWhitespace(out).empty() || isAsciiWhitespace(out.back()) || out.back() == '>' || out.back() == '+' ||
      out.back() == '~') {
    out.push_back('*');
  }
  return out;
}

}  // namespace

std::string originatingSelector(std::string_view piece) { return withoutPseudos(trimAsciiWhitespace(piece)); }

bool isUninlinableSelector(std::string_view piece) {
  piece = trimAsciiWhitespace(piece);
  if (piece.empty()) return false;
  if (auto list = selectors::parseSelectorList(piece, nullptr)) return hasStatePseudoClass(*list);
  return selectors::parseSelectorList(withoutPseudos(piece), nullptr).has_value();
}

std::string hoistImports(std::string_view keptText) {
  TextArena arena;
  css::Tokenizer tokenizer(keptText, arena);
  css::Token token;
  std::string statements;
  std::string rest;
  bool other = false;  // an item other than a statement was met
  bool moved = false;
  size_t leadEnd = 0;   // end of the statements that stand first already
  size_t restFrom = 0;  // start of the current run of other items
  std::string open;
  while (tokenizer.next(token)) {
    if (token.is(css::TokenType::WhiteSpace) || token.is(css::TokenType::Comment)) continue;
    const size_t start = token.start;
    const bool statement = token.is(css::TokenType::AtKeyword) && (equalsIgnoringAsciiCase(token.text, "import") ||
                                                                    equalsIgnoringAsciiCase(token.text, "namespace"));
    // To the end of the item: ";" or the end of a block, outside nested blocks.
    open.clear();
    bool ended = false;
    do {
      if (token.opensBlock()) {
        open.push_back(token.is(css::TokenType::CurlyBracketBlock) ? '}' : token.is(css::TokenType::SquareBracketBlock) ? ']' : ')');
      } else if ((token.is(css::TokenType::CloseParenthesis) && !open.empty() && open.back() == ')') ||
                 (token.is(css::TokenType::CloseSquareBracket) && !open.empty() && open.back() == ']') ||
                 (token.is(css::TokenType::CloseCurlyBracket) && !open.empty() && open.back() == '}')) {
        open.pop_back();
        if (open.empty() && token.is(css::TokenType::CloseCurlyBracket)) ended = true;
      } else if (open.empty() && token.is(css::TokenType::Semicolon)) {
        ended = true;
      }
    } while (!ended && tokenizer.next(token));
    const size_t end = ended ? token.end : keptText.size();
    // An unended statement (at the very end) stays where it is: in front it would
    // take in everything after it.
    if (!statement || !ended) {
      other = true;
      continue;
    }
    if (!other) {
      leadEnd = end;  // already before every other item
      continue;
    }
    moved = true;
    rest.append(keptText.substr(restFrom, start - restFrom));
    restFrom = end;
    statements.append(keptText.substr(start, end - start));
    statements.push_back(' ');
  }
  if (!moved) return std::string(keptText);
  rest.append(keptText.substr(restFrom));
  // After the statements that stood first already, in source order.
  return leadEnd == 0 ? statements + rest : rest.substr(0, leadEnd) + " " + statements + rest.substr(leadEnd);
}

std::string keptRulesText(std::string_view atRulesText, std::span<const css::Rule> rules,
                          std::span<const uint32_t> offsets, std::span<const css::Declaration> declarations,
                          std::string_view unknown) {
  VELARN_CHECK(offsets.size() == rules.size(), "one offset per rule");
  std::string out;
  out.reserve(atRulesText.size());
  size_t copied = 0;
  std::vector<std::string_view> kept;
  for (size_t r = 0; r < rules.size(); ++r) {
    const css::Rule& rule = rules[r];
    const size_t end = std::min<size_t>(rule.end, declarations.size());
    const size_t start = std::min<size_t>(rule.start, end);
    if (start == end) continue;
    kept.clear();
    forEachSelectorPiece(rule.selectors, [&](std::string_view piece) {
      if ((!unknown.empty() && piece.find(unknown) != std::string_view::npos) || isUninlinableSelector(piece)) {
        kept.push_back(trimAsciiWhitespace(piece));
      }
    });
    if (kept.empty()) continue;
    const size_t at = std::clamp<size_t>(offsets[r], copied, atRulesText.size());
    out.append(atRulesText.substr(copied, at - copied));
    copied = at;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) out += ", ";
      out += kept[i];
    }
    out += '{';
    for (size_t i = start; i < end; ++i) {
      css::appendIdentifier(out, declarations[i].name);
      out += ':';
      css::appendSelfContainedValue(out, declarations[i].value);
      out += ';';
    }
    out += "} ";
  }
  out.append(atRulesText.substr(copied));
  return out;
}

}  // namespace velarn
