// Serializer throughput (output bytes per second) and the escaping scanners alone.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "html/document.h"
#include "html/escape.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "css/rule_parser.h"
#include "inliner/inlining_sink.h"
#include "inliner/rule_application.h"
#include "inliner/style_merge.h"

namespace velarn::html {
namespace {

using velarn::applyRules;
using velarn::DocumentStyleMap;
using velarn::StyleMerger;

// A mail-like document: nested tables of cells with attributes and short texts.
Document syntheticMail(int rows) {
  Document doc = Document::withCapacity(static_cast<size_t>(rows) * 8);
  auto el = [&](NodeId parent, Atom local, std::vector<Attribute> attrs) {
    NodeId id = doc.createElement(QualifiedName::html(local), attrs);
    doc.append(parent, id);
    return id;
  };
  auto attr = [](Atom name, std::string_view value) { return Attribute{QualifiedName::attribute(name), value}; };
  NodeId html = el(documentId, atoms::html, {});
  NodeId body = el(html, atoms::body, {});
  NodeId table = el(body, atoms::table, {attr(atoms::width, "100%"), attr(atoms::cellpadding, "0")});
  for (int i = 0; i < rows; ++i) {
    NodeId tr = el(table, atoms::tr, {});
    NodeId td = el(tr, atoms::td, {attr(atoms::class_, "cell content"), attr(atoms::align, "left")});
    NodeId a = el(td, atoms::a, {attr(atoms::href, "https://example.com/path?utm_source=mail&utm_medium=x")});
    doc.append(a, doc.createText("Read the whole story on our website, it is worth it"));
    doc.append(td, doc.createText("\n  Prices from 10\xC2\xA0\xE2\x82\xAC & up, terms apply. More text follows here.\n"));
    el(td, atoms::br, {});
  }
  return doc;
}

void BM_SerializeSyntheticMail(benchmark::State& state) {
  Document doc = syntheticMail(static_cast<int>(state.range(0)));
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    auto r = serializeDocument(doc, nullptr, {}, out);
    benchmark::DoNotOptimize(r);
    bytes += out.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SerializeSyntheticMail)->Arg(100)->Arg(5000);

// Every .html file of the corpus ($VELARN_CORPUS_DIR or the shared default), parsed
// once; the benchmark serializes all of them per iteration.
std::vector<velarn::ParsedHtml>& parsedCorpus() {
  static std::vector<velarn::ParsedHtml> docs = [] {
    std::vector<velarn::ParsedHtml> out;
    for (const auto& d : velarn::bench::corpusDocuments())
      out.push_back(velarn::parseForInlining(d.html, velarn::InliningMode::Document, 32));
    return out;
  }();
  return docs;
}

void BM_SerializeCorpus(benchmark::State& state) {
  std::vector<velarn::ParsedHtml>& docs = parsedCorpus();
  if (docs.empty()) {
    state.SkipWithError("corpus not found: set VELARN_CORPUS_DIR");
    return;
  }
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const velarn::ParsedHtml& parsed : docs) {
      out.clear();
      auto r = serializeDocument(parsed.document, nullptr, {}, out);
      benchmark::DoNotOptimize(r);
      bytes += out.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["documents"] = static_cast<double>(docs.size());
}
BENCHMARK(BM_SerializeCorpus);

// The corpus documents with the rules of their own `style` elements applied: the
// serializer then writes every styled element through the merge.
void BM_SerializeCorpusWithStyles(benchmark::State& state) {
  std::vector<velarn::ParsedHtml>& docs = parsedCorpus();
  if (docs.empty()) {
    state.SkipWithError("corpus not found: set VELARN_CORPUS_DIR");
    return;
  }
  struct Styled {
    std::string css;
    std::vector<css::Declaration> declarations;
    std::vector<css::Rule> rules;
    TextArena names;
    DocumentStyleMap styles;
  };
  std::vector<std::unique_ptr<Styled>> styled;
  size_t styledElements = 0;
  for (const velarn::ParsedHtml& parsed : docs) {
    const Document& doc = parsed.document;
    auto s = std::make_unique<Styled>();
    parsed.marks.styleTexts(doc, [&](std::string_view text) { s->css.append(text).push_back('\n'); });
    css::parseStylesheet(s->css, s->declarations, s->rules, s->names);
    s->styles = applyRules(doc, s->rules, s->declarations);
    styledElements += s->styles.size();
    styled.push_back(std::move(s));
  }
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < docs.size(); ++i) {
      state.PauseTiming();
      DocumentStyleMap copy = styled[i]->styles;
      out.clear();
      state.ResumeTiming();
      StyleMerger merger(std::move(copy), styled[i]->declarations, false);
      auto r = serializeDocument(docs[i].document, &merger, {}, out);
      benchmark::DoNotOptimize(r);
      bytes += out.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["styled_elements"] = static_cast<double>(styledElements);
}
BENCHMARK(BM_SerializeCorpusWithStyles);

std::string textWithSpecialsEvery(size_t gap, size_t size) {
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    s.append(gap, 'a');
    s.push_back('&');
  }
  s.resize(size);
  return s;
}

void BM_EscapeText(benchmark::State& state) {
  std::string in = textWithSpecialsEvery(static_cast<size_t>(state.range(0)), 1 << 16);
  std::string out;
  for (auto _ : state) {
    out.clear();
    appendEscapedText(out, in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_EscapeText)->Arg(4)->Arg(64)->Arg(100000);

}  // namespace
}  // namespace velarn::html

BENCHMARK_MAIN();
