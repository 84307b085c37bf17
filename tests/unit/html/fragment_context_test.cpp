#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "html/parser.h"
#include "html/serializer.h"

namespace velarn::html {
namespace {

TEST(FragmentContext, ChosenByTheFirstStartTag) {
  struct Case {
    std::string_view html;
    std::string_view context;
  };
  const Case cases[] = {
      {"<tr><td>a</td></tr>", "tbody"},
      {"<TR>", "tbody"},
      {"<td>a", "tr"},
      {"<th\tscope=col>", "tr"},
      {"<tbody>", "table"},
      {"<thead/>", "table"},
      {"<tfoot>", "table"},
      {"<caption>", "table"},
      {"<colgroup>", "table"},
      {"<col>", "colgroup"},
      {"<option>", "select"},
      {"<optgroup>", "select"},
      // Passed over before the first start tag.
      {"  \n<!-- <p> --><tr>", "tbody"},
      {"<!--><td>", "tr"},
      {"<!---><td>", "tr"},
      {"<!DOCTYPE html></table><? pi ><td>", "tr"},
      {"a < b <% x %> <tr>", "tbody"},
      // Everything else parses as body content.
      {"<p><tr>", ""},
      {"<table><tr>", ""},
      {"<trx>", ""},
      {"<tr-x>", ""},
      {"<colgroupxx>", ""},
      {"", ""},
      {"plain text", ""},
      {"<", ""},
      {"<!-- unterminated <tr>", ""},
      {"</tr", ""},
      {"<!x></br><tr>", ""},
      {"</BR ><td>", ""},
      {"</br", ""},
      {"</bra><tr>", "tbody"},
      // A style element before a table part (the kept rules of an inlined partial)
      // is passed over with its text; the column group and select contexts would
      // drop it, so a col then takes the table context and an option the body's.
      {"<style>td{color:red}</style><tr>", "tbody"},
      {"<STYLE media=screen>a<b</style ><td>", "tr"},
      {"<style>p{}</style>\n<style></style><tbody>", "table"},
      {"<style>a</styles><tr></style><td>", "tr"},
      {"<style>a</style><p><tr>", ""},
      {"<style>a</style><col>", "table"},
      {"<style>a</style><option>", ""},
      {"<style>a<tr>", ""},
      {"<style><tr>", ""},
      {"<style", ""},
      {"<style>a</style", ""},
      {"<styles><tr>", ""},
      {"<;v></p><tr>", ""},
      {"</P\n><td>", ""},
      {"</p", ""},
      {"</pre><tr>", "tbody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(fragmentContextFor(c.html).text(), c.context);
  }
}

TEST(FragmentContext, CodeBlocksArePassedOver) {
  struct Case {
    std::string_view html;
    std::string_view context;
  };
  const CodeDelimiters kinds[] = {{"{{", "}}"}, {"<%", "%>"}};
  const Case cases[] = {
      {"{{#each rows}}<tr>", "tbody"},
      {"{{x \"<p>\"}}<td>", "tr"},
      {"<% if (a <p) { %><tr>", "tbody"},
      {"<style>{{x \"</style>\"}}</style><td>", "tr"},
      {"<style>{{x \"</style><p>\"}}</style><td>", "tr"},
      {"<style>{{x}}</style><p>{{y}}<tr>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    std::vector<CodeSpan> blocks = findCodeBlocks(c.html, kinds);
    EXPECT_EQ(fragmentContextFor(c.html, blocks).text(), c.context);
  }
}

TEST(FragmentContext, PartialsKeepTheirTableAndSelectMarkup) {
  struct Case {
    std::string_view html;
    std::string_view expected;
  };
  const Case cases[] = {
      {"<tr><td>a</td></tr>", "<tr><td>a</td></tr>"},
      {"<tr><td>a<tr><td>b", "<tr><td>a</td></tr><tr><td>b</td></tr>"},
      {"<td>a</td><th>b</th>", "<td>a</td><th>b</th>"},
      {"<tbody><tr><td>a</td></tr></tbody><tfoot></tfoot>", "<tbody><tr><td>a</td></tr></tbody><tfoot></tfoot>"},
      {"<caption>c</caption><colgroup><col></colgroup>", "<caption>c</caption><colgroup><col></colgroup>"},
      {"<col><col span=2>", "<col><col span=\"2\">"},
      {"<option>a<option>b", "<option>a</option><option>b</option>"},
      {"<optgroup label=g><option>a</optgroup>", "<optgroup label=\"g\"><option>a</option></optgroup>"},
      // Content the context cannot hold goes where the table algorithm puts it, and
      // nothing is lost.
      {"<tr><td>a</td></tr><p>b</p>", "<tr><td>a</td></tr><p>b</p>"},
      {"<p>a</p><tr><td>b", "<p>a</p>b"},
      {"<style>td{color:red}</style><tr><td>a</td></tr>", "<style>td{color:red}</style><tr><td>a</td></tr>"},
      {"<style>.x{}</style><td>a</td>", "<style>.x{}</style><td>a</td>"},
      {"<style>.x{}</style><caption>c</caption>", "<style>.x{}</style><caption>c</caption>"},
      {"<style>.x{}</style><col>", "<style>.x{}</style><colgroup><col></colgroup>"},
      {"<style>.x{}</style><option>a", "<style>.x{}</style><option>a</option>"},
      // An end tag that makes an element is body content too: its output begins with
      // that element's start tag.
      {"</p><tr><td>b", "<p></p>b"},
      {"</br><td>b", "<br>b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    Document doc = parseFragment(c.html, 16);
    std::string out;
    SerializeOptions options;
    options.fragment = true;
    ASSERT_TRUE(serializeDocument(doc, nullptr, options, out).has_value());
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace velarn::html
