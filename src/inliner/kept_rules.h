#pragma once
// Rules that inlining cannot express (pseudo-elements, user-action and UI-state
// pseudo-classes, selectors the engine does not read), kept as text beside the kept
// at-rules so that a browser still applies them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "css/rule_parser.h"

namespace velarn {

/// True when the selector `piece` (one selector of a list) selects what inlining
/// cannot write into `style` attributes: it has a user-action or UI-state
/// pseudo-class (`:hover`, `:focus`, `:visited`, …) outside `:not()`, or the engine
/// does not read it (pseudo-elements such as `::before` or `:after`, pseudo-classes
/// it does not know, such as `:focus-visible` or `:target`). A text the engine does
/// not read counts only when it reads once its pseudo-classes and pseudo-elements
/// are set aside, so that text that merely looks like a rule (a file that is no
/// style sheet) is never kept.
bool isUninlinableSelector(std::string_view piece);

/// `piece` (one selector) without its pseudo-classes and pseudo-elements ("*" when
/// nothing else is left): it selects every element whose pseudo-elements or states
/// `piece` styles, and maybe more.
std::string originatingSelector(std::string_view piece);

/// The kept text: `atRulesText` with, for each rule that has declarations and
/// uninlinable selectors, "<those selectors, as written, joined by ", ">{<each
/// declaration as name:value;>} " placed where the rule stood among the at-rules
/// (`offsets[i]` is where rule i stands in `atRulesText`, ascending). Names and
/// values are written so that each reads as it did and none reaches the next. With
/// `unknown`, a selector holding that text (a template's code block, which is not
/// known before the template is filled in) is uninlinable too.
std::string keptRulesText(std::string_view atRulesText, std::span<const css::Rule> rules,
                          std::span<const uint32_t> offsets, std::span<const css::Declaration> declarations,
                          std::string_view unknown = {});

/// `keptText` (kept at-rules and rules, several sources in one sheet) with its
/// `@import` and `@namespace` statements moved to the front, in their order: a
/// browser ignores them after any other rule, and the sources they came from each had
/// them first. Returned unchanged when they stand first already.
std::string hoistImports(std::string_view keptText);

}  // namespace velarn
