#include "support/json.h"

#include <cstdlib>
#include <utility>

#include "base/utf8.h"

namespace velarn::testing::json {

const Value* Value::find(std::string_view key) const {
  for (const auto& [name, value] : object) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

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
          if (pos_ != text_.size()) return fail(error);
          return root;
        }
        skipSpace();
        Value& top = *stack.back();
        char close = top.type == Type::Array ? ']' : '}';
        if (peek() == ',') {
          ++pos_;
          skipSpace();
          slot = openSlot(top);
          if (!slot) return fail(error);
          break;
        }
        if (peek() == close) {
          ++pos_;
          stack.pop_back();
          continue;
        }
        return fail(error);
      }
    }
  }

 private:
  std::optional<Value> fail(std::string* error) {
    if (error) *error = "malformed JSON at offset " + std::to_string(pos_);
    return std::nullopt;
  }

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
    if (peek() != '"' || !readString(key)) return nullptr;
    skipSpace();
    if (peek() != ':') return nullptr;
    ++pos_;
    skipSpace();
    return &container.object.emplace_back(Member{std::move(key), Value{}}).value;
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
    if (text_.substr(pos_, 4) == "true") {
      pos_ += 4;
      v.type = Type::Bool;
      v.boolean = true;
      return true;
    }
    if (text_.substr(pos_, 5) == "false") {
      pos_ += 5;
      v.type = Type::Bool;
      return true;
    }
    if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      v.type = Type::Null;
      return true;
    }
    size_t start = pos_;
    while (pos_ < text_.size() && std::string_view("+-.0123456789eE").find(text_[pos_]) != std::string_view::npos) ++pos_;
    if (pos_ == start) return false;
    v.type = Type::Number;
    v.number = std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
    return true;
  }

  bool readHex4(uint32_t& out) {
    if (text_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<uint32_t>(c - '0');
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        out |= static_cast<uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool readString(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= text_.size()) return false;
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      char e = text_[pos_++];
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
          uint32_t cp;
          if (!readHex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            uint32_t low;
            if (readHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = utf8::kReplacement;
          utf8::appendCodePoint(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<Value> parse(std::string_view text, std::string* error) { return Reader(text).run(error); }

}  // namespace velarn::testing::json
