#include "inliner/css_variables.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/hash.h"
#include "base/ordered_map.h"
#include "css/byte_classes.h"
#include "css/text_walk.h"
#include "inliner/kept_rules.h"
#include "inliner/rule_application.h"
#include "inliner/select.h"

namespace velarn {
namespace {

bool isNameByte(char c) noexcept { return css::bytes::isNameAny(c) || c == '\\'; }

bool isSpaceByte(char c) noexcept { return css::bytes::isSpace(c); }

// Whether the function name `word` ("var", "url") followed by "(" starts at `i`,
// as a whole identifier.
bool functionAt(std::string_view text, size_t i, std::string_view word) noexcept {
  if (i + word.size() >= text.size() || text[i + word.size()] != '(') return false;
  if (!equalsIgnoringAsciiCase(text.substr(i, word.size()), word)) return false;
  return i == 0 || !isNameByte(text[i - 1]);
}

// The end of the quoted string that starts at `i` (past its closing quote, or at
// the newline or end that cuts it).
size_t stringEnd(std::string_view text, size_t i) noexcept {
  const char quote = text[i];
  size_t j = i + 1;
  while (j < text.size() && text[j] != quote && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
  return std::min(text.size(), j + 1);
}

// The end of the comment that starts at `i` ("/*").
size_t commentEnd(std::string_view text, size_t i) noexcept {
  const size_t close = text.find("*/", i + 2);
  return close == std::string_view::npos ? text.size() : close + 2;
}

bool commentAt(std::string_view text, size_t i) noexcept {
  return text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*';
}

// Past white space and comments from `i`.
size_t skipBlank(std::string_view text, size_t i) noexcept {
  while (i < text.size()) {
    if (isSpaceByte(text[i])) {
      ++i;
    } else if (commentAt(text, i)) {
      i = commentEnd(text, i);
    } else {
      break;
    }
  }
  return i;
}

// From just inside a block at `i`: past the ")" that closes it (strings, comments
// and inner blocks stepped over), or the end.
size_t pastClose(std::string_view text, size_t i) noexcept {
  size_t depth = 0;
  while (i < text.size()) {
    if (const size_t next = css::pastOpaque(text, i); next != i) {
      i = next;
      continue;
    }
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return i + 1;
      --depth;
    }
    ++i;
  }
  return text.size();
}

// An unquoted url( ... ) starting at `i`: its end, or npos when the URL is
// quoted (then it is an ordinary function).
size_t unquotedUrlEnd(std::string_view text, size_t i) noexcept {
  size_t j = skipBlank(text, i + 4);
  if (j < text.size() && (text[j] == '"' || text[j] == '\'')) return std::string_view::npos;
  const size_t close = text.find(')', j);
  return close == std::string_view::npos ? text.size() : close + 1;
}

// A var( at `i`: reads "var(", white space, the custom property name and white
// space. Returns the position after them (at "," or ")" or the end), or npos
// when no custom property name follows.
size_t readVarName(std::string_view text, size_t i, std::string_view& name) noexcept {
  size_t j = skipBlank(text, i + 4);
  if (j + 1 >= text.size() || text[j] != '-' || text[j + 1] != '-') return std::string_view::npos;
  const size_t start = j;
  j += 2;
  while (j < text.size() && isNameByte(text[j])) j += text[j] == '\\' ? 2 : 1;
  j = std::min(j, text.size());
  name = text.substr(start, j - start);
  return skipBlank(text, j);
}

// `value` without a trailing "!important" (as CSS reads it: "!", optional white
// space, the word in any case), and whether it had one.
std::string_view stripImportant(std::string_view value, bool& important) noexcept {
  std::string_view v = trimAsciiWhitespace(value);
  important = false;
  constexpr std::string_view kWord = "important";
  if (v.size() > kWord.size() && equalsIgnoringAsciiCase(v.substr(v.size() - kWord.size()), kWord)) {
    std::string_view rest = trimAsciiWhitespace(v.substr(0, v.size() - kWord.size()));
    if (!rest.empty() && rest.back() == '!') {
      important = true;
      return trimAsciiWhitespace(rest.substr(0, rest.size() - 1));
    }
  }
  return v;
}

struct NameHash {
  size_t operator()(std::string_view name) const noexcept { return hash32(name); }
};

// The custom properties in scope during a walk of the tree: a stack of bindings,
// each remembering the binding of the same name it hides, and per name its
// innermost binding. Entering an element pushes its own; leaving pops them.
class Scope {
 public:
  std::optional<std::string_view> lookup(std::string_view name) const {
    const uint32_t* head = heads_.find(name);
    if (head == nullptr || *head == kNone) return std::nullopt;
    return bindings_[*head].value;
  }
  static std::optional<std::string_view> lookupFn(void* self, std::string_view name) {
    return static_cast<const Scope*>(self)->lookup(name);
  }
  void push(std::string_view name, std::optional<std::string_view> value) {
    auto [head, inserted] = heads_.tryEmplace(name, kNone);
    (void)inserted;
    const uint32_t previous = *head;
    *head = static_cast<uint32_t>(bindings_.size());
    bindings_.push_back({name, value, previous});
  }
  size_t mark() const noexcept { return bindings_.size(); }
  void popTo(size_t mark) {
    while (bindings_.size() > mark) {
      const Binding& b = bindings_.back();
      *heads_.find(b.name) = b.previous;
      bindings_.pop_back();
    }
  }
  // The bindings from `mark` on (an element's own).
  template <class F>
  void forEachSince(size_t mark, F&& f) const {
    for (size_t i = mark; i < bindings_.size(); ++i) f(bindings_[i].name, bindings_[i].value);
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Binding {
    std::string_view name;
    std::optional<std::string_view> value;
    uint32_t previous;
  };
  std::vector<Binding> bindings_;
  OrderedMap<std::string_view, uint32_t, NameHash> heads_;
};

// One custom property an element (or a kept block) declares itself.
struct OwnProperty {
  std::string_view name;
  std::string_view value;  // trimmed, without "!important"
  bool important = false;
  bool inlineStyle = false;
  std::optional<std::string_view> resolved;
  bool initial = false;  // the keyword "initial": the guaranteed-invalid value
};

// Substitutes var() texts within the budget of one call.
class Substituter {
 public:
  explicit Substituter(TextArena& arena, const VariableLimits& limits) : arena_(arena), limits_(limits) {}

  // The value with its references substituted through `lookup` (a view of
  // `value` itself when it has none), or none when it is invalid.
  // A property's (not a custom property's) value: as resolve, but a value that
  // comes out empty is invalid, as for every property but custom ones.
  std::optional<std::string_view> resolveProperty(std::string_view value, VariableLookup lookup, void* context) {
    std::optional<std::string_view> v = resolve(value, lookup, context);
    if (!v) return v;
    bool important = false;
    if (stripImportant(*v, important).empty()) return std::nullopt;
    return v;
  }

  std::optional<std::string_view> resolve(std::string_view value, VariableLookup lookup, void* context) {
    if (!containsVar(value)) return value;
    scratch_.clear();
    const size_t room = std::min(limits_.perValue, limits_.total - std::min(limits_.total, used_));
    if (!substituteVariables(value, lookup, context, scratch_, room)) return std::nullopt;
    used_ += scratch_.size();
    // A value's own white space is not part of it (a reference to an empty
    // property leaves none behind).
    return arena_.copy(trimAsciiWhitespace(scratch_));
  }

 private:
  TextArena& arena_;
  const VariableLimits& limits_;
  size_t used_ = 0;
  std::string scratch_;
};

// Resolves the custom properties one element (or block) declares, against each
// other and, for other names, `inherited`: each in an order where what it
// references comes first; members of a reference cycle (found by Tarjan's
// strongly connected components, on an explicit stack: linear in the
// references) are invalid.
class OwnResolver {
 public:
  void resolve(std::vector<OwnProperty>& own, VariableLookup inherited, void* context, Substituter& substituter) {
    own_ = &own;
    inherited_ = inherited;
    context_ = context;
    const size_t k = own.size();
    bool anyReference = false;
    for (const OwnProperty& p : own) anyReference = anyReference || containsVar(p.value);
    if (!anyReference) {
      for (OwnProperty& p : own) p.resolved = p.initial ? std::nullopt : std::optional<std::string_view>(p.value);
      return;
    }
    index_ = OrderedMap<std::string_view, uint32_t, NameHash>(k);
    for (size_t i = 0; i < k; ++i) (void)index_.tryEmplace(own[i].name, static_cast<uint32_t>(i));
    // References to own properties, as adjacency lists in one array.
    edgeStart_.assign(k + 1, 0);
    edges_.clear();
    for (size_t i = 0; i < k; ++i) {
      edgeStart_[i] = static_cast<uint32_t>(edges_.size());
      names_.clear();
      if (containsVar(own[i].value)) variableReferences(own[i].value, names_);
      for (std::string_view name : names_) {
        if (const uint32_t* j = index_.find(name)) edges_.push_back(*j);
      }
    }
    edgeStart_[k] = static_cast<uint32_t>(edges_.size());
    constexpr uint32_t kUnseen = UINT32_MAX;
    order_.assign(k, kUnseen);
    low_.assign(k, 0);
    onStack_.assign(k, false);
    done_.assign(k, false);
    uint32_t counter = 0;
    for (uint32_t root = 0; root < k; ++root) {
      if (order_[root] != kUnseen) continue;
      calls_.clear();
      auto visit = [&](uint32_t v) {
        order_[v] = low_[v] = counter++;
        components_.push_back(v);
        onStack_[v] = true;
        calls_.push_back({v, edgeStart_[v]});
      };
      visit(root);
      while (!calls_.empty()) {
        Call& call = calls_.back();
        const uint32_t v = call.node;
        if (call.edge < edgeStart_[v + 1]) {
          const uint32_t w = edges_[call.edge++];
          if (order_[w] == kUnseen) {
            visit(w);
          } else if (onStack_[w]) {
            low_[v] = std::min(low_[v], order_[w]);
          }
          continue;
        }
        calls_.pop_back();
        if (!calls_.empty()) low_[calls_.back().node] = std::min(low_[calls_.back().node], low_[v]);
        if (low_[v] != order_[v]) continue;
        // v roots a component: its members are on top of the stack.
        size_t first = components_.size();
        while (components_[first - 1] != v) --first;
        --first;
        bool cyclic = components_.size() - first > 1;
        if (!cyclic) {
          for (uint32_t e = edgeStart_[v]; e < edgeStart_[v + 1]; ++e) cyclic = cyclic || edges_[e] == v;
        }
        for (size_t m = first; m < components_.size(); ++m) {
          const uint32_t member = components_[m];
          onStack_[member] = false;
          if (cyclic || own[member].initial) {
            own[member].resolved = std::nullopt;
          } else {
            own[member].resolved = substituter.resolve(own[member].value, &OwnResolver::lookupFn, this);
          }
          done_[member] = true;
        }
        components_.resize(first);
      }
    }
  }

 private:
  static std::optional<std::string_view> lookupFn(void* self, std::string_view name) {
    auto* r = static_cast<OwnResolver*>(self);
    if (const uint32_t* j = r->index_.find(name)) {
      // Resolved before whatever references it, unless both are in one cycle.
      return r->done_[*j] ? (*r->own_)[*j].resolved : std::nullopt;
    }
    return r->inherited_(r->context_, name);
  }

  struct Call {
    uint32_t node;
    uint32_t edge;
  };
  std::vector<OwnProperty>* own_ = nullptr;
  VariableLookup inherited_ = nullptr;
  void* context_ = nullptr;
  OrderedMap<std::string_view, uint32_t, NameHash> index_;
  std::vector<uint32_t> edgeStart_;
  std::vector<uint32_t> edges_;
  std::vector<std::string_view> names_;
  std::vector<uint32_t> order_;
  std::vector<uint32_t> low_;
  std::vector<bool> onStack_;
  std::vector<bool> done_;
  std::vector<uint32_t> components_;
  std::vector<Call> calls_;
};

// Whether a custom property's value is a CSS-wide keyword: "initial" makes it
// the guaranteed-invalid value; the others inherit (custom properties inherit).
enum class Keyword : uint8_t { None, Initial, Inherit };
Keyword wideKeyword(std::string_view value) noexcept {
  if (equalsIgnoringAsciiCase(value, "initial")) return Keyword::Initial;
  if (equalsIgnoringAsciiCase(value, "inherit") || equalsIgnoringAsciiCase(value, "unset") || equalsIgnoringAsciiCase(value, "revert") ||
      equalsIgnoringAsciiCase(value, "revert-layer")) {
    return Keyword::Inherit;
  }
  return Keyword::None;
}

// The custom properties one element (or block) declares, one per name: a later
// entry of a name replaces the earlier by the cascade of a style attribute
// against collected declarations.
class OwnList {
 public:
  void clear() {
    list_.clear();
    byName_ = OrderedMap<std::string_view, uint32_t, NameHash>();
  }
  void add(const OwnProperty& p) {
    auto [at, inserted] = byName_.tryEmplace(p.name, static_cast<uint32_t>(list_.size()));
    if (inserted) {
      list_.push_back(p);
      return;
    }
    OwnProperty& q = list_[*at];
    // An inline declaration beats a collected one unless only the collected one
    // is important; among inline ones the later wins.
    if (p.inlineStyle && (q.inlineStyle || p.important || !q.important)) q = p;
  }
  std::vector<OwnProperty>& list() noexcept { return list_; }

 private:
  std::vector<OwnProperty> list_;
  OrderedMap<std::string_view, uint32_t, NameHash> byName_;
};

class Resolution {
 public:
  Resolution(const html::Document& doc, std::span<const css::Rule> rules, std::vector<css::Declaration>& declarations,
             DocumentStyleMap& styles, TextArena& arena, RootVariables& root, std::vector<uint32_t>& origins,
             const VariableLimits& limits, KeptRuleElements* kept)
      : doc_(doc),
        rules_(rules),
        declarations_(declarations),
        styles_(styles),
        arena_(arena),
        root_(root),
        origins_(origins),
        kept_(kept),
        substituter_(arena, limits) {}

  void run() {
    for (const auto& [id, map] : styles_) {
      if (map.empty()) originallyEmpty_.push_back(id.value());
    }
    std::sort(originallyEmpty_.begin(), originallyEmpty_.end());
    visited_.assign(doc_.nodeCount(), false);
    walk(Phase::Substitute);
    outsideTheTree(Phase::Substitute);
    if (!affected_.empty()) {
      collectCandidates();
      walk(Phase::Replace);
      outsideTheTree(Phase::Replace);
    }
    dropCustomAndInvalid();
  }

 private:
  enum class Phase : uint8_t { Substitute, Replace };

  // The phase for the winners outside the tree (never written, kept for safety),
  // which walk does not reach: they see no inherited properties.
  void outsideTheTree(Phase phase) {
    for (auto& [id, map] : styles_) {
      if (id.value() < visited_.size() && visited_[id.value()]) continue;
      const size_t mark = scope_.mark();
      enter(id, map);
      if (phase == Phase::Substitute) substitute(id, map);
      else replace(id, map);
      scope_.popTo(mark);
    }
  }

  // Pre-order over the tree from the document node, on the node links (no
  // recursion): each element enters with its own properties over its parent's.
  void walk(Phase phase) {
    std::vector<size_t> marks;
    const html::Node& document = doc_.node(html::documentId);
    if (!document.firstChild) return;
    html::NodeId current = *document.firstChild;
    bool rootSeen = false;
    for (;;) {
      const html::Node& n = doc_.node(current);
      const bool element = n.isElement();
      marks.push_back(scope_.mark());
      if (element) {
        visited_[current.value()] = true;
        ElementStyleMap* map = styles_.find(current);
        enter(current, map ? *map : empty_);
        if (!rootSeen && phase == Phase::Substitute) {
          rootSeen = true;
          scope_.forEachSince(marks.back(), [&](std::string_view name, std::optional<std::string_view> value) {
            if (value) root_.values.emplace_back(name, *value);
          });
        }
        if (map) {
          if (phase == Phase::Substitute) substitute(current, *map);
          else replace(current, *map);
        }
        if (phase == Phase::Substitute && kept_ != nullptr && current.value() < kept_->slot.size() &&
            kept_->slot[current.value()] != KeptRuleElements::kNone) {
          std::vector<std::optional<std::string_view>>& row = kept_->values[kept_->slot[current.value()]];
          for (size_t i = 0; i < kept_->names.size(); ++i) row[i] = scope_.lookup(kept_->names[i]);
        }
      }
      if (n.firstChild) {
        current = *n.firstChild;
        continue;
      }
      // Leave nodes until one has a next sibling.
      for (;;) {
        scope_.popTo(marks.back());
        marks.pop_back();
        const html::Node& done = doc_.node(current);
        if (done.nextSibling) {
          current = *done.nextSibling;
          break;
        }
        if (!done.parent || *done.parent == html::documentId) return;
        current = *done.parent;
      }
    }
  }

  // Pushes the element's own custom properties, resolved.
  void enter(html::NodeId id, const ElementStyleMap& map) {
    ownList_.clear();
    for (const auto& [property, entry] : map) {
      const css::Declaration& d = declarations_[entry.declaration];
      if (!d.name.starts_with("--")) continue;
      bool important = false;
      const std::string_view value = stripImportant(d.value, important);
      ownList_.add({d.name, value, important, false, std::nullopt});
    }
    for (const html::Attribute& a : doc_.attributes(id)) {
      if (a.name.local != atoms::style || a.value.find("--") == std::string_view::npos) continue;
      auto entries = css::parseDeclarationList(a.value, arena_);
      while (auto entry = entries.next()) {
        if (!entry->has_value() || !entry->value().name.starts_with("--")) continue;
        bool important = false;
        const std::string_view value = stripImportant(entry->value().value, important);
        ownList_.add({entry->value().name, value, important, true, std::nullopt});
      }
    }
    std::vector<OwnProperty>& own_ = ownList_.list();
    if (own_.empty()) return;
    // Keywords: "initial" is the invalid value; the inheriting ones are no own
    // value at all.
    std::erase_if(own_, [](const OwnProperty& p) { return wideKeyword(p.value) == Keyword::Inherit; });
    for (OwnProperty& p : own_) p.initial = wideKeyword(p.value) == Keyword::Initial;
    ownResolver_.resolve(own_, &Scope::lookupFn, &scope_, substituter_);
    for (const OwnProperty& p : own_) scope_.push(p.name, p.resolved);
  }

  // Phase one: every written value holding var() becomes a new declaration with
  // the references substituted; a winner that cannot be substituted is noted.
  void substitute(html::NodeId id, ElementStyleMap& map) {
    for (auto& [property, entry] : map) {
      const css::Declaration d = declarations_[entry.declaration];
      if (d.name.starts_with("--") || !containsVar(d.value)) continue;
      std::optional<std::string_view> value = substituter_.resolveProperty(d.value, &Scope::lookupFn, &scope_);
      if (value) {
        origins_.push_back(entry.declaration);
        entry.declaration = static_cast<uint32_t>(declarations_.size());
        declarations_.push_back({d.name, *value});
      } else {
        auto [list, inserted] = affected_.tryEmplace(id);
        (void)inserted;
        list->push_back({d.name, {}, false});
      }
    }
  }

  // The candidates of every noted (element, property): each declaration of that
  // property that a rule gives the element, in cascade order.
  void collectCandidates() {
    SelectorCaches caches;
    ElementIndex index(doc_);
    Selection selection(doc_, caches, &index);
    for (const css::Rule& rule : rules_) {
      const size_t end = std::min<size_t>(rule.end, declarations_.size());
      const size_t start = std::min<size_t>(rule.start, end);
      if (start == end) continue;
      forEachSelectorPiece(rule.selectors, [&](std::string_view piece) {
        if (!selection.reset(piece)) return;
        const Specificity specificity = selection.specificity();
        while (std::optional<html::NodeId> id = selection.next()) {
          std::vector<Pending>* list = affected_.find(*id);
          if (list == nullptr) continue;
          for (Pending& pending : *list) {
            for (size_t i = start; i < end; ++i) {
              if (declarations_[i].name != pending.property) continue;
              bool important = false;
              (void)stripImportant(declarations_[i].value, important);
              pending.candidates.push_back({static_cast<uint32_t>(i), specificity, important});
            }
          }
        }
      });
    }
  }

  // Phase two: the noted winners give way to the next winner that substitutes.
  void replace(html::NodeId id, ElementStyleMap& map) {
    std::vector<Pending>* list = affected_.find(id);
    if (list == nullptr) return;
    for (Pending& pending : *list) {
      std::optional<StyleEntry> best;
      std::string_view bestValue;
      for (const StyleEntry& candidate : pending.candidates) {
        // The merge table: importance first, then specificity, ties to the later.
        if (best && (best->important() != candidate.important() ? best->important()
                                                                : candidate.specificity() < best->specificity())) {
          continue;
        }
        const css::Declaration& d = declarations_[candidate.declaration];
        std::optional<std::string_view> value = substituter_.resolveProperty(d.value, &Scope::lookupFn, &scope_);
        if (!value) continue;
        best = candidate;
        bestValue = *value;
      }
      for (auto& [property, entry] : map) {
        if (declarations_[entry.declaration].name != pending.property) continue;
        if (best) {
          entry = *best;
          if (bestValue.data() != declarations_[best->declaration].value.data()) {
            origins_.push_back(entry.declaration);
            entry.declaration = static_cast<uint32_t>(declarations_.size());
            declarations_.push_back({pending.property, bestValue});
          }
        } else {
          pending.removed = true;
        }
      }
    }
  }

  // Custom property declarations are not written; invalid winners without a
  // successor are dropped.
  void dropCustomAndInvalid() {
    bool emptied = false;
    for (auto& [id, map] : styles_) {
      std::vector<Pending>* pending = affected_.find(id);
      bool any = false;
      for (const auto& [property, entry] : map) {
        if (declarations_[entry.declaration].name.starts_with("--")) any = true;
      }
      if (pending) any = true;
      if (!any) continue;
      ElementStyleMap kept(map.size());
      for (const auto& [property, entry] : map) {
        const std::string_view name = declarations_[entry.declaration].name;
        if (name.starts_with("--")) continue;
        bool removed = false;
        if (pending) {
          for (const Pending& p : *pending) removed = removed || (p.removed && p.property == name);
        }
        if (!removed) (void)kept.tryEmplace(property, entry);
      }
      emptied = emptied || (kept.empty() && !map.empty());
      map = std::move(kept);
    }
    if (!emptied) return;
    // An element left without declarations gets no `style` attribute (it only
    // had custom properties or invalid ones): the map is rebuilt without it.
    DocumentStyleMap rest(styles_.size());
    for (auto& [id, map] : styles_) {
      if (!map.empty() || originallyEmpty(id)) (void)rest.tryEmplace(id, std::move(map));
    }
    styles_ = std::move(rest);
  }

  // Whether `id`'s map was empty before resolution (a rule with an empty block
  // matched it), which keeps its empty `style` attribute.
  bool originallyEmpty(html::NodeId id) const {
    return std::binary_search(originallyEmpty_.begin(), originallyEmpty_.end(), id.value());
  }

  struct Pending {
    std::string_view property;
    std::vector<StyleEntry> candidates;
    bool removed = false;
  };
  struct NodeIdHash {
    size_t operator()(html::NodeId id) const noexcept { return id.value(); }
  };

  const html::Document& doc_;
  std::span<const css::Rule> rules_;
  std::vector<css::Declaration>& declarations_;
  DocumentStyleMap& styles_;
  TextArena& arena_;
  RootVariables& root_;
  std::vector<uint32_t>& origins_;
  KeptRuleElements* kept_;
  Substituter substituter_;
  Scope scope_;
  OwnResolver ownResolver_;
  OwnList ownList_;
  std::vector<bool> visited_;
  std::vector<uint32_t> originallyEmpty_;
  ElementStyleMap empty_;
  OrderedMap<html::NodeId, std::vector<Pending>, NodeIdHash> affected_;
};

}  // namespace

bool containsVar(std::string_view value) noexcept {
  for (size_t at = 0; (at = value.find('(', at)) != std::string_view::npos; ++at) {
    if (at >= 3 && functionAt(value, at - 3, "var")) return true;
  }
  return false;
}

bool substituteVariables(std::string_view value, VariableLookup lookup, void* context, std::string& out,
                         size_t limit) {
  const size_t base = out.size();
  // The block depth at which each var() whose fallback is being written closes.
  std::vector<size_t> fallbacks;
  size_t depth = 0;
  size_t i = 0;
  const size_t n = value.size();
  auto written = [&]() { return out.size() - base; };
  while (i < n) {
    if (written() > limit) return false;
    const char c = value[i];
    if (c == '"' || c == '\'') {
      const size_t j = stringEnd(value, i);
      out.append(value.substr(i, j - i));
      i = j;
      continue;
    }
    if (commentAt(value, i)) {
      const size_t j = commentEnd(value, i);
      const bool edgeBefore = written() == 0 || isSpaceByte(out.back()) || out.back() == '(' || out.back() == ',';
      const bool edgeAfter = j >= n || isSpaceByte(value[j]) || value[j] == ',' || value[j] == ')';
      if (!edgeBefore && !edgeAfter) out.append(value.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '\\') {
      out.append(value.substr(i, std::min<size_t>(2, n - i)));
      i += 2;
      continue;
    }
    if (c == '(') {
      ++depth;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == ')') {
      if (!fallbacks.empty() && fallbacks.back() == depth) {
        fallbacks.pop_back();  // the end of a var() whose fallback was written
        --depth;
        ++i;
        continue;
      }
      if (depth > 0) --depth;
      out.push_back(c);
      ++i;
      continue;
    }
    if ((c == 'u' || c == 'U') && functionAt(value, i, "url")) {
      const size_t j = unquotedUrlEnd(value, i);
      if (j != std::string_view::npos) {
        out.append(value.substr(i, j - i));  // a URL token: nothing to substitute inside
        i = j;
        continue;
      }
    }
    if ((c == 'v' || c == 'V') && functionAt(value, i, "var")) {
      std::string_view name;
      const size_t j = readVarName(value, i, name);
      if (j == std::string_view::npos) return false;
      const std::optional<std::string_view> found = lookup(context, name);
      if (j >= n || value[j] == ')') {
        if (!found) return false;
        out.append(*found);
        i = std::min(n, j + 1);
        continue;
      }
      if (value[j] != ',') return false;
      if (found) {
        out.append(*found);
        i = pastClose(value, j + 1);
        continue;
      }
      // The fallback (from its first token) is written in place of the var(), up
      // to its ")".
      ++depth;
      fallbacks.push_back(depth);
      i = skipBlank(value, j + 1);
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return written() <= limit;
}

void variableReferences(std::string_view value, std::vector<std::string_view>& names) {
  size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (const size_t next = css::pastOpaque(value, i); next != i) {
      i = next;
    } else if ((c == 'v' || c == 'V') && functionAt(value, i, "var")) {
      std::string_view name;
      const size_t j = readVarName(value, i, name);
      if (j == std::string_view::npos) {
        i += 4;
        continue;
      }
      names.push_back(name);
      i = j;
    } else {
      ++i;
    }
  }
}

void resolveCssVariables(const html::Document& doc, std::span<const css::Rule> rules,
                         std::vector<css::Declaration>& declarations, DocumentStyleMap& styles, TextArena& arena,
                         RootVariables& root, std::vector<uint32_t>& origins, const VariableLimits& limits,
                         KeptRuleElements* kept) {
  Resolution(doc, rules, declarations, styles, arena, root, origins, limits, kept).run();
}

namespace {

using NameValues = OrderedMap<std::string_view, std::string_view, NameHash>;

// Kept CSS text read block by block: the innermost blocks ({...} holding no
// block) hold declarations; the blocks around them are grouping rules.
struct KeptBlock {
  std::string_view prelude;  // up to the "{", from the previous "{", "}" or ";"
  size_t start = 0;          // of the content
  size_t end = 0;            // the "}"
};

// Calls open(position) for each "{" of a block that holds blocks, in order, with
// close() at its "}", and block(KeptBlock) for each innermost block; quoted
// strings, comments and escapes are stepped over. Blocks still open at the end
// are closed there.
template <class Open, class Close, class Block>
void scanKeptCss(std::string_view css, Open&& open, Close&& close, Block&& block) {
  struct Pending {
    size_t start;
    size_t boundary;
    bool group;
  };
  std::vector<Pending> stack;
  size_t boundary = 0;
  size_t i = 0;
  while (i < css.size()) {
    if (const size_t next = css::pastOpaque(css, i); next != i) {
      i = next;
      continue;
    }
    const char c = css[i];
    if (c == '{') {
      if (!stack.empty() && !stack.back().group) {
        stack.back().group = true;
        open(stack.back().start);
      }
      stack.push_back({i + 1, boundary, false});
      boundary = i + 1;
    } else if (c == '}') {
      if (!stack.empty()) {
        const Pending top = stack.back();
        stack.pop_back();
        if (top.group) {
          close();
        } else {
          block(KeptBlock{trimAsciiWhitespace(css.substr(top.boundary, top.start - 1 - top.boundary)), top.start, i});
        }
      }
      boundary = i + 1;
    } else if (c == ';') {
      boundary = i + 1;
    }
    ++i;
  }
  while (!stack.empty()) {
    if (stack.back().group) close();
    stack.pop_back();
  }
}

// Whether a kept rule's selector text names only the root element (":root",
// "html"): its custom properties are the root's while its grouping rule applies.
bool namesRoot(std::string_view prelude) {
  size_t start = 0;
  for (;;) {
    const size_t comma = prelude.find(',', start);
    const std::string_view piece = trimAsciiWhitespace(prelude.substr(start, comma - start));
    if (!equalsIgnoringAsciiCase(piece, ":root") && !equalsIgnoringAsciiCase(piece, "html")) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// The declarations of a kept block; false when one entry is not a declaration.
bool blockDeclarations(std::string_view block, TextArena& arena, std::vector<css::Declaration>& out) {
  out.clear();
  auto entries = css::parseDeclarationList(block, arena);
  while (auto entry = entries.next()) {
    if (!entry->has_value()) return false;
    out.push_back(entry->value());
  }
  return true;
}

// The custom properties that apply to a kept block: its own, then those of the
// root-naming rules of the grouping rules around it (innermost first), then the
// root element's.
struct KeptScope {
  const NameValues* root = nullptr;
  const NameValues* elements = nullptr;   // what the rule's elements agree on
  std::vector<const NameValues*> groups;  // outermost first
  NameValues own;
  OrderedMap<std::string_view, bool, NameHash> invalid;

  static std::optional<std::string_view> lookupFn(void* self, std::string_view name) {
    return static_cast<KeptScope*>(self)->lookup(name);
  }
  // Without the block's own properties (what they are resolved against).
  static std::optional<std::string_view> outerFn(void* self, std::string_view name) {
    return static_cast<KeptScope*>(self)->outer(name);
  }
  std::optional<std::string_view> lookup(std::string_view name) const {
    if (invalid.find(name)) return std::nullopt;
    if (const std::string_view* v = own.find(name)) return *v;
    return outer(name);
  }
  std::optional<std::string_view> outer(std::string_view name) const {
    for (size_t g = groups.size(); g-- > 0;) {
      if (const std::string_view* v = groups[g]->find(name)) return *v;
    }
    if (elements != nullptr) {
      if (const std::string_view* v = elements->find(name)) return *v;
    }
    if (const std::string_view* v = root->find(name)) return *v;
    return std::nullopt;
  }
};

// Resolves the block's own custom properties into `scope` (against what lies
// outside the block).
void resolveOwnOfBlock(const std::vector<css::Declaration>& list, KeptScope& scope, Substituter& substituter,
                       OwnResolver& resolver) {
  scope.own = NameValues();
  scope.invalid = OrderedMap<std::string_view, bool, NameHash>();
  OwnList ownList;
  for (const css::Declaration& d : list) {
    if (!d.name.starts_with("--")) continue;
    bool important = false;
    const std::string_view value = stripImportant(d.value, important);
    const Keyword keyword = wideKeyword(value);
    if (keyword == Keyword::Inherit) continue;
    OwnProperty p{d.name, value, important, true, std::nullopt};
    p.initial = keyword == Keyword::Initial;
    ownList.add(p);
  }
  std::vector<OwnProperty>& own = ownList.list();
  if (own.empty()) return;
  resolver.resolve(own, &KeptScope::outerFn, &scope, substituter);
  for (const OwnProperty& p : own) {
    if (p.resolved) (void)scope.own.tryEmplace(p.name, *p.resolved);
    else (void)scope.invalid.tryEmplace(p.name, true);
  }
}

}  // namespace

// Kept rules apply where the root's properties (and those the grouping rule
// around them gives the root) apply. A declaration whose substitution fails is
// invalid at computed-value time, which browsers read as "unset": it is written
// so.
std::string resolveVariablesInCss(std::string_view css, const RootVariables& root, TextArena& arena,
                                  const KeptRuleElements* kept, const VariableLimits& limits) {
  if (!containsVar(css)) return std::string(css);
  NameValues rootValues;
  for (const auto& [name, value] : root.values) (void)rootValues.tryEmplace(name, value);
  // Per selector text of a kept rule: the values all its elements agree on.
  OrderedMap<std::string_view, NameValues, NameHash> agreed;
  if (kept != nullptr) {
    for (size_t r = 0; r < kept->selectors.size(); ++r) {
      auto [values, added] = agreed.tryEmplace(kept->selectors[r]);
      if (!added || kept->elements[r].empty()) continue;
      for (size_t i = 0; i < kept->names.size(); ++i) {
        const std::optional<std::string_view> first = kept->values[kept->slot[kept->elements[r][0]]][i];
        if (!first) continue;
        const bool same = std::all_of(kept->elements[r].begin(), kept->elements[r].end(), [&](uint32_t e) {
          return kept->values[kept->slot[e]][i] == first;
        });
        if (same) (void)values->tryEmplace(kept->names[i], *first);
      }
    }
  }
  Substituter substituter(arena, limits);
  OwnResolver resolver;
  std::vector<css::Declaration> list;

  // First the root-naming rules inside grouping rules, per grouping rule (keyed
  // by the position of its content).
  OrderedMap<size_t, NameValues> groupRoots;
  {
    std::vector<size_t> groups;
    KeptScope scope;
    scope.root = &rootValues;
    scanKeptCss(
        css, [&](size_t start) { groups.push_back(start); }, [&]() { groups.pop_back(); },
        [&](const KeptBlock& b) {
          if (groups.empty() || !namesRoot(b.prelude)) return;
          if (!blockDeclarations(css.substr(b.start, b.end - b.start), arena, list)) return;
          resolveOwnOfBlock(list, scope, substituter, resolver);
          auto [values, inserted] = groupRoots.tryEmplace(groups.back());
          (void)inserted;
          for (const auto& [name, value] : scope.own) {
            auto [at, added] = values->tryEmplace(name, value);
            if (!added) *at = value;
          }
        });
  }

  std::string out;
  out.reserve(css.size());
  size_t copied = 0;
  KeptScope scope;
  scope.root = &rootValues;
  std::vector<bool> pushed;  // per open grouping rule: it put its root values in scope
  scanKeptCss(
      css,
      [&](size_t start) {
        const NameValues* values = groupRoots.find(start);
        pushed.push_back(values != nullptr);
        if (values) scope.groups.push_back(values);
      },
      [&]() {
        if (pushed.back()) scope.groups.pop_back();
        pushed.pop_back();
      },
      [&](const KeptBlock& b) {
        const std::string_view block = css.substr(b.start, b.end - b.start);
        if (!containsVar(block) || !blockDeclarations(block, arena, list)) return;
        scope.elements = agreed.find(b.prelude);
        resolveOwnOfBlock(list, scope, substituter, resolver);
        out.append(css.substr(copied, b.start - copied));
        bool first = true;
        for (const css::Declaration& d : list) {
          if (!first) out.push_back(';');
          first = false;
          out.append(d.name);
          out.push_back(':');
          if (d.name.starts_with("--") || !containsVar(d.value)) {
            out.append(d.value);
          } else if (std::optional<std::string_view> v =
                         substituter.resolveProperty(d.value, &KeptScope::lookupFn, &scope)) {
            out.append(*v);
          } else {
            bool important = false;
            (void)stripImportant(d.value, important);
            out.append(important ? "unset !important" : "unset");
          }
        }
        copied = b.end;
      });
  out.append(css.substr(std::min(copied, css.size())));
  return out;
}


KeptRuleElements keptRuleElements(std::string_view keptText, const html::Document& doc) {
  KeptRuleElements out;
  if (!containsVar(keptText)) return out;
  // Perf and memory: (rule, element) and (element, name) pairs held at most.
  constexpr size_t kBudget = size_t{1} << 21;
  size_t pairs = 0;
  bool gaveUp = false;
  SelectorCaches caches;
  ElementIndex index(doc);
  Selection selection(doc, caches, &index);
  OrderedMap<std::string_view, uint32_t, NameHash> seenSelectors;
  OrderedMap<std::string_view, uint32_t, NameHash> seenNames;
  std::vector<std::string_view> references;
  out.slot.assign(doc.nodeCount(), KeptRuleElements::kNone);
  uint32_t wanted = 0;
  scanKeptCss(
      keptText, [](size_t) {}, []() {},
      [&](const KeptBlock& b) {
        if (gaveUp || b.prelude.empty() || b.prelude.front() == '@') return;
        const std::string_view block = keptText.substr(b.start, b.end - b.start);
        if (!containsVar(block)) return;
        references.clear();
        variableReferences(block, references);
        for (std::string_view name : references) {
          if (seenNames.tryEmplace(name, static_cast<uint32_t>(out.names.size())).second) out.names.push_back(name);
        }
        if (!seenSelectors.tryEmplace(b.prelude, 0).second) return;
        std::vector<uint32_t> elements;
        forEachSelectorPiece(b.prelude, [&](std::string_view piece) {
          if (gaveUp || !selection.reset(originatingSelector(piece))) return;
          while (std::optional<html::NodeId> id = selection.next()) {
            elements.push_back(id->value());
            if (++pairs > kBudget) {
              gaveUp = true;
              return;
            }
          }
        });
        std::sort(elements.begin(), elements.end());
        elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
        for (uint32_t e : elements) {
          if (out.slot[e] == KeptRuleElements::kNone) out.slot[e] = wanted++;
        }
        out.selectors.push_back(b.prelude);
        out.elements.push_back(std::move(elements));
      });
  if (gaveUp || out.names.empty() || size_t{wanted} > kBudget / out.names.size()) return {};
  out.values.assign(wanted, std::vector<std::optional<std::string_view>>(out.names.size()));
  return out;
}

}  // namespace velarn
