// Growth of inlining time with input size on adversarial documents.
//
// Each pattern builds an input of about 10 KB, 100 KB and 1 MB and inlines it once
// per size through the whole pipeline (HTML parsing, style collection, rule
// application, serialization). The program prints the time per size and the
// ratios 100K/10K and 1M/100K: linear growth shows ratios near 10, quadratic
// growth near 100. A size whose time, extrapolated from the smaller ones, would
// pass the cap (--cap=SECONDS, default 30) is skipped and marked "skip".
//
//   growth_bench [--cap=SECONDS] [--only=SUBSTRING] [--sizes=10000,100000,1000000] [--runs=N]
//
// Every size is timed three times and the fastest run kept, so that every size gets
// the same warm-up (allocator pages reused, caches filled); a run over a second is
// not repeated. --runs=N times every size exactly N times (--runs=1 under a profiler
// or an instruction counter).
//
// Not a test: it measures, it asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inliner/inliner.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

/// Appends `unit(i)` for i = 0, 1, … until `out` holds at least `bytes` bytes.
/// Returns the number of units written.
size_t repeatUntil(std::string& out, size_t bytes, const std::function<void(std::string&, size_t)>& unit) {
  // The index is handed to unit before it grows, so the final i equals the number of calls. If out
  // already holds enough bytes nothing is appended and 0 is returned; otherwise the last unit may
  // overshoot the target.
  size_t i = 0;
  while (out.size() < bytes) unit(out, i++);
  return i;
}

// The pieces go in as they are, without escaping. An empty css still leaves an empty style element
// in the head.
std::string document(const std::string& css, const std::string& body) {
  return "<!DOCTYPE html><html><head><style>" + css + "</style></head><body>" + body + "</body></html>";
}

// One row of the report. build receives a target size in bytes and returns the HTML to inline,
// while name is both the printed label and the text that --only searches.
struct Pattern {
  const char* name;
  const char* description;
  std::function<std::string(size_t)> build;
  velarn::InlineOptions options = {};
  /// When set, maxOutputBytes is this many times the input's size (a limit that grows
  /// with the input, so that the time to reach it should too).
  size_t outputLimitPerInputByte = 0;
};

// The target n is approximate: the builders fill css and body up to about n, and the wrapper and
// any closing tags come on top. Nested divs more than double it: 2,000 opening tags make 10,000
// bytes and their closing tags add 12,000. Such a factor is the same at each size, so the ratios
// keep their meaning.
std::vector<Pattern> patterns() {
  std::vector<Pattern> p;
  p.push_back({"is-40-complex", "div:is(q0 div, ..., q39 div) over nested divs (q0..q39 present, not ancestors)",
               [](size_t n) {
                 std::string css = "div:is(";
                 // The first item goes without a comma, giving "q0 div, q1 div, ..., q39 div".
                 for (int i = 0; i < 40; ++i) css += (i ? ", q" : "q") + std::to_string(i) + " div";
                 css += "){color:red}";
                 std::string body;
                 // The q elements are closed before the first div opens, so the names occur in the
                 // document but no div has one as an ancestor and no branch can match. They take
                 // 420 bytes, which leaves a depth of 1,916 divs for n = 10,000.
                 for (int i = 0; i < 40; ++i) body += "<q" + std::to_string(i) + "></q" + std::to_string(i) + ">";
                 size_t depth = repeatUntil(body, n, [](std::string& o, size_t) { o += "<div>"; });
                 for (size_t i = 0; i < depth; ++i) body += "</div>";
                 return document(css, body);
               }});
  p.push_back({"sibling-chain-18", "q ~ p ~ ... ~ p (18 compounds) over <q> and flat <p> siblings", [](size_t n) {
                 std::string css = "q";
                 // Starting at 1 adds 17 times " ~ p" to the leading q, 18 compounds in all. The
                 // only q comes first in the body, so the rule matches from the 17th p on, the
                 // first with 16 others between q and itself.
                 for (int i = 1; i < 18; ++i) css += " ~ p";
                 css += "{color:red}";
                 std::string body = "<q></q>";
                 repeatUntil(body, n, [](std::string& o, size_t) { o += "<p></p>"; });
                 return document(css, body);
               }});
  p.push_back({"class-list", "N rules p.cI and one <p class=\"c0 ... cN\">", [](size_t n) {
                 std::string css, cls;
                 size_t i = 0;
                 // Rules and class names share the budget, so both grow with n. Each rule names a
                 // class the one element has, so all of them match; rescanning the whole class
                 // attribute for each rule would show up as quadratic time.
                 while (css.size() + cls.size() < n) {
                   css += "p.c" + std::to_string(i) + "{color:red}";
                   cls += (i ? " c" : "c") + std::to_string(i);
                   ++i;
                 }
                 return document(css, "<p class=\"" + cls + "\">x</p>");
               }});
  p.push_back({"has-sqrt-rules", "sqrt(n) rules div:has(i.cK) over n elements", [](size_t n) {
                 // An estimate of the element count, needed before any element is written because
                 // the number of rules depends on it.
                 size_t units = n / 32 + 1;
                 // Becomes the smallest k with k * k >= units. For n = 10,000 there are 313 units
                 // and k is 18, as 17 * 17 = 289 falls short and 18 * 18 = 324 does not.
                 size_t k = 1;
                 while (k * k < units) ++k;
                 std::string css;
                 for (size_t i = 0; i < k; ++i) css += "div:has(i.c" + std::to_string(i) + "){color:red}";
                 std::string body;
                 // The body gets what the rules leave of n. The min keeps the unsigned subtraction
                 // from wrapping to a huge target when the CSS alone is longer than n; the body is
                 // then empty.
                 repeatUntil(body, n - std::min(n, css.size()), [&](std::string& o, size_t i) {
                   // Classes cycle through the k rules, so each div holds one i and matches
                   // exactly one of the :has rules.
                   o += "<div><i class=c" + std::to_string(i % k) + "></i></div>";
                 });
                 return document(css, body);
               }});
  p.push_back({"attribute-list", "N rules [aI] and one element with N attributes", [](size_t n) {
                 std::string css, attrs;
                 size_t i = 0;
                 // As in class-list, but the rules look up attribute names: each rule names an
                 // attribute that the single p carries, so all match.
                 while (css.size() + attrs.size() < n) {
                   css += "[a" + std::to_string(i) + "]{color:red}";
                   attrs += " a" + std::to_string(i);
                   ++i;
                 }
                 return document(css, "<p" + attrs + ">x</p>");
               }});
  // --- patterns added beyond the reported ones ------------------------------------
  p.push_back({"sibling-chain-60", "q ~ p ~ ... ~ p (60 compounds) over <q> and flat <p> siblings", [](size_t n) {
                 std::string css = "q";
                 // 59 times " ~ p" after the q. Set beside sibling-chain-18, it shows whether the
                 // length of the chain changes the growth.
                 for (int i = 1; i < 60; ++i) css += " ~ p";
                 css += "{color:red}";
                 std::string body = "<q></q>";
                 repeatUntil(body, n, [](std::string& o, size_t) { o += "<p></p>"; });
                 return document(css, body);
               }});
  p.push_back({"descendant-deep", ".a .b .c div, div div div span over nested divs (no match)", [](size_t n) {
                 std::string css = ".a .b .c div{color:red} div div div span{color:blue} .a > .b div{x:y}";
                 // The three classes sit on closed paragraphs ahead of the divs, never on an
                 // ancestor, and the document has no span. So none of the rules matches, although
                 // each has a part that the divs satisfy.
                 std::string body = "<p class=a></p><p class=b></p><p class=c></p>";
                 size_t depth = repeatUntil(body, n, [](std::string& o, size_t) { o += "<div>"; });
                 for (size_t i = 0; i < depth; ++i) body += "</div>";
                 return document(css, body);
               }});
  p.push_back({"long-descendant-chain", "div div ... div (1000 compounds) over nested divs", [](size_t n) {
                 std::string css = "div";
                 // 999 more compounds follow the first div, so the chain holds 1,000 of them
                 // before its final q.
                 for (int i = 1; i < 1000; ++i) css += " div";
                 css += " q{color:red}";
                 // The only q stands before the divs and has no div above it, so the rule never
                 // matches.
                 std::string body = "<q></q>";
                 size_t depth = repeatUntil(body, n, [](std::string& o, size_t) { o += "<div>"; });
                 for (size_t i = 0; i < depth; ++i) body += "</div>";
                 return document(css, body);
               }});
  p.push_back({"nth-family", ":nth-child(-n+K), :nth-last-child(n+K), :nth-of-type(2n+1 of .x) over flat siblings",
               [](size_t n) {
                 std::string css =
                     "p:nth-child(-n+3){a:1} p:nth-last-child(n+5){b:1} p:nth-of-type(2n+1){c:1}"
                     " :nth-child(3n of .x){d:1} :nth-last-child(-n+2 of p.x){e:1} :nth-last-of-type(4){f:1}";
                 std::string body;
                 // i % 3 is 0 for the first of each three paragraphs, which gets class x. The "of
                 // .x" selectors thus count a third of the siblings, while the plain ones count
                 // them all.
                 repeatUntil(body, n, [](std::string& o, size_t i) { o += i % 3 ? "<p>x</p>" : "<p class=x>x</p>"; });
                 return document(css, body);
               }});
  p.push_back({"not-is-where-nesting", ":not(:is(:where(.a .b, .c ~ .d), :not(div div))) over nested divs",
               [](size_t n) {
                 // Nothing has class a or b, and nested divs have no siblings, so the :where part
                 // never holds. :not(div div) holds only for the outermost div, so the first rule
                 // matches all the other divs. The second rule needs an i, and there is none.
                 std::string css = "div:not(:is(:where(.a .b, .c ~ .d), :not(div div))){color:red}"
                                   " :is(:is(:is(div div, span), em) q, b) i{x:1}";
                 std::string body;
                 size_t depth = repeatUntil(body, n, [](std::string& o, size_t i) {
                   o += i % 2 ? "<div class=c>" : "<div class=d>";
                 });
                 for (size_t i = 0; i < depth; ++i) body += "</div>";
                 return document(css, body);
               }});
  p.push_back({"has-siblings", "p:has(~ p + q), p:has(+ p ~ .z), div:has(~ div p) over flat siblings", [](size_t n) {
                 std::string css = "p:has(~ p + q){a:1} p:has(+ p ~ .z){b:1} div:has(~ div p){c:1}";
                 std::string body;
                 // No q, no class z and only empty divs: none of the three :has conditions can be
                 // met, so each search ends in failure however many siblings follow.
                 repeatUntil(body, n, [](std::string& o, size_t) { o += "<p>x</p><div></div>"; });
                 return document(css, body);
               }});
  p.push_back({"has-nested", "div:has(div div span) over nested divs", [](size_t n) {
                 // There is no span, so the first rule never matches. The second matches an
                 // element with a div child that itself has a div child, which is true of all divs
                 // but the two innermost.
                 std::string css = "div:has(div div span){color:red} :has(> div > div){x:1}";
                 std::string body;
                 size_t depth = repeatUntil(body, n, [](std::string& o, size_t) { o += "<div>"; });
                 for (size_t i = 0; i < depth; ++i) body += "</div>";
                 return document(css, body);
               }});
  p.push_back({"attribute-substring", "N rules [title*=wI] and one element with a title of N words", [](size_t n) {
                 std::string css, title;
                 size_t i = 0;
                 while (css.size() + title.size() < n) {
                   // The rules search for w0x, w1x and so on, while the title holds w0y, w1y and
                   // so on. The texts agree up to the last letter, yet no x occurs in the title,
                   // so each search fails.
                   css += "[title*=w" + std::to_string(i) + "x]{color:red}";
                   title += " w" + std::to_string(i) + "y";
                   ++i;
                 }
                 return document(css, "<p title=\"" + title + "\">x</p>");
               }});
  p.push_back({"class-includes", "N rules [class~=cI] and one element with N classes", [](size_t n) {
                 std::string css, cls;
                 size_t i = 0;
                 // The classes are those of class-list, reached through [class~=...] attribute
                 // selectors instead of class selectors. Here too each rule matches the one
                 // element.
                 while (css.size() + cls.size() < n) {
                   css += "[class~=c" + std::to_string(i) + "]{color:red}";
                   cls += " c" + std::to_string(i);
                   ++i;
                 }
                 return document(css, "<p class=\"" + cls + "\">x</p>");
               }});
  p.push_back({"many-rules-many-elements", "N/2 rules .cI over N/2 elements <p class=cI>", [](size_t n) {
                 std::string css, body;
                 size_t i = 0;
                 // One rule and one paragraph per step, both with the same number, so each
                 // paragraph matches one rule. Trying every rule on every element would cost i * i
                 // tests.
                 while (css.size() + body.size() < n) {
                   css += ".c" + std::to_string(i) + "{color:red}";
                   body += "<p class=c" + std::to_string(i) + ">x</p>";
                   ++i;
                 }
                 return document(css, body);
               }});
  p.push_back({"many-complex-list", ":is(a b, a b, ...) with N/2 selectors over N/2 nested elements", [](size_t n) {
                 std::string css = "i:is(";
                 std::string body;
                 size_t i = 0;
                 while (css.size() + body.size() < n) {
                   // Each branch ends in b while the subject is an i, and no element is named x0,
                   // x1 and so on, so the list never matches, however long it grows.
                   css += (i ? ", x" : "x") + std::to_string(i) + " b";
                   // Left open on purpose of the nesting: each b becomes a child of the one
                   // before, and the i added last sits inside them all.
                   body += "<b>";
                   ++i;
                 }
                 css += "){color:red}";
                 body += "<i></i>";
                 return document(css, body);
               }});
  p.push_back({"universal-many-declarations", "*{p0:1;...} over elements (output grows with both)", [](size_t n) {
                 std::string css = "*{";
                 std::string body;
                 size_t i = 0;
                 while (css.size() + body.size() < n) {
                   // Declarations and elements grow together, and * applies each declaration to
                   // each element, so the output grows with the square of i. Time that grows
                   // faster than the input is therefore expected here.
                   css += "p" + std::to_string(i) + ":1;";
                   body += "<i></i>";
                   ++i;
                 }
                 css += "}";
                 return document(css, body);
               }});
  auto quadraticOutput = [](size_t n) {
    std::string body = "<div>";
    // 20 bytes is one "<b id=0>" plus one "<div>x</div>"; longer ids make the document somewhat
    // larger than n.
    size_t count = n / 20;
    // The b elements are never closed, so HTML parsing reopens them for the text of each later
    // div. The ids differ because the standard keeps at most three identical formatting elements
    // on its list. For n = 10,000 that is 500 b elements in each of 500 divs, or 250,000 elements.
    for (size_t i = 0; i < count; ++i) body += "<b id=" + std::to_string(i) + ">";
    body += "</div>";
    for (size_t i = 0; i < count; ++i) body += "<div>x</div>";
    return document("", body);
  };
  p.push_back({"quadratic-output", "<div> + n <b id=i> + </div> + n <div>x</div> (reopened formatting elements)",
               quadraticOutput});
  // Shares the builder above. The final 32 sets outputLimitPerInputByte, so the allowed output
  // grows only linearly with the input.
  p.push_back({"quadratic-output-limited", "the same with maxOutputBytes = 32 x input: fails while parsing",
               quadraticOutput,
               {},
               32});
  return p;
}

// A failed call is timed like a successful one; it reports 0 bytes and its error text. A success
// clears the error, so after several runs the two out-parameters describe the last one.
double secondsFor(const velarn::Inliner& inliner, const std::string& html, size_t& outBytes, std::string& error) {
  const auto start = Clock::now();
  auto out = inliner.inlineHtml(html);
  // Read while out is still alive, so freeing the result is not part of the time.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (out) {
    outBytes = out->size();
    error.clear();
  } else {
    outBytes = 0;
    error = out.error().text();
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Freed memory stays in the heap between runs, as it does in the add-on's allocator.
  // With glibc's defaults every large block is mapped fresh and handed back to the
  // kernel when freed, so each run of a large size pays for zeroed pages again and
  // the ratios measure the kernel's page handling rather than the work.
  mallopt(M_MMAP_MAX, 0);
  // 1 GiB of free memory must gather at the top of the heap before it is given back, and the next
  // line makes the heap grow by 64 MiB more than asked.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
#endif
  double cap = 30;
  std::string only;
  std::vector<size_t> sizes = {10000, 100000, 1000000};
  int runs = 0;  // 0: the default above
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      // At least 1, so --runs=0 or text that is not a number means one run and cannot be taken for
      // the 0 that stands for the default.
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strncmp(argv[i], "--cap=", 6) == 0) {
      cap = std::atof(argv[i] + 6);
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      only = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
      sizes.clear();
      // For "10000,500", strtoull stops at the comma, the comma is stepped over and the next pass
      // reads 500. At the end of the text, end points at the terminating zero and the loop stops.
      for (const char* s = argv[i] + 8; *s;) {
        char* end = nullptr;
        sizes.push_back(std::strtoull(s, &end, 10));
        s = *end == ',' ? end + 1 : end;
      }
    } else {
      std::fprintf(stderr, "usage: %s [--cap=SECONDS] [--only=SUBSTRING] [--sizes=A,B,C] [--runs=N]\n", argv[0]);
      return 2;
    }
  }
  std::printf("%-28s", "pattern");
  for (size_t s : sizes) std::printf(" %10zuB", s);
  // One ratio fewer than there are sizes: ratio 1 compares the second size with the first.
  for (size_t i = 1; i < sizes.size(); ++i) std::printf("   ratio%zu", i);
  std::printf("   output at largest\n");
  for (const Pattern& pattern : patterns()) {
    // A plain substring test, so --only=has runs has-sqrt-rules, has-siblings and has-nested.
    if (!only.empty() && std::string(pattern.name).find(only) == std::string::npos) continue;
    velarn::Inliner inliner(pattern.options);
    std::vector<double> times;
    size_t outBytes = 0;
    std::string error;
    for (size_t size : sizes) {
      // The loop stops at the first skipped size, so times.size() is also the index of the current
      // size, and the index before it is the last one measured. The first size has nothing to
      // extrapolate from and is always run.
      if (times.size() >= 1) {
        // Extrapolate: at least linearly, and with the growth seen between the last
        // two sizes (quadratically after only one).
        double factor = static_cast<double>(size) / static_cast<double>(sizes[times.size() - 1]);
        // With 0.01 s at 10 KB and 0.2 s at 100 KB, growth is 20 and 1 MB is expected to take 4 s.
        // After only one size, 0.4 s at 10 KB with factor 10 gives 0.4 * 100 = 40 s, past the
        // default cap.
        double growth = times.size() >= 2 && times[times.size() - 2] > 0
                            ? times.back() / times[times.size() - 2]
                            : factor * factor;
        // The larger of the two factors counts, so a noisy pair of timings that shows little
        // growth cannot push the estimate below linear. Leaving the loop skips all later sizes
        // too.
        if (times.back() * std::max(growth, factor) > cap) break;
      }
      // Built outside the timer and shared by the repeated runs of this size.
      const std::string html = pattern.build(size);
      velarn::InlineOptions options = pattern.options;
      // Taken from the length of the finished document, not from the target size, which is why the
      // limit cannot be set when the pattern is declared.
      if (pattern.outputLimitPerInputByte != 0) options.maxOutputBytes = pattern.outputLimitPerInputByte * html.size();
      // Options are given to an Inliner when it is built, so a limit that changes with the size
      // needs an instance per size. Patterns without one keep using the instance made before the
      // loop.
      const velarn::Inliner sized(options);
      const velarn::Inliner& used = pattern.outputLimitPerInputByte != 0 ? sized : inliner;
      double best = secondsFor(used, html, outBytes, error);
      // The first run is already done. By default rep takes the values 1 and 2, three runs in all,
      // unless the best so far is a second or more. With --runs=N there are N - 1 further runs,
      // whatever they take.
      for (int rep = 1; runs == 0 ? rep < 3 && best < 1.0 : rep < runs; ++rep) {
        best = std::min(best, secondsFor(used, html, outBytes, error));
      }
      times.push_back(best);
    }
    std::printf("%-28s", pattern.name);
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (i < times.size()) {
        std::printf(" %10.4fs", times[i]);
      } else {
        // " %11s" is as wide as " %10.4fs", 12 characters, so the columns stay aligned.
        std::printf(" %11s", "skip");
      }
    }
    for (size_t i = 1; i < sizes.size(); ++i) {
      // Needs both times, and a previous one above zero to divide by; a dash is printed otherwise.
      if (i < times.size() && times[i - 1] > 0) {
        std::printf(" %8.1f", times[i] / times[i - 1]);
      } else {
        std::printf(" %8s", "-");
      }
    }
    // error and outBytes come from the last run made, which belongs to the largest size that was
    // not skipped.
    if (error.empty()) {
      std::printf("   %zu bytes\n", outBytes);
    } else {
      std::printf("   failed: %.120s\n", error.c_str());
    }
    // Shows each row as soon as it is done, also when the output goes to a pipe or file, where it
    // would otherwise wait in the buffer.
    std::fflush(stdout);
  }
  return 0;
}
