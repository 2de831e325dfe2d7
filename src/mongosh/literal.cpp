/*
 * Parses shell literals by recursive descent over src_, with pos_ as the one cursor and depth_
 * bounding the nesting. ParseValue looks at the first character and hands over to the method for
 * that kind of literal; documents, arrays and call arguments come back to ParseValue for their
 * elements. Methods leave pos_ just after what they consumed, and a failure travels up as an Error
 * naming a line. The free ParseValue runs one Parser over a text and requires that nothing but
 * blanks and comments follows the value.
 */
#include "mongosh/literal.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/strings.h"

namespace brume::mongosh {

std::string SyntaxError::Text() const { return fmt::format("line {}: {}", line, msg); }

namespace {

bool IsLetter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // Latin-1 letters
  return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool IsIdentStart(unsigned char c) { return c == '_' || c == '$' || IsLetter(c); }
bool IsIdentPart(unsigned char c) { return IsIdentStart(c) || IsDigit(static_cast<char>(c)); }

Error Parser::ErrAt(size_t pos, std::string msg) const {
  SyntaxError e{1, std::move(msg)};
  // pos may lie beyond the text, as after a backslash at the end of a regex, so it is clamped.
  // Lines count from 1, and the scan costs time only when there is an error.
  size_t end = std::min(pos, src_.size());
  for (size_t k = 0; k < end; ++k) {
    if (src_[k] == '\n') ++e.line;
  }
  return Error(e.Text());
}

// Stops at the first character that is neither white space nor part of a comment. An unterminated
// block comment runs to the end of the text without an error of its own.
void Parser::Skip() {
  while (pos_ < src_.size()) {
    char c = src_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos_;
    } else if (src_.substr(pos_, 2) == "//") {
      size_t nl = src_.find('\n', pos_);
      pos_ = nl == std::string_view::npos ? src_.size() : nl + 1;
    } else if (src_.substr(pos_, 2) == "/*") {
      size_t close = src_.find("*/", pos_ + 2);
      pos_ = close == std::string_view::npos ? src_.size() : close + 2;
    } else {
      return;
    }
  }
}

// Blanks and comments are consumed even when the answer is false, so pos_ then stands on the next
// token.
bool Parser::Accept(char c) {
  Skip();
  if (pos_ < src_.size() && src_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

Result<void> Parser::Expect(char c) {
  if (Accept(c)) return {};
  return std::unexpected(Errf(fmt::format("expected '{}'", c)));
}

// Returns an empty string when no identifier starts here; the callers turn that into their own
// error.
std::string Parser::Ident() {
  Skip();
  size_t start = pos_;
  if (pos_ < src_.size() && IsIdentStart(static_cast<unsigned char>(src_[pos_]))) {
    ++pos_;
    while (pos_ < src_.size() && IsIdentPart(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  }
  return std::string(src_.substr(start, pos_ - start));
}

Result<Value> Parser::ParseValue() {
  Skip();
  if (AtEnd()) return std::unexpected(Errf("expected a value"));
  char c = Peek();
  if (c == '"' || c == '\'') return Value::String(BRUME_TRY(Str()));
  if (c == '+' || c == '-' || c == '.' || IsDigit(c)) return Number();
  // Skip has already consumed any comment, so a slash here opens a regex.
  if (c == '/') return Regex();
  if (c == '[') return Array();
  if (c == '{') return Document();
  if (IsIdentStart(static_cast<unsigned char>(c))) return Word();
  return std::unexpected(Errf(fmt::format("unexpected '{}'", c)));
}

// Bounds the recursion, so deeply nested input ends in an error rather than a stack overflow.
// Callers hold the returned Level, which points at depth_, in a local until they return.
Result<Parser::Level> Parser::Enter() {
  if (depth_ >= kMaxLiteralDepth) {
    return std::unexpected(Errf(fmt::format("nested more than {} levels deep", kMaxLiteralDepth)));
  }
  return Level(&depth_);
}

Result<Value> Parser::Document() {
  Level level = BRUME_TRY(Enter());
  BRUME_TRY(Expect('{'));
  Value doc = Value::Doc();
  // Testing for the brace at the top of each round admits both {} and a trailing comma, as in { a:
  // 1, }.
  while (!Accept('}')) {
    Skip();
    std::string name;
    char c = Peek();
    if (c == '"' || c == '\'') {
      name = BRUME_TRY(Str());
    } else if (IsDigit(c)) {
      size_t start = pos_;
      while (pos_ < src_.size() && IsDigit(src_[pos_])) ++pos_;
      // A name of digits is kept as text, so 007 stays "007".
      name = std::string(src_.substr(start, pos_ - start));
    } else {
      name = Ident();
      if (name.empty()) return std::unexpected(Errf("expected a field name"));
    }
    BRUME_TRY(Expect(':'));
    Value v = BRUME_TRY(ParseValue());
    // Members keep their written order, and a repeated name adds a second member rather than
    // replacing the first.
    doc.members.push_back({std::move(name), std::move(v)});
    // Without a comma the document has to end here; { a: 1 b: 2 } fails with the missing brace.
    if (!Accept(',')) {
      BRUME_TRY(Expect('}'));
      break;
    }
  }
  return doc;
}

Result<Value> Parser::Array() {
  Level level = BRUME_TRY(Enter());
  BRUME_TRY(Expect('['));
  Value arr = Value::Array();
  // Same comma rule as in Document: [1, ] has one item, while [1, , 2] fails because ParseValue
  // meets the second comma.
  while (!Accept(']')) {
    arr.items.push_back(BRUME_TRY(ParseValue()));
    if (!Accept(',')) {
      BRUME_TRY(Expect(']'));
      break;
    }
  }
  return arr;
}

Result<std::vector<Value>> Parser::Args() {
  // A call counts as a level of nesting too, so chains such as NumberInt(NumberInt(…)) are
  // bounded.
  Level level = BRUME_TRY(Enter());
  BRUME_TRY(Expect('('));
  std::vector<Value> out;
  while (!Accept(')')) {
    out.push_back(BRUME_TRY(ParseValue()));
    if (!Accept(',')) {
      BRUME_TRY(Expect(')'));
      break;
    }
  }
  return out;
}

Result<std::string> Parser::Str() {
  // The caller has already seen the quote at pos_; the same character must close the string, so
  // the other kind may appear inside unescaped.
  char quote = src_[pos_++];
  std::string out;
  while (true) {
    if (pos_ >= src_.size() || src_[pos_] == '\n') return std::unexpected(Errf("unterminated string"));
    char c = src_[pos_];
    if (c == quote) {
      ++pos_;
      return out;
    }
    // A backslash that is the last character of the text is copied as it is, and the next round
    // reports the unterminated string.
    if (c != '\\' || pos_ + 1 >= src_.size()) {
      out.push_back(c);
      ++pos_;
      continue;
    }
    char e = src_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '0': out.push_back('\0'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        if (pos_ + 4 > src_.size()) return std::unexpected(Errf("bad \\u escape"));
        char32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          int h = HexValue(src_[pos_ + k]);
          if (h < 0) return std::unexpected(Errf("bad \\u escape"));
          cp = cp << 4 | static_cast<char32_t>(h);
        }
        pos_ += 4;
        // A surrogate half has no UTF-8 form of its own, so U+FFFD takes its place.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        AppendUtf8(out, cp);
        break;
      }
      // Any other escaped character stands for itself, which covers quotes, the backslash and the
      // slash.
      default: out.push_back(e); break;
    }
  }
}

Result<Value> Parser::Regex() {
  ++pos_;  // the opening slash
  size_t start = pos_;
  // Within square brackets a slash is part of the pattern: /[/]/ ends at its third slash.
  bool in_class = false;
  while (true) {
    if (pos_ >= src_.size() || src_[pos_] == '\n') return std::unexpected(Errf("unterminated regex"));
    char c = src_[pos_];
    if (c == '\\') {
      // Skips the escaped character unseen, so \/ doesn't end the pattern. This can carry pos_
      // past the end, which the check at the top of the loop catches.
      pos_ += 2;
      continue;
    }
    if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '/' && !in_class) {
      break;
    }
    ++pos_;
  }
  Value v;
  v.kind = Kind::kRegex;
  v.text = std::string(src_.substr(start, pos_ - start));
  ++pos_;
  size_t opt = pos_;
  while (pos_ < src_.size() && IsLetter(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  v.options = std::string(src_.substr(opt, pos_ - opt));
  return v;
}

Result<Value> Parser::Number() {
  size_t start = pos_;
  bool negative = false;
  if (Peek() == '+' || Peek() == '-') negative = src_[pos_++] == '-';
  // Handled here because the sign has been consumed; an unsigned Infinity goes through Word.
  if (src_.substr(pos_, 8) == "Infinity") {
    pos_ += 8;
    return Value::Double(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  }
  bool integral = true;
  while (pos_ < src_.size()) {
    char c = src_[pos_];
    // A sign belongs to the number only right after the exponent letter: 1e-5 is one token, while
    // 1-5 stops after the 1.
    bool sign_after_exp = (c == '+' || c == '-') && pos_ > start && (src_[pos_ - 1] == 'e' || src_[pos_ - 1] == 'E');
    if (!IsDigit(c) && c != '.' && c != 'e' && c != 'E' && !sign_after_exp) break;
    if (c == '.' || c == 'e' || c == 'E') integral = false;
    ++pos_;
  }
  std::string literal(src_.substr(start, pos_ - start));
  if (integral) {
    std::string_view digits = literal;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
      // The smallest fitting kind is chosen: 2147483647 becomes an Int32 and 2147483648 an Int64.
      // Integers beyond 64 bits leave this block and are read as doubles below.
      if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
        return Value::Int32(static_cast<int32_t>(n));
      }
      return Value::Int64(n);
    }
  }
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(literal.c_str(), &end);
  // The whole token must convert, so 1.2.3 and a lone minus sign are refused, as is 1e999, which
  // overflows to infinity.
  if (!literal.empty() && end == literal.c_str() + literal.size() && !std::isinf(d)) return Value::Double(d);
  return std::unexpected(ErrAt(pos_, fmt::format("bad number {}", Quote(literal))));
}

Result<Value> ParseValue(std::string_view text) {
  Parser p(text);
  Value v = BRUME_TRY(p.ParseValue());
  p.Skip();
  if (!p.AtEnd()) {
    // Quotes at most ten bytes of the remainder, so "1 2" complains about the 2.
    return std::unexpected(p.Errf(fmt::format("unexpected {} after the value", Quote(text.substr(p.Pos(), 10)))));
  }
  return v;
}

}  // namespace brume::mongosh
