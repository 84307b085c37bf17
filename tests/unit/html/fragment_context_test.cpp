#include <gtest/gtest.h>

#include <string>
#include <string_view>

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(fragmentContextFor(c.html).text(), c.context);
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
