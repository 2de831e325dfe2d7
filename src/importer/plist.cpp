/*
 * Reads an XML property list into a tree of PlistValue and offers forgiving lookups on its
 * dictionaries. ParsePlistXML moves an XmlReader to the plist element and hands it to an
 * XmlDecoder, which pulls tokens from that same reader and recurses through containers within a
 * budget. Both share one read position, so each decoding step must consume its element's end tag
 * before it returns. Malformed XML fails with a line number, whereas the lookups turn a missing
 * key or unsuitable type into an empty string, zero or false.
 */
#include "importer/plist.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/unicode.h"
#include "importer/plist_budget.h"

namespace brume::importer {
namespace {

// A small pull reader of XML tokens: start and end elements (with matching checked) and
// character data; declarations, comments, doctypes and processing instructions are skipped.
class XmlReader {
 public:
  enum class Kind { kStart, kEnd, kText, kEof };
  struct Token {
    Kind kind = Kind::kEof;
    std::string value;  // the element name or the decoded text
  };

  explicit XmlReader(std::string_view text) : s_(text) {}

  // Declarations, comments and processing instructions are passed over in a loop: a list of
  // many of them in a row must not cost a stack frame each.
  Result<Token> Next() {
    for (;;) {
      // An element such as <true/> yields two tokens: its start was returned by the previous call,
      // and its end is made up here without reading any input.
      if (pending_end_) {
        pending_end_ = false;
        return Token{Kind::kEnd, PopName()};
      }
      // Running out of input is a clean end only when no element is still open.
      if (pos_ >= s_.size()) {
        if (!stack_.empty()) return Error("unexpected EOF");
        return Token{};
      }
      if (s_[pos_] != '<') {
        size_t end = s_.find('<', pos_);
        if (end == std::string_view::npos) end = s_.size();
        std::string_view raw = s_.substr(pos_, end - pos_);
        Advance(end);
        std::string text = BRUME_TRY(Unescape(raw));
        return Token{Kind::kText, std::move(text)};
      }
      if (Ahead("<!--")) {
        BRUME_CHECK(Skip("-->"));
        continue;
      }
      if (Ahead("<?")) {
        BRUME_CHECK(Skip("?>"));
        continue;
      }
      // Must come before the plain "<!" test, which would match this opening too. The content is
      // copied as it stands, without decoding entities; 9 is the length of the opening mark.
      if (Ahead("<![CDATA[")) {
        size_t end = s_.find("]]>", pos_);
        if (end == std::string_view::npos) return Error("unexpected EOF in CDATA section");
        std::string text(s_.substr(pos_ + 9, end - pos_ - 9));
        Advance(end + 3);
        return Token{Kind::kText, std::move(text)};
      }
      if (Ahead("<!")) {
        BRUME_CHECK(SkipDeclaration());
        continue;
      }
      if (Ahead("</")) {
        size_t end = s_.find('>', pos_);
        if (end == std::string_view::npos) return Error("unexpected EOF");
        std::string name(TrimSpace(s_.substr(pos_ + 2, end - pos_ - 2)));
        Advance(end + 1);
        if (stack_.empty()) return Error(fmt::format("unexpected end element </{}>", name));
        // End tags must close the innermost open element, so <a><b></a> fails here.
        if (stack_.back() != name) return Error(fmt::format("element <{}> closed by </{}>", stack_.back(), name));
        return Token{Kind::kEnd, PopName()};
      }
      return StartElement();
    }
  }

  // Skips to the end of the element just started.
  Result<void> SkipElement() {
    // The depth starts at 1 for the element whose start tag is already consumed, and the loop ends
    // with its end tag consumed as well. Counting instead of recursing keeps deep nesting off the
    // call stack.
    for (int depth = 1; depth > 0;) {
      Token t = BRUME_TRY(Next());
      if (t.kind == Kind::kEof) return Error("unexpected EOF");
      if (t.kind == Kind::kStart) ++depth;
      if (t.kind == Kind::kEnd) --depth;
    }
    return {};
  }

  // The character data up to the end of the element just started (nested elements skipped).
  Result<std::string> ElementText() {
    // Pieces are joined, since a comment, CDATA section or nested element splits the text into
    // several tokens: a<!-- x -->b gives "ab".
    std::string text;
    for (;;) {
      Token t = BRUME_TRY(Next());
      if (t.kind == Kind::kEof) return Error("unexpected EOF");
      if (t.kind == Kind::kText) text += t.value;
      if (t.kind == Kind::kStart) BRUME_CHECK(SkipElement());
      if (t.kind == Kind::kEnd) return text;
    }
  }

  // Inside this class the method's name hides the error type, which is why the return type spells
  // out brume::Error. The line reported is the one the reader has reached.
  std::unexpected<brume::Error> Error(std::string_view what) const {
    return Fail(fmt::format("XML syntax error on line {}: {}", line_, what));
  }

 private:
  bool Ahead(std::string_view prefix) const { return s_.substr(pos_).starts_with(prefix); }

  // Positions move forward through here so that the newlines passed over are counted for error
  // messages.
  void Advance(size_t to) {
    for (size_t i = pos_; i < to && i < s_.size(); ++i) line_ += s_[i] == '\n' ? 1 : 0;
    pos_ = to;
  }

  std::string PopName() {
    std::string name = std::move(stack_.back());
    stack_.pop_back();
    return name;
  }

  Result<void> Skip(std::string_view terminator) {
    size_t end = s_.find(terminator, pos_);
    if (end == std::string_view::npos) return Error("unexpected EOF");
    Advance(end + terminator.size());
    return {};
  }

  // <!DOCTYPE ...> with an optional internal subset in brackets.
  Result<void> SkipDeclaration() {
    // A '>' inside the bracketed subset belongs to an inner declaration, so only one outside the
    // brackets ends the whole.
    int brackets = 0;
    for (size_t i = pos_ + 2; i < s_.size(); ++i) {
      if (s_[i] == '[') ++brackets;
      if (s_[i] == ']') --brackets;
      if (s_[i] == '>' && brackets <= 0) {
        Advance(i + 1);
        return {};
      }
    }
    return Error("unexpected EOF");
  }

  Result<Token> StartElement() {
    size_t i = pos_ + 1;
    size_t name_end = i;
    // A slash also ends the name, so <true/> is read as "true".
    while (name_end < s_.size() && !std::isspace(static_cast<unsigned char>(s_[name_end])) && s_[name_end] != '>' &&
           s_[name_end] != '/') {
      ++name_end;
    }
    std::string name(s_.substr(i, name_end - i));
    if (name.empty()) return Error("expected element name after <");
    // Attributes are not used by property lists: skip them, minding quoted '>'.
    char quote = 0;
    // Inside quotes only the matching quote character counts, so neither '>' nor the other kind of
    // quote ends anything there.
    for (size_t j = name_end; j < s_.size(); ++j) {
      char c = s_[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        bool self_closing = s_[j - 1] == '/';
        Advance(j + 1);
        // Self-closing elements go on the stack as well, because the end token made up by the next
        // call pops a name.
        stack_.push_back(name);
        pending_end_ = self_closing;
        return Token{Kind::kStart, name};
      }
    }
    return Error("unexpected EOF");
  }

  Result<std::string> Unescape(std::string_view raw) const {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return Error("invalid character entity");
      std::string_view ent = raw.substr(i + 1, semi - i - 1);
      if (ent == "lt")
        out += '<';
      else if (ent == "gt")
        out += '>';
      else if (ent == "amp")
        out += '&';
      else if (ent == "quot")
        out += '"';
      else if (ent == "apos")
        out += '\'';
      else if (ent.starts_with('#')) {
        // For &#x41; the digits are "41" in base 16, giving 65, the letter A; &#65; reaches the
        // same code point in base 10.
        bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
        std::string_view digits = ent.substr(hex ? 2 : 1);
        uint32_t cp = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // All the digits must be consumed, so trailing characters, an empty number, overflow and
        // values beyond the last Unicode code point are refused.
        if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty() || cp > 0x10FFFF) {
          return Error(fmt::format("invalid character entity &{};", ent));
        }
        AppendUTF8(out, cp);
      } else {
        return Error(fmt::format("invalid character entity &{};", ent));
      }
      // Lands on the semicolon, and the loop's own increment then steps past it.
      i = semi;
    }
    return out;
  }

  // A view, so the caller's text must outlive the reader.
  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
  // Names of the open elements, innermost last.
  std::vector<std::string> stack_;
  bool pending_end_ = false;
};

// Decodes elements into values; containers recurse at most the budget's depth.
class XmlDecoder {
 public:
  XmlDecoder(XmlReader& r, const PlistLimits& limits) : r_(r), budget_(limits) {}

  // The value of the next start element; kNone when an end element or the end comes first.
  Result<PlistValue> NextValue(int depth, bool* ended = nullptr) {
    for (;;) {
      XmlReader::Token t = BRUME_TRY(r_.Next());
      if (t.kind == XmlReader::Kind::kStart) return Element(t.value, depth);
      if (t.kind == XmlReader::Kind::kEof) return r_.Error("unexpected EOF");
      if (t.kind == XmlReader::Kind::kEnd) {
        // Tells the caller that the end tag just consumed was its own container's, so it must not
        // go on to read another one.
        if (ended != nullptr) *ended = true;
        return PlistValue{};
      }
    }
  }

 private:
  Result<PlistValue> Element(const std::string& name, int depth) {
    using Kind = XmlReader::Kind;
    PlistValue v;
    if (name == "dict") {
      // Checked before any child is read, which is what bounds the recursion between Element and
      // NextValue.
      BRUME_CHECK(budget_.Enter(depth));
      BRUME_CHECK(budget_.Spend(0));
      v.type = PlistValue::Type::kDict;
      for (;;) {
        XmlReader::Token t = BRUME_TRY(r_.Next());
        if (t.kind == Kind::kEof) return r_.Error("unexpected EOF");
        if (t.kind == Kind::kEnd) return v;
        if (t.kind != Kind::kStart) continue;
        if (t.value != "key") {
          BRUME_CHECK(r_.SkipElement());  // a value without a key
          continue;
        }
        std::string key = BRUME_TRY(r_.ElementText());
        BRUME_CHECK(budget_.Spend(key.size()));
        bool ended = false;
        PlistValue value = BRUME_TRY(NextValue(depth + 1, &ended));
        // A repeated key overwrites the earlier value. For <key>a</key></dict> the value is an
        // empty kNone one, and the flag makes this call return instead of reading on into the
        // parent's tokens.
        v.dict[key] = std::move(value);
        if (ended) return v;  // the dictionary closed right after a key
      }
    }
    if (name == "array") {
      BRUME_CHECK(budget_.Enter(depth));
      BRUME_CHECK(budget_.Spend(0));
      v.type = PlistValue::Type::kArray;
      for (;;) {
        XmlReader::Token t = BRUME_TRY(r_.Next());
        if (t.kind == Kind::kEof) return r_.Error("unexpected EOF");
        if (t.kind == Kind::kEnd) return v;
        if (t.kind != Kind::kStart) continue;
        // The start tag is already consumed, so Element is called directly rather than NextValue,
        // which would look for another one.
        PlistValue item = BRUME_TRY(Element(t.value, depth + 1));
        // Elements of an unknown kind decode to kNone and are left out, so later items move up.
        if (item.type != PlistValue::Type::kNone) v.array.push_back(std::move(item));
      }
    }
    // Data and dates stay as the text in the file; no Base64 or date decoding takes place.
    if (name == "string" || name == "data" || name == "date") {
      v.type = PlistValue::Type::kText;
      v.text = BRUME_TRY(r_.ElementText());
      BRUME_CHECK(budget_.Spend(v.text.size()));
      return v;
    }
    if (name == "integer") {
      std::string text(TrimUnicodeSpace(BRUME_TRY(r_.ElementText())));
      BRUME_CHECK(budget_.Spend(0));
      v.type = PlistValue::Type::kInteger;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v.integer);
      // Parsing "12abc" has already stored 12 by the time the leftover is seen, so the value is
      // set back to 0 instead of keeping half a number.
      if (ec != std::errc() || p != text.data() + text.size()) v.integer = 0;
      return v;
    }
    if (name == "real") {
      std::string text(TrimUnicodeSpace(BRUME_TRY(r_.ElementText())));
      BRUME_CHECK(budget_.Spend(0));
      v.type = PlistValue::Type::kReal;
      char* end = nullptr;
      v.real = std::strtod(text.c_str(), &end);
      if (end != text.c_str() + text.size()) v.real = 0;
      return v;
    }
    // No return here: the skip below still has to consume the element's end tag. Unknown elements
    // take the same way out and remain kNone.
    if (name == "true" || name == "false") {
      BRUME_CHECK(budget_.Spend(0));
      v.type = PlistValue::Type::kBool;
      v.boolean = name == "true";
    }
    BRUME_CHECK(r_.SkipElement());
    return v;
  }

  XmlReader& r_;
  PlistBudget budget_;
};

// Returns null for anything but a dictionary, so the lookups below also work on an empty or
// unexpected value. The pointer leads into the dictionary itself and lasts only as long as that
// entry.
const PlistValue* Find(const PlistValue& dict, std::string_view key) {
  if (dict.type != PlistValue::Type::kDict) return nullptr;
  auto it = dict.dict.find(std::string(key));
  return it == dict.dict.end() ? nullptr : &it->second;
}

}  // namespace

Result<PlistValue> ParsePlistXML(std::string_view xml, const PlistLimits& limits) {
  XmlReader r(xml);
  for (;;) {
    XmlReader::Token t = BRUME_TRY(r.Next());
    if (t.kind == XmlReader::Kind::kEof) return r.Error("unexpected EOF");
    // Whatever comes before the plist element is passed over, and input without one ends in an
    // error.
    if (t.kind == XmlReader::Kind::kStart && t.value == "plist") break;
  }
  XmlDecoder decoder(r, limits);
  // Only the first value is decoded; what follows it is not read. An empty plist element gives a
  // kNone value and no error.
  return decoder.NextValue(1);
}

std::string PlistRawStr(const PlistValue& dict, std::string_view key) {
  const PlistValue* v = Find(dict, key);
  if (v == nullptr) return "";
  switch (v->type) {
    case PlistValue::Type::kText: return v->text;
    case PlistValue::Type::kInteger: return std::to_string(v->integer);
    case PlistValue::Type::kBool: return v->boolean ? "true" : "false";
    // Reals and containers have no text form here and read as if the key were missing.
    default: return "";
  }
}

std::string PlistStr(const PlistValue& dict, std::string_view key) {
  return std::string(TrimUnicodeSpace(PlistRawStr(dict, key)));
}

int64_t PlistInt(const PlistValue& dict, std::string_view key) {
  const PlistValue* v = Find(dict, key);
  if (v == nullptr) return 0;
  switch (v->type) {
    case PlistValue::Type::kInteger: return v->integer;
    // Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3. Infinity and NaN have no integer
    // value and give 0.
    case PlistValue::Type::kReal: return std::isfinite(v->real) ? static_cast<int64_t>(std::trunc(v->real)) : 0;
    case PlistValue::Type::kText: {
      std::string_view t = TrimUnicodeSpace(v->text);
      int64_t n = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // The whole text must be a number: " 3306 " gives 3306, but "3306x" gives 0. A caller cannot
      // tell that apart from a stored zero or a missing key.
      return ec == std::errc() && p == t.data() + t.size() ? n : 0;
    }
    default: return 0;
  }
}

bool PlistBool(const PlistValue& dict, std::string_view key) {
  const PlistValue* v = Find(dict, key);
  if (v == nullptr) return false;
  switch (v->type) {
    case PlistValue::Type::kBool: return v->boolean;
    case PlistValue::Type::kInteger: return v->integer != 0;
    case PlistValue::Type::kText: {
      std::string t = AsciiLower(TrimUnicodeSpace(v->text));
      // Text is compared without regard to ASCII case, so "YES" counts as true; any word outside
      // these three is false.
      return t == "1" || t == "true" || t == "yes";
    }
    default: return false;
  }
}

}  // namespace brume::importer
