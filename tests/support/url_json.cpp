/*
 * Reads JSON text into a JsonValue tree in one forward pass. The loop in document() fills the
 * value that slot points to: value() reads a scalar or just an opening bracket, and
 * openContainer() then pushes a non-empty container and points slot at its first child. After a
 * complete value, the inner loop consumes commas and closing brackets until another value is due
 * or the stack is empty. pos_ is the shared cursor, and a syntax error ends the parse with no
 * result.
 */
#include "support/url_json.h"

#include <cstdlib>

#include "base/utf8.h"

namespace velarn::testing {

// Scans in document order, so the first of several members with the same name wins. A value
// without members gives null.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<JsonValue> document() {
    JsonValue root;
    // Each open container with, for objects, the key its next value goes to.
    std::vector<JsonValue*> stack;
    // The stack and slot hold raw pointers into the growing tree. They stay valid because a vector
    // gains an element only while its owner is the innermost open container, when no stacked
    // pointer leads into that vector.
    JsonValue* slot = &root;  // where the next value is written
    while (true) {
      skipSpace();
      if (!value(*slot)) return std::nullopt;
      if (slot->kind == JsonValue::Kind::Array || slot->kind == JsonValue::Kind::Object) {
        // The first argument is bound to the container before slot changes through the third, so v
        // still names the container inside the call.
        int entered = openContainer(*slot, stack, slot);
        if (entered < 0) return std::nullopt;
        if (entered > 0) continue;
      }
      // A value is complete: close containers or move to the next element.
      while (true) {
        if (stack.empty()) {
          skipSpace();
          return pos_ == s_.size() ? std::optional<JsonValue>(std::move(root)) : std::nullopt;
        }
        JsonValue* top = stack.back();
        skipSpace();
        if (pos_ >= s_.size()) return std::nullopt;
        char c = s_[pos_++];
        const bool isArray = top->kind == JsonValue::Kind::Array;
        if (c == ',') {
          if (isArray) {
            // The new element exists before its value is read, so "[1,]" fails in value() at the
            // bracket.
            top->items.emplace_back();
            slot = &top->items.back();
          } else {
            if (!memberKey(*top)) return std::nullopt;
            slot = &top->members.back().second;
          }
          break;
        }
        if ((isArray && c == ']') || (!isArray && c == '}')) {
          stack.pop_back();
          continue;
        }
        return std::nullopt;
      }
    }
  }

 private:
  // Enters a container just read as "[" or "{": 1 with `slot` at its first
  // element, 0 when it was empty (and is already closed), -1 on a syntax error.
  int openContainer(JsonValue& v, std::vector<JsonValue*>& stack, JsonValue*& slot) {
    skipSpace();
    const bool isArray = v.kind == JsonValue::Kind::Array;
    if (pos_ < s_.size() && s_[pos_] == (isArray ? ']' : '}')) {
      ++pos_;
      return 0;
    }
    stack.push_back(&v);
    if (isArray) {
      v.items.emplace_back();
      slot = &v.items.back();
    } else {
      if (!memberKey(v)) return -1;
      slot = &v.members.back().second;
    }
    return 1;
  }

  bool memberKey(JsonValue& object) {
    skipSpace();
    std::string key;
    if (!string(key)) return false;
    skipSpace();
    if (pos_ >= s_.size() || s_[pos_] != ':') return false;
    ++pos_;
    // A repeated key adds a second member rather than replacing the first.
    object.members.emplace_back(std::move(key), JsonValue());
    return true;
  }

  // Reads a scalar, or the opening bracket of a container (left empty).
  bool value(JsonValue& v) {
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '[') {
      ++pos_;
      v.kind = JsonValue::Kind::Array;
      return true;
    }
    if (c == '{') {
      ++pos_;
      v.kind = JsonValue::Kind::Object;
      return true;
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      return string(v.string);
    }
    if (literal("null")) {
      v.kind = JsonValue::Kind::Null;
      return true;
    }
    if (literal("true") || literal("false")) {
      v.kind = JsonValue::Kind::Bool;
      // literal() has moved pos_ past the word, so its last two letters tell the cases apart: "ue"
      // for true, "se" for false.
      v.boolean = s_[pos_ - 1] == 'e' && s_[pos_ - 2] == 'u';
      return true;
    }
    size_t start = pos_;
    while (pos_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[pos_]) != std::string_view::npos) ++pos_;
    if (pos_ == start) return false;
    v.kind = JsonValue::Kind::Number;
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    v.number = std::strtod(std::string(s_.substr(start, pos_ - start)).c_str(), nullptr);
    return true;
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Shifts in one digit at a time, so "00e9" gives 0xE9. A bad digit leaves pos_ moved; string()
  // restores it when it was only looking for a low surrogate.
  bool hex4(unsigned& out) {
    if (pos_ + 4 > s_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Appends to out and leaves pos_ after the closing quote; text that ends before that quote is an
  // error.
  bool string(std::string& out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate pairs with a following escaped low surrogate.
            size_t save = pos_;
            unsigned low = 0;
            if (s_.substr(pos_, 2) == "\\u" && (pos_ += 2, hex4(low)) && low >= 0xDC00 && low <= 0xDFFF) {
              // For D83D followed by DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // Going back leaves the next escape to be read on its own: D800 followed by an
              // escaped 0041 gives U+FFFD and then "A".
              pos_ = save;
              cp = utf8::kReplacement;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = utf8::kReplacement;
          }
          utf8::appendCodePoint(out, static_cast<char32_t>(cp));
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<JsonValue> parseJson(std::string_view text) { return Reader(text).document(); }

}  // namespace velarn::testing
