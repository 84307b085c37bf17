#include "base/code_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velarn {
namespace {

// The blocks of `text` as the texts they cover.
std::vector<std::string> blockTexts(std::string_view text, std::span<const CodeDelimiters> kinds) {
  std::vector<std::string> out;
  for (const CodeSpan& b : findCodeBlocks(text, kinds)) out.emplace_back(text.substr(b.begin, b.end - b.begin));
  return out;
}

std::vector<CodeDelimiters> presets(std::initializer_list<std::string_view> names) {
  std::vector<CodeDelimiters> kinds;
  for (std::string_view name : names)
    for (const CodeDelimiters& k : codeBlockPreset(name)) kinds.push_back(k);
  return kinds;
}

TEST(CodeBlocks, FoundByEachPreset) {
  struct Case {
    std::string_view preset;
    std::string_view text;
    std::vector<std::string> blocks;
  };
  const Case cases[] = {
      {"handlebars", "a {{name}} b {{#each x}}c{{/each}}", {"{{name}}", "{{#each x}}", "{{/each}}"}},
      {"handlebars", "{{{raw}}} {{!-- a }} b --}}", {"{{{raw}}}", "{{!-- a }} b --}}"}},
      // A raw block without its three braces is an ordinary one.
      {"handlebars", "{{{raw}} x", {"{{{raw}}"}},
      {"jinja", "{% for r in rows %}{{ r }}{# note #}{% endfor %}", {"{% for r in rows %}", "{{ r }}", "{# note #}", "{% endfor %}"}},
      {"jinja", "{{- x -}}{%- if y -%}", {"{{- x -}}", "{%- if y -%}"}},
      {"ejs", "<% rows.forEach(r => { %><%= r %><%- raw %><% }) %>", {"<% rows.forEach(r => { %>", "<%= r %>", "<%- raw %>", "<% }) %>"}},
      {"freemarker", "<#list xs as x>${x}</#list><@macro a=1/><#-- c > d -->", {"<#list xs as x>", "${x}", "</#list>", "<@macro a=1/>", "<#-- c > d -->"}},
      {"handlebars", "", {}},
      {"handlebars", "no blocks } here {", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blockTexts(c.text, codeBlockPreset(c.preset)), c.blocks);
  }
}

TEST(CodeBlocks, UnterminatedAndNestedDelimiters) {
  auto kinds = presets({"handlebars", "jinja", "ejs"});
  struct Case {
    std::string_view text;
    std::vector<std::string> blocks;
  };
  const Case cases[] = {
      // A start without an end after it is text; other kinds still count.
      {"{{ open <% x %>", {"<% x %>"}},
      {"a {{ b", {}},
      {"<% a", {}},
      // The first end after the start closes the block: no nesting.
      {"{{ a {{ b }} c }}", {"{{ a {{ b }}"}},
      {"{% if a %}}", {"{% if a %}"}},
      // A start inside a block is part of it.
      {"<% '{{' %>{{x}}", {"<% '{{' %>", "{{x}}"}},
      // The earliest start wins, then the longest at the same place.
      {"{{#x}}", {"{{#x}}"}},
      {"{#x#}", {"{#x#}"}},
      // Adjacent blocks.
      {"{{a}}{{b}}<%c%>", {"{{a}}", "{{b}}", "<%c%>"}},
      // An end delimiter that overlaps its own start is not an end.
      {"{{}}", {"{{}}"}},
      {"{{}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blockTexts(c.text, kinds), c.blocks);
  }
}

TEST(CodeBlocks, CustomDelimitersAndRepeatedStarts) {
  const std::vector<CodeDelimiters> mergeTags = {{"*|", "|*"}};
  EXPECT_EQ(blockTexts("Hi *|FNAME|*, *|LNAME|*", mergeTags), (std::vector<std::string>{"*|FNAME|*", "*|LNAME|*"}));
  // Delimiters that are the same text.
  const std::vector<CodeDelimiters> same = {{"%%", "%%"}};
  EXPECT_EQ(blockTexts("a %%x%% b %%y", same), (std::vector<std::string>{"%%x%%"}));
}

TEST(CodeBlocks, LinearOnAdversarialInput) {
  // Many starts and no end, many blocks, and long runs of partial delimiters: each
  // kind reads the text about once (a quadratic scan would take minutes here).
  const size_t n = 1 << 20;
  auto kinds = presets({"handlebars", "jinja", "ejs", "freemarker"});
  std::string starts;
  for (size_t i = 0; i < n / 2; ++i) starts += "{{";
  EXPECT_TRUE(findCodeBlocks(starts, kinds).empty());
  std::string many;
  while (many.size() < n) many += "{{a}}";
  EXPECT_EQ(findCodeBlocks(many, kinds).size(), many.size() / 5);
  std::string partial(n, '{');
  partial += "}}";
  EXPECT_EQ(findCodeBlocks(partial, kinds).size(), 1u);
}

TEST(CodeBlocks, UnknownPresetIsEmpty) {
  EXPECT_TRUE(codeBlockPreset("mustache").empty());
  EXPECT_TRUE(codeBlockPreset("").empty());
  EXPECT_TRUE(codeBlockPreset("Handlebars").empty());
}

}  // namespace
}  // namespace velarn
