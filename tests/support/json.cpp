/*
 * Parses JSON text into a tree of values, writes such a tree back as text and compares two trees.
 * Parsing, copying, destroying, writing and comparing all walk the tree with an explicit list of
 * pending nodes instead of recursion, so nesting depth costs heap memory rather than call stack.
 * The reader fills each value in place inside its parent, which makes the lifetime of element
 * addresses the main rule to keep. String escapes are decoded by a function that the reader shares
 * with outside callers.
 */
#include "support/json.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/utf8.h"

namespace velarn::testing::json {

namespace {

// Moves the children of `v` onto `out`, leaving `v` without any.
void detachChildren(Value& v, std::vector<Value>& out) {
  for (Value& item : v.array) out.push_back(std::move(item));
  for (Member& member : v.object) out.push_back(std::move(member.value));
  // The moved-from children are still elements of these vectors, so they have to be cleared as
  // well.
  v.array.clear();
  v.object.clear();
}

}  // namespace

Value::Value(const Value& other) {
  // Each pending copy: the source node and the (still empty) node it goes to.
  std::vector<std::pair<const Value*, Value*>> pending{{&other, this}};
  while (!pending.empty()) {
    // The pair is copied out before pop_back, since the emplace_back calls below may reuse or move
    // its storage.
    auto [from, to] = pending.back();
    pending.pop_back();
    to->type = from->type;
    to->boolean = from->boolean;
    to->number = from->number;
    to->string = from->string;
    // Sized once, so the element addresses queued below stay valid.
    to->array.resize(from->array.size());
    for (size_t i = 0; i < from->array.size(); ++i) pending.emplace_back(&from->array[i], &to->array[i]);
    to->object.resize(from->object.size());
    for (size_t i = 0; i < from->object.size(); ++i) {
      to->object[i].name = from->object[i].name;
      pending.emplace_back(&from->object[i].value, &to->object[i].value);
    }
  }
}

Value& Value::operator=(const Value& other) {
  // The full copy is made before the old content is dropped, so assigning a value from inside this
  // same tree, such as v = v.array[0], works. The assignment from the temporary must resolve to
  // the move assignment, or this would call itself.
  if (this != &other) *this = Value(other);
  return *this;
}

Value::~Value() {
  // This is also what stops recursion: the values destroyed by the loop below have lost their
  // children and return here.
  if (array.empty() && object.empty()) return;
  // Children are destroyed one level at a time from this list, each already empty.
  std::vector<Value> pending;
  detachChildren(*this, pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    // Hands the children of v to the list, so v is childless when its scope ends. However deep the
    // tree, destructor calls do not nest level by level.
    detachChildren(v, pending);
  }
}

Value Value::null() { return {}; }

Value Value::of(bool b) {
  Value v;
  v.type = Type::Bool;
  v.boolean = b;
  return v;
}

Value Value::num(double d) {
  Value v;
  v.type = Type::Number;
  v.number = d;
  return v;
}

Value Value::str(std::string_view s) {
  Value v;
  v.type = Type::String;
  v.string = s;
  return v;
}

Value Value::arr(std::vector<Value> items) {
  Value v;
  v.type = Type::Array;
  v.array = std::move(items);
  return v;
}

const Value* Value::find(std::string_view key) const {
  // Searches in stored order, so the first of several members with the same name wins. The result
  // points into this value and is only good while the object's members stay in place.
  for (const auto& [name, value] : object) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

// The four hex digits at `text[at]`, or false.
bool readHex4(std::string_view text, size_t at, uint32_t& out) {
  // The first test guards the subtraction, which would wrap around to a huge number if `at` lay
  // beyond the end.
  if (at > text.size() || text.size() - at < 4) return false;
  out = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xE and then 0xE9.
    out <<= 4;
    if (c >= '0' && c <= '9') {
      out |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      out |= static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      out |= static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  return true;
}

// "\uXXXX" at `text[at]`: its code unit, or false.
bool readEscapedUnit(std::string_view text, size_t at, uint32_t& out) {
  // substr throws when `at` is beyond the end, so callers must pass at most text.size(). A text
  // that is too short simply fails the comparison.
  return text.substr(at, 2) == "\\u" && readHex4(text, at + 2, out);
}

}  // namespace

// Expects pos at the backslash and moves it past what was decoded, which is one escape or a
// surrogate pair. On false, both pos and out are unchanged.
bool appendUnicodeEscape(std::string_view text, size_t& pos, std::string& out) {
  uint32_t cp;
  if (!readEscapedUnit(text, pos, cp)) return false;
  pos += 6;
  uint32_t low;
  // If the next escape is not a low surrogate, pos stays in front of it and the following call
  // decodes it by itself.
  if (cp >= 0xD800 && cp <= 0xDBFF && readEscapedUnit(text, pos, low) && low >= 0xDC00 && low <= 0xDFFF) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    pos += 6;
  }
  // Only an unpaired surrogate can still be in this range, as combined pairs start at 0x10000.
  // UTF-8 cannot encode surrogates, hence the replacement.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = utf8::kReplacement;
  utf8::appendCodePoint(out, cp);
  return true;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Alternates between reading a value into slot and deciding what follows it. For [1,{"a":2}] the
  // array is pushed, 1 fills its first slot, the comma opens a second, the object is pushed, its
  // key is read and 2 stored; then "}" and "]" pop one container each and the root is returned.
  std::optional<Value> run(std::string* error) {
    Value root;
    // Each open container; for objects the member whose value comes next.
    std::vector<Value*> stack;
    Value* slot = &root;  // where the next value goes
    for (;;) {
      skipSpace();
      if (!readValue(*slot)) return fail(error);
      if (slot->type == Type::Array || slot->type == Type::Object) {
        // readValue consumed the opening bracket.
        stack.push_back(slot);
        skipSpace();
        char close = slot->type == Type::Array ? ']' : '}';
        // An empty container is closed here, because openSlot would already add an element to it.
        if (peek() == close) {
          ++pos_;
          stack.pop_back();
        } else {
          slot = openSlot(*stack.back());
          if (!slot) return fail(error);
          continue;
        }
      }
      // A value is complete: close containers or move to the next element.
      for (;;) {
        if (stack.empty()) {
          skipSpace();
          // Anything but white space after the root value is an error.
          if (pos_ != text_.size()) return fail(error);
          return root;
        }
        skipSpace();
        Value& top = *stack.back();
        char close = top.type == Type::Array ? ']' : '}';
        if (peek() == ',') {
          ++pos_;
          skipSpace();
          // Adding an element may move its finished siblings, but no pointer to those is left on
          // the stack. The open containers stay put, since a parent's vector does not grow until
          // its open child has been popped. A comma with no value after it, as in [1,], fails on
          // the next read.
          slot = openSlot(top);
          if (!slot) return fail(error);
          break;
        }
        if (peek() == close) {
          ++pos_;
          stack.pop_back();
          // The container just closed is itself a complete value of the one below it, so the same
          // checks run again.
          continue;
        }
        return fail(error);
      }
    }
  }

 private:
  std::optional<Value> fail(std::string* error) {
    // The offset is where reading stopped: [1 2] fails at 3, where a comma or bracket was
    // expected.
    if (error) *error = "malformed JSON at offset " + std::to_string(pos_);
    return std::nullopt;
  }

  // Returns a NUL at the end of the text, which matches none of the expected characters, so
  // callers need no separate end check.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  // A new element of `container`: for an object, reads "key:" first.
  Value* openSlot(Value& container) {
    if (container.type == Type::Array) return &container.array.emplace_back();
    skipSpace();
    std::string key;
    // readString steps over the opening quote without looking at it, so the quote has to be
    // checked here.
    if (peek() != '"' || !readString(key)) return nullptr;
    skipSpace();
    if (peek() != ':') return nullptr;
    ++pos_;
    skipSpace();
    return &container.object.emplace_back(Member{std::move(key), Value{}}).value;
  }

  bool literal(std::string_view word) {
    // Only a prefix is compared. In "truex" the word is accepted here, and run() then rejects the
    // "x".
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Reads a scalar, or the opening bracket of a container.
  bool readValue(Value& v) {
    char c = peek();
    if (c == '[') {
      ++pos_;
      v.type = Type::Array;
      return true;
    }
    if (c == '{') {
      ++pos_;
      v.type = Type::Object;
      return true;
    }
    if (c == '"') {
      v.type = Type::String;
      return readString(v.string);
    }
    if (literal("true")) {
      v.type = Type::Bool;
      v.boolean = true;
      return true;
    }
    if (literal("false")) {
      // Only the type is set, which depends on boolean being false in a fresh Value.
      v.type = Type::Bool;
      return true;
    }
    if (literal("null")) {
      v.type = Type::Null;
      return true;
    }
    size_t start = pos_;
    while (pos_ < text_.size() && std::string_view("+-.0123456789eE").find(text_[pos_]) != std::string_view::npos) ++pos_;
    // No number character was found, so this is not the start of any value, for example a stray
    // "]".
    if (pos_ == start) return false;
    v.type = Type::Number;
    // strtod needs a terminated string, which a piece of the view is not, hence the copy.
    v.number = std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
    return true;
  }

  bool readString(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= text_.size()) return false;
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= text_.size()) return false;
      char e = text_[pos_ + 1];
      if (e == 'u') {
        // Must come before the two-character step below, because the decoder expects pos_ at the
        // backslash.
        if (!appendUnicodeEscape(text_, pos_, out)) return false;
        continue;
      }
      pos_ += 2;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: return false;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

void writeString(std::string& out, const std::string& s) {
  out += '"';
  // Taken as unsigned so that UTF-8 bytes from 0x80 up are copied as they are; as negative chars
  // they would pass the test for control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Writes a scalar whole, or a container's opening bracket (returning true).
bool writeOpen(std::string& out, const Value& v) {
  switch (v.type) {
    case Type::Null: out += "null"; return false;
    case Type::Bool: out += v.boolean ? "true" : "false"; return false;
    case Type::Number: {
      char buf[32];
      // Keeps nine significant digits, so 1234567890 is written as 1.23456789e+09 and finer
      // differences are lost.
      std::snprintf(buf, sizeof buf, "%.9g", v.number);
      out += buf;
      return false;
    }
    case Type::String: writeString(out, v.string); return false;
    case Type::Array: out += '['; return true;
    case Type::Object: out += '{'; return true;
  }
  return false;
}

bool sameScalar(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Type::Null: return true;
    case Type::Bool: return a.boolean == b.boolean;
    case Type::Number:
      // The tolerance is relative: 1000000 and 1000000.5 match, while 0 matches only 0. The exact
      // test comes first because the difference of two equal infinities is NaN.
      return a.number == b.number || std::fabs(a.number - b.number) <= 1e-6 * std::fmax(std::fabs(a.number), std::fabs(b.number));
    case Type::String: return a.string == b.string;
    // Containers are compared by size only. equal() relies on this when it uses one index for both
    // sides.
    case Type::Array: return a.array.size() == b.array.size();
    case Type::Object: return a.object.size() == b.object.size();
  }
  return false;
}

}  // namespace

std::optional<Value> parse(std::string_view text, std::string* error) { return Reader(text).run(error); }

std::string write(const Value& value) {
  std::string out;
  // Each open container and the index of its next element.
  struct Frame {
    const Value* container;
    size_t next;
  };
  std::vector<Frame> stack;
  // A scalar root is already written in full here, so the loop does not run.
  if (writeOpen(out, value)) stack.push_back({&value, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Value& c = *top.container;
    size_t size = c.type == Type::Array ? c.array.size() : c.object.size();
    if (top.next == size) {
      out += c.type == Type::Array ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ", ";
    const Value* item;
    if (c.type == Type::Array) {
      item = &c.array[top.next];
    } else {
      writeString(out, c.object[top.next].name);
      out += ": ";
      item = &c.object[top.next].value;
    }
    // Has to happen before the push below, which may reallocate the stack and leave `top`
    // dangling.
    ++top.next;
    if (writeOpen(out, *item)) stack.push_back({item, 0});  // `top` is not used after this
  }
  return out;
}

bool equal(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!sameScalar(*x, *y)) return false;
    for (size_t i = 0; i < x->array.size(); ++i) pending.emplace_back(&x->array[i], &y->array[i]);
    for (size_t i = 0; i < x->object.size(); ++i) {
      // Members are compared position by position, so {"a":1,"b":2} and {"b":2,"a":1} count as
      // different.
      if (x->object[i].name != y->object[i].name) return false;
      pending.emplace_back(&x->object[i].value, &y->object[i].value);
    }
  }
  return true;
}

}  // namespace velarn::testing::json
