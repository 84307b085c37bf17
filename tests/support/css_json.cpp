/*
 * Reads JSON text into a Value tree, writes such a tree back as text and compares two trees. The
 * reader is a recursive descent over one string view with a single cursor, pos_: value() picks the
 * kind from the first character after white space and calls itself for array items and object
 * members. A failure travels up as nullopt without restoring the cursor, so one bad spot rejects
 * the whole text. Writing and comparing recurse over the tree too, so stack use grows with nesting
 * depth.
 */
#include "support/css_json.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"

namespace velarn::testing::json {
namespace {

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}

  std::optional<Value> document() {
    auto v = value();
    skipSpace();
    // Exactly one value may fill the text: "1 2" is rejected because the cursor stops at the 2,
    // short of the end.
    if (!v || pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
  }
  bool literal(std::string_view word) {
    // substr clamps the length at the end of the text, so a cut-off word such as "nul" compares
    // unequal instead of reading past the end.
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  std::optional<unsigned> hex4() {
    if (pos_ + 4 > s_.size()) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  }
  // Needs pos_ on the opening quote, which both call sites check first, and leaves it just past
  // the closing quote. Running out of text before that quote is a failure.
  std::optional<std::string> stringBody() {
    std::string out;
    ++pos_;  // opening quote
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return std::nullopt;
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          char32_t code = *cp;
          // A code point above U+FFFF is written as two escapes, joined here: D83D then DE00 gives
          // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (code >= 0xD800 && code <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            auto low = hex4();
            if (!low) return std::nullopt;
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          // A surrogate left without a partner has no valid UTF-8 form, so U+FFFD takes its place.
          if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
          utf8::appendCodePoint(out, code);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }
  std::optional<Value> value() {
    skipSpace();
    if (pos_ >= s_.size()) return std::nullopt;
    char c = s_[pos_];
    if (c == '"') {
      auto s = stringBody();
      if (!s) return std::nullopt;
      return Value::str(*s);
    }
    if (c == '[') {
      ++pos_;
      Value v = Value::arr();
      skipSpace();
      // The empty array is settled here because the loop below insists on an item. That also
      // rejects "[1,]": after the comma, value() meets the bracket and finds no number.
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return v;
      }
      for (;;) {
        auto item = value();
        if (!item) return std::nullopt;
        v.array.push_back(std::move(*item));
        skipSpace();
        if (pos_ >= s_.size()) return std::nullopt;
        if (s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (s_[pos_] == ']') {
          ++pos_;
          return v;
        }
        return std::nullopt;
      }
    }
    if (c == '{') {
      ++pos_;
      Value v;
      v.type = Value::Type::Object;
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return v;
      }
      for (;;) {
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '"') return std::nullopt;
        auto key = stringBody();
        if (!key) return std::nullopt;
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != ':') return std::nullopt;
        ++pos_;
        auto item = value();
        if (!item) return std::nullopt;
        // Members keep their text order, and a repeated key is stored again; Value::get then
        // returns the first of them.
        v.object.emplace_back(std::move(*key), std::move(*item));
        skipSpace();
        if (pos_ >= s_.size()) return std::nullopt;
        if (s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (s_[pos_] == '}') {
          ++pos_;
          return v;
        }
        return std::nullopt;
      }
    }
    if (literal("null")) return Value::null();
    if (literal("true")) return Value::of(true);
    if (literal("false")) return Value::of(false);
    std::string number;
    // The run is copied because strtod needs a terminated string, which a view does not promise.
    // An empty run is how a character that starts no JSON value gets rejected.
    while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '-' ||
                                s_[pos_] == '+' || s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E'))
      number += s_[pos_++];
    if (number.empty()) return std::nullopt;
    return Value::num(std::strtod(number.c_str(), nullptr));
  }

  // The text is not owned. parse() creates and uses the parser within one expression, so the
  // caller's buffer only has to last for that call.
  std::string_view s_;
  size_t pos_ = 0;
};

void writeString(std::string& out, const std::string& s) {
  out += '"';
  // Bytes are taken as unsigned so that those of multi-byte UTF-8 characters, 0x80 and up, do not
  // turn negative and fall into the control character branch.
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

void writeTo(std::string& out, const Value& v) {
  switch (v.type) {
    case Value::Type::Null: out += "null"; break;
    case Value::Type::Bool: out += v.boolean ? "true" : "false"; break;
    case Value::Type::Number: {
      char buf[32];
      // Nine significant digits are enough to tell any two floats apart, but a double may lose its
      // last digits.
      std::snprintf(buf, sizeof buf, "%.9g", v.number);
      out += buf;
      break;
    }
    case Value::Type::String: writeString(out, v.string); break;
    case Value::Type::Array:
      out += '[';
      for (size_t i = 0; i < v.array.size(); ++i) {
        if (i) out += ", ";
        writeTo(out, v.array[i]);
      }
      out += ']';
      break;
    case Value::Type::Object:
      out += '{';
      for (size_t i = 0; i < v.object.size(); ++i) {
        if (i) out += ", ";
        writeString(out, v.object[i].first);
        out += ": ";
        writeTo(out, v.object[i].second);
      }
      out += '}';
      break;
  }
}

}  // namespace

const Value* Value::get(std::string_view key) const {
  for (const auto& [k, v] : object)
    if (k == key) return &v;
  return nullptr;
}

std::optional<Value> parse(std::string_view text) { return JsonParser(text).document(); }

std::string write(const Value& value) {
  std::string out;
  writeTo(out, value);
  return out;
}

bool equal(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Value::Type::Null: return true;
    case Value::Type::Bool: return a.boolean == b.boolean;
    case Value::Type::Number:
      // The tolerance scales with the larger magnitude: 1000000 and 1000001 match, as 1 <=
      // 1.000001, while 0 and 1e-9 do not. The exact test comes first so that equal infinities
      // match, their difference being NaN.
      return a.number == b.number || std::fabs(a.number - b.number) <= 1e-6 * std::fmax(std::fabs(a.number), std::fabs(b.number));
    case Value::Type::String: return a.string == b.string;
    case Value::Type::Array:
      if (a.array.size() != b.array.size()) return false;
      for (size_t i = 0; i < a.array.size(); ++i)
        if (!equal(a.array[i], b.array[i])) return false;
      return true;
    case Value::Type::Object:
      if (a.object.size() != b.object.size()) return false;
      // Members are compared by position, so the same members in another order make the objects
      // unequal.
      for (size_t i = 0; i < a.object.size(); ++i)
        if (a.object[i].first != b.object[i].first || !equal(a.object[i].second, b.object[i].second)) return false;
      return true;
  }
  return false;
}

}  // namespace velarn::testing::json
