#include "inliner/rule_application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "css/rule_parser.h"
#include "css/value_text.h"
#include "html/parser.h"
#include "inliner/inlining_sink.h"
#include "support/paths.h"

namespace velarn {
namespace {

using selectors::packSpecificity;

// Parses `html` and `css`, applies the rules, and renders each matched element as
// "tag{name:value;...}" in map order, elements separated by spaces.
struct Applied {
  Applied(std::string_view html, std::string css, bool fragment = false)
      : doc(fragment ? html::parseFragment(html, 16) : html::parseDocument(html, 16)), text(std::move(css)) {
    css::parseStylesheet(text, declarations, rules, arena);
    styles = applyRules(doc, rules, declarations);
  }
  std::string render() const {
    std::string out;
    for (const auto& [id, map] : styles) {
      if (!out.empty()) out += ' ';
      out += doc.element(id).name.local.text();
      out += '{';
      for (const auto& [property, entry] : map) {
        const css::Declaration& d = declarations[entry.declaration];
        out += std::string(d.name) + ':' + std::string(d.value) + ';';
      }
      out += '}';
    }
    return out;
  }
  html::Document doc;
  std::string text;
  TextArena arena;
  std::vector<css::Declaration> declarations;
  std::vector<css::Rule> rules;
  DocumentStyleMap styles;
};

TEST(RuleApplication, MergeTable) {
  struct Case {
    const char* stored;
    uint32_t storedSpec;
    const char* incoming;
    uint32_t incomingSpec;
    const char* result;
  } cases[] = {
      {"a", 1, "b", 1, "b"},
      {"a", 2, "b", 1, "a"},
      {"a", 1, "b", 2, "b"},
      {"a !important", 1, "b", 9, "a !important"},
      {"a", 9, "b !important", 1, "b !important"},
      {"a !important", 1, "b !important", 1, "b !important"},
      {"a !important", 2, "b !important", 1, "a !important"},
  };
  for (const Case& c : cases) {
    // Properties 0 (color) and 1 (width); declarations 0 to 2 in order.
    const std::string_view values[] = {c.stored, "1px", c.incoming};
    ElementStyleMap map(4);
    mergeDeclaration(map, 0, 0, css::isImportant(values[0]), c.storedSpec);
    mergeDeclaration(map, 1, 1, false, 0);
    mergeDeclaration(map, 0, 2, css::isImportant(values[2]), c.incomingSpec);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.entries()[0].first, 0u) << "position kept";
    EXPECT_EQ(values[map.entries()[0].second.declaration], c.result) << c.stored << " / " << c.incoming;
  }
}

TEST(RuleApplication, CascadeBySpecificityImportanceAndOrder) {
  struct Case {
    const char* css;
    const char* expected;
  } cases[] = {
      {"p{color:red} p{color:blue}", "p{color:blue;}"},
      {"p{color:red !important} p{color:blue}", "p{color:red !important;}"},
      {"#x{color:red} p{color:blue}", "p{color:red;}"},
      {"p{color:blue} #x{color:red}", "p{color:red;}"},
      {"p{Color:red;color:blue}", "p{Color:red;color:blue;}"},
      {"p{color:red;width:1px} .a{color:blue}", "p{color:blue;width:1px;}"},
      {"#x, p{color:red} p{color:blue}", "p{color:red;}"},
      {"p{}", "p{}"},
      {"div{color:red}", ""},
  };
  for (const Case& c : cases) {
    Applied a("<p id=x class=a>t</p>", c.css);
    EXPECT_EQ(a.render(), c.expected) << c.css;
  }
}

// Nested rules apply like the rules they stand for: "&" matches the parent's
// elements with the largest specificity of the parent's list, relative
// selectors are descendants (or take their combinator), declarations after a
// nested rule come after it in the cascade.
TEST(RuleApplication, NestedRulesCascadeAsWritten) {
  struct Case {
    const char* css;
    const char* expected;
  } cases[] = {
      {".o { p { color: red } }", "div{} p{color: red ;}"},
      {".o { > p { color: red } }", "div{} p{color: red ;}"},
      {".o { + p { color: red } }", "div{}"},
      {"p { .o & { color: red } }", "p{color: red ;}"},
      {"p { &.a { color: red } }", "p{color: red ;}"},
      {"p { &:not(.a) { color: red } }", "p{}"},
      // :is(#z, .o) p has the specificity (1,0,1): it beats .o p (0,1,1).
      {"#z, .o { p { color: red } } .o p { color: blue }", "div{} p{color: red ;}"},
      // Without the ID in the list, equal specificity: the later rule wins.
      {".o { p { color: red } } .o p { color: blue }", "div{} p{color: blue ;}"},
      // Trailing declarations come after the nested rule.
      {".o { & { color: red } color: blue }", "div{color: blue ;}"},
      {".o { color: blue; & { color: red } }", "div{color: red ;}"},
      {"p { color: blue; @media print { color: red } }", "p{color: blue;}"},
      {"p { &:hover { color: red } }", "p{}"},
  };
  for (const Case& c : cases) {
    Applied a("<div class=o id=y><p id=x class=a>t</p></div>", c.css);
    EXPECT_EQ(a.render(), c.expected) << c.css;
  }
}

TEST(RuleApplication, EachPieceCompetesWithItsOwnSpecificity) {
  // The element is matched through both pieces; the ID piece's value survives the
  // later type piece of the same rule and the later plain rule.
  Applied a("<p id=x>t</p>", "#x, p{color:red} p{color:blue}");
  ASSERT_EQ(a.styles.size(), 1u);
  std::optional<uint32_t> color = PropertyNames(a.declarations).find("color");
  ASSERT_TRUE(color.has_value());
  const StyleEntry* e = a.styles.entries()[0].second.find(*color);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(a.declarations[e->declaration].value, "red");
  EXPECT_EQ(e->specificity(), packSpecificity(1, 0, 0));
}

TEST(RuleApplication, CommasInsideFunctionsBracketsAndStringsDoNotSplit) {
  struct Case {
    const char* css;
    const char* expected;
  } cases[] = {
      {":is(h1, h2){color:red}", "h1{color:red;} h2{color:red;}"},
      {"p:not(.a, .b){color:red}", "p{color:red;}"},
      {"a[title=\"x,y\"]{color:red}", "a{color:red;}"},
      {"a[title='x,y']{color:red}", "a{color:red;}"},
      {".c\\,d{color:red}", "b{color:red;}"},
      {"h1 /* , */ , h2{color:red}", "h1{color:red;} h2{color:red;}"},
      {"h1, :lang(en), h2{color:red}", "h1{color:red;} h2{color:red;}"},
      {"h1,,h2{color:red}", "h1{color:red;} h2{color:red;}"},
      {"h1,{color:red}", "h1{color:red;}"},
  };
  for (const Case& c : cases) {
    Applied a("<h1>a</h1><h2>b</h2><p class=z>c</p><a title='x,y'>d</a><b class='c,d'>e</b>", c.css);
    EXPECT_EQ(a.render(), c.expected) << c.css;
  }
}

TEST(RuleApplication, SplitSelectorText) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(splitSelectorText("a,b"), (V{"a", "b"}));
  EXPECT_EQ(splitSelectorText(""), (V{""}));
  EXPECT_EQ(splitSelectorText(","), (V{"", ""}));
  EXPECT_EQ(splitSelectorText(":is(a,b) , c"), (V{":is(a,b) ", " c"}));
  EXPECT_EQ(splitSelectorText("[a=\"],\"],b"), (V{"[a=\"],\"]", "b"}));
  EXPECT_EQ(splitSelectorText("a),b"), (V{"a)", "b"}));
  EXPECT_EQ(splitSelectorText("a\\"), (V{"a\\"}));
  EXPECT_EQ(splitSelectorText("'unterminated, x"), (V{"'unterminated, x"}));
}

TEST(RuleApplication, FragmentsStyleTheirTopLevelElements) {
  Applied a("<p>a</p><p>b</p>", "p:first-child { color: red } h1 + p { x: y }", true);
  EXPECT_EQ(a.render(), "p{color: red ;}");
  Applied b("<h1>a</h1><p>b</p>", "h1 + p { x: y } :root { z: 1 }", true);
  // Elements appear in the order they were first matched.
  EXPECT_EQ(b.render(), "p{x: y ;z: 1 ;} html{z: 1 ;} h1{z: 1 ;}");
}

TEST(RuleApplication, EveryRecordedElementIsACandidate) {
  // The fragment's context element (empty name) is recorded and never inserted; a
  // universal selector reaches it too (the serializer never writes it).
  Applied a("<p>a</p>", "*{c:1}", true);
  EXPECT_EQ(a.render(), "{c:1;} html{c:1;} p{c:1;}");
}

// A frameset replaces a body that is still "frameset-ok": the body and its
// descendants leave the tree, yet stay elements that rules reach, through their
// own ancestors.
TEST(RuleApplication, ElementsOutsideTheTreeMatchThroughTheirOwnAncestors) {
  Applied a("<div class=a><span class=b></span></div><frameset></frameset>", ".a .b, div > span { x: 1 }");
  EXPECT_EQ(a.render(), "span{x: 1 ;}");
}

// A document of several blocks of nodes gets, element by element, the winners of
// one pass over the rules: combinators, structural pseudo-classes and :has()
// reach across block boundaries, and later rules still win ties. The shallow
// document is applied block by block; the deep one (chains longer than
// kLongestWalkForBlocks) in one block.
TEST(RuleApplication, BlockByBlockGivesTheWinnersOfOnePass) {
  struct Shape {
    const char* name;
    int closeEvery;  // close the open divs every this many, 0 for never
    bool blocks;
  };
  for (const Shape& shape : {Shape{"shallow", 50, true}, Shape{"deep", 0, false}}) {
    SCOPED_TRACE(shape.name);
    std::string html = "<!doctype html><body><main id=top>";
    for (int i = 0; i < 9000; ++i) {
      html += "<div class=\"c" + std::to_string(i % 7) + "\"><p id=p" + std::to_string(i) + ">x</p>";
      if (i % 1000 == 999) html += "<section>";  // nesting deepens across blocks
      if (shape.closeEvery != 0 && i % shape.closeEvery == shape.closeEvery - 1) {
        for (int j = 0; j < shape.closeEvery; ++j) html += "</div>";
      }
    }
    html += "</main></body>";
    std::string css =
        "p { a: 1 } div p { a: 2 } main div > p { a: 3 !important } .c3 + div p { b: 1 } "
        "div:nth-child(2n+1) p { c: 1 } section div:first-child p { d: 1 } div:has(> #p8999) { e: 1 } "
        "#top .c6 p, p:only-child { f: 1 } body * { g: 1 } * { g: 2 } #p4100 { a: 4 !important } "
        "section section div:last-of-type { h: 1 }";
    html::Document doc = html::parseDocument(html, 16);
    ASSERT_GT(doc.nodeCount(), 3 * kRuleBlockNodes);
    TextArena arena;
    std::vector<css::Declaration> declarations;
    std::vector<css::Rule> rules;
    css::parseStylesheet(css, declarations, rules, arena);
    DocumentStyleMap blocked = applyRules(doc, rules, declarations);
    RuleApplier onePass(doc, declarations);
    EXPECT_EQ(onePass.blocksPay(), shape.blocks);
    for (const css::Rule& r : rules) {
      onePass.apply(r.selectors, std::span(declarations).subspan(r.start, r.end - r.start));
    }
    DocumentStyleMap expected = std::move(onePass).take();
    ASSERT_EQ(blocked.size(), expected.size());
    for (const auto& [id, map] : expected) {
      const ElementStyleMap* got = blocked.find(id);
      ASSERT_NE(got, nullptr) << id.value();
      ASSERT_EQ(got->size(), map.size()) << id.value();
      // Property numbers follow first use, which differs; the declarations do not.
      for (size_t j = 0; j < map.size(); ++j) {
        EXPECT_EQ(got->entries()[j].second, map.entries()[j].second) << id.value();
      }
    }
  }
}

}  // namespace
}  // namespace velarn

namespace velarn {
namespace {

// The element index may only skip elements that cannot match: on every corpus
// document (with its own CSS plus structural rules) the result equals the plain
// scan's, entry for entry.
TEST(RuleApplication, IndexGivesTheSameResultsAsThePlainScan) {
  auto dir = testing::corpusDir();
  VELARN_REQUIRE_DIR(dir, "corpus");
  size_t documents = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    SCOPED_TRACE(entry.path().string());
    std::string html = testing::readFile(entry.path().string());
    ParsedHtml parsed = parseForInlining(html, InliningMode::Document, 64);
    const html::Document& doc = parsed.document;
    std::string css =
        "td, .x, #a, P, DIV, table td, * { a: 1 } a:not([href]), :is(td, th), "
        "tr:nth-child(2n) td:first-child { b: 2 }\n";
    parsed.marks.styleTexts(doc, [&](std::string_view text) { css.append(text).push_back('\n'); });
    TextArena arena;
    std::vector<css::Declaration> declarations;
    std::vector<css::Rule> rules;
    css::parseStylesheet(css, declarations, rules, arena);
    RuleApplier indexed(doc, declarations, true);
    RuleApplier plain(doc, declarations, false);
    for (const css::Rule& r : rules) {
      std::span<const css::Declaration> block(declarations.data() + r.start, r.end - r.start);
      indexed.apply(r.selectors, block);
      plain.apply(r.selectors, block);
    }
    DocumentStyleMap a = std::move(indexed).take();
    DocumentStyleMap b = std::move(plain).take();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a.entries()[i].first, b.entries()[i].first);
      const ElementStyleMap& x = a.entries()[i].second;
      const ElementStyleMap& y = b.entries()[i].second;
      ASSERT_EQ(x.size(), y.size());
      for (size_t j = 0; j < x.size(); ++j) {
        EXPECT_EQ(x.entries()[j].first, y.entries()[j].first);
        EXPECT_EQ(x.entries()[j].second, y.entries()[j].second);
      }
    }
    ++documents;
  }
  EXPECT_GT(documents, 0u);
}

}  // namespace
}  // namespace velarn
