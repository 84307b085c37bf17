#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/code_blocks.h"
#include "base/text_arena.h"
#include "inliner/css_code_blocks.h"
#include "inliner/style_collection.h"

namespace velarn {
namespace {

CollectedCss oneSource(std::string_view css) {
  CollectedCss collected;
  collected.text = std::string(css);
  collected.sources.push_back({0, css.size(), CssOrigin::Argument});
  return collected;
}

std::vector<CodeDelimiters> kinds(std::initializer_list<std::string_view> presets) {
  std::vector<CodeDelimiters> out;
  for (std::string_view p : presets) {
    std::span<const CodeDelimiters> preset = codeBlockPreset(p);
    out.insert(out.end(), preset.begin(), preset.end());
  }
  return out;
}

// The declarations the CSS parser reads, each as "name:value" with its blocks
// restored and the value trimmed.
std::vector<std::string> declarationsOf(std::string_view css, std::initializer_list<std::string_view> presets) {
  CollectedCss collected = oneSource(css);
  std::vector<CodeDelimiters> k = kinds(presets);
  CssCodeBlocks blocks = hideCssCodeBlocks(collected, k);
  TextArena names;
  ParsedCss parsed;
  parseCollectedCss(collected, false, names, parsed);
  std::vector<std::string> out;
  for (const css::Declaration& d : parsed.declarations) {
    std::string value = blocks.restored(d.value);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    out.push_back(blocks.restored(d.name) + ":" + value);
  }
  return out;
}

TEST(CssCodeBlocks, ValuesHoldingBlocksAreDeclarations) {
  struct Case {
    std::string_view css;
    std::vector<std::string> declarations;
  };
  const Case cases[] = {
      {"td{width:{{w}}px;color:red}", {"width:{{w}}px", "color:red"}},
      {"td{margin:0 {{m}}px {{ m }}px}", {"margin:0 {{m}}px {{ m }}px"}},
      {"td{color:rgb({{r}},0,0);background:url({{img}})}", {"color:rgb({{r}},0,0)", "background:url({{img}})"}},
      {"td{color:{{c}} !important}", {"color:{{c}} !important"}},
      {"td{width:{% if a %}1{% else %}2{% endif %}px}", {"width:{% if a %}1{% else %}2{% endif %}px"}},
      {"td{border-{{side}}:0; {{prop}}: red}", {"border-{{side}}:0", "{{prop}}:red"}},
      {"td{width:<%= w %>px;height:<% if (x) { %>1<% } %>px}", {"width:<%= w %>px", "height:<% if (x) { %>1<% } %>px"}},
      {"td{width:${w}px}", {"width:${w}px"}},
      // Blocks holding what CSS would read as structure.
      {"td{width:{{w \";}\" }}px;color:red}", {"width:{{w \";}\" }}px", "color:red"}},
      {"td{content:\"{{a \"b\"}}\";color:red}", {"content:\"{{a \"b\"}}\"", "color:red"}},
      // Statements: around declarations (hidden), ending a value they do not close
      // (left out), inside a value (kept).
      {"td{ {% if a %}color:red{% endif %} }", {"color:red"}},
      {"td{ {{#if a}}color:{{c}}{{/if}}; {{#if b}}margin:0;{{/if}} }", {"color:{{c}}", "margin:0"}},
      {"td{ {{#if a}}color: {{#if b}}red{{/if}}{{/if}} }", {"color:{{#if b}}red{{/if}}"}},
      {"td{ <#if a>color:${c}</#if> }", {"color:${c}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    EXPECT_EQ(declarationsOf(c.css, {"handlebars", "jinja", "ejs", "freemarker"}), c.declarations);
  }
}

TEST(CssCodeBlocks, PlaceholdersRestoreTheTextAsWritten) {
  const std::string_view texts[] = {
      ".a{width:{{w}}px} {{#if x}} .b{color:{{c}}} {{/if}} @media (max-width:{{bp}}px){.c{margin:0 {{m}}}}",
      "/* {{ a */ }} */ .a{content:'{{q}}'} \\{{e}}",
      "{{a}}{{a}}{{b}}{{a}}",
  };
  const std::vector<CodeDelimiters> k = kinds({"handlebars"});
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    CollectedCss collected = oneSource(text);
    CssCodeBlocks blocks = hideCssCodeBlocks(collected, k);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(collected.text.find("{{"), std::string::npos) << collected.text;
    EXPECT_EQ(blocks.restored(collected.text), text);
  }
  // Equal blocks share a placeholder; one starting an item is a comment.
  CollectedCss collected = oneSource("{{a}} x{{a}}{{b}}{{a}}");
  CssCodeBlocks blocks = hideCssCodeBlocks(collected, k);
  std::string s(blocks.sentinel());
  EXPECT_EQ(collected.text, "/*" + s + "0*/ x" + s + "0" + s + s + "1" + s + s + "0" + s);
}

TEST(CssCodeBlocks, TheSentinelIsAPrivateUseCharacterTheCssHoldsNowhere) {
  // U+E000 written, U+E001 escaped (as the escape a name may decode), U+E002 in a
  // longer escape: U+E003 is the first free one.
  CollectedCss collected = oneSource("a{content:\"\xEE\x80\x80 \\e001 \\00E002\";width:{{w}}px}");
  const std::vector<CodeDelimiters> k = kinds({"handlebars"});
  CssCodeBlocks blocks = hideCssCodeBlocks(collected, k);
  EXPECT_EQ(blocks.sentinel(), "\xEE\x80\x83");
  // Text with no placeholder, or a sentinel without a number, is kept as it is.
  EXPECT_EQ(blocks.restored("a \xEE\x80\x83x \xEE\x80\x83" "99\xEE\x80\x83"), "a \xEE\x80\x83x \xEE\x80\x83" "99\xEE\x80\x83");
  // No blocks: nothing changes.
  CollectedCss plain = oneSource("a{width:1px}");
  EXPECT_TRUE(hideCssCodeBlocks(plain, k).empty());
  EXPECT_EQ(plain.text, "a{width:1px}");
}

TEST(CssCodeBlocks, RestoresAfterBeingMoved) {
  // A sheet short enough to live inside its string object: the blocks must not point
  // into the object they were found in.
  const std::vector<CodeDelimiters> k = kinds({"handlebars"});
  CollectedCss collected = oneSource("p{b:{{x}}}");
  CssCodeBlocks moved;
  moved = hideCssCodeBlocks(collected, k);
  CssCodeBlocks other = std::move(moved);
  EXPECT_EQ(other.restored(collected.text), "p{b:{{x}}}");
}

}  // namespace
}  // namespace velarn
