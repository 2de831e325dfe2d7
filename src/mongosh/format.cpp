/*
 * Writes a Value as shell text or as JSON, and reads the canonical JSON form back. Format walks
 * the value recursively, appending to one string, and picks for each kind a spelling that the
 * literal parser maps to the same kind; kinds without one go through libbson's relaxed JSON.
 * Canonical wraps the value in a document under the key "v", lets libbson print it and compacts
 * the result, and FromCanonical undoes that wrapping. The functions keep no state between calls.
 */
#include "mongosh/format.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/strings.h"

namespace brume::mongosh {
namespace {

// Goes before each element and, when indented, before the closing bracket. The compact form gets a
// single blank instead, which yields { a: 1, b: 2 }.
void Indent(std::string& out, bool indented, int level) {
  if (indented) {
    out.push_back('\n');
    out.append(static_cast<size_t>(level) * 2, ' ');
  } else {
    out.push_back(' ');
  }
}

std::string DateText(int64_t ms) {
  // Rounds down, so that millis stays between 0 and 999 before 1970 too: -1 gives secs -1 and
  // millis 999, printed as 1969-12-31T23:59:59.999Z.
  int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  int64_t millis = ms - secs * 1000;
  time_t t = static_cast<time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

// libbson writes JSON with blanks between tokens; identities are compared byte for byte,
// so they are dropped outside strings.

std::string RelaxedText(const Value& value) {
  bson_t holder = BSON_INITIALIZER;
  // libbson prints whole documents, so a bare value needs a one-field holder. The holder is
  // destroyed on the failing path as well as after printing.
  if (!Append(&holder, "v", value)) {
    bson_destroy(&holder);
    return "null";
  }
  size_t len = 0;
  char* json = bson_as_relaxed_extended_json(&holder, &len);
  bson_destroy(&holder);
  if (!json) return "null";
  std::string text(json, len);
  bson_free(json);
  // {"v": … } without its wrapper
  size_t colon = text.find(':');
  // The first colon follows the key "v" and the last brace closes the wrapper, so colons and
  // braces within the value don't disturb the cut.
  size_t close = text.rfind('}');
  if (colon == std::string::npos || close == std::string::npos || close <= colon) return text;
  return std::string(TrimSpace(std::string_view(text).substr(colon + 1, close - colon - 1)));
}

// Decodes one UTF-8 sequence at s[k]; U+FFFD and a length of 1 for a malformed byte.
char32_t DecodeUtf8(std::string_view s, size_t k, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[k]);
  len = 1;
  if (c < 0x80) return c;
  // Number of continuation bytes the lead byte announces. Zero marks a byte that can't lead: a
  // stray continuation byte, 0xC0 and 0xC1, or anything above 0xF4.
  int need = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
  if (need == 0 || k + static_cast<size_t>(need) >= s.size()) return 0xFFFD;
  // Keeps the payload bits of the lead byte: with need 2 the mask is 0x7F >> 3 = 0x0F, so 0xE2
  // contributes 2.
  char32_t cp = c & (0x7F >> (need + 1));
  for (int n = 1; n <= need; ++n) {
    unsigned char b = static_cast<unsigned char>(s[k + n]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (b & 0x3F);
  }
  static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, values beyond Unicode and surrogates. E0 80 80 decodes to 0, below the
  // 0x800 that three bytes must reach.
  if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  // Set on success alone; after a failure len is still 1, so the caller resumes at the very next
  // byte.
  len = static_cast<size_t>(need) + 1;
  return cp;
}

}  // namespace

// Narrower than the parser, which also reads Latin-1 letters and all-digit names unquoted; such
// names are quoted here, as is the empty one.
bool PlainKey(std::string_view name) {
  if (name.empty()) return false;
  auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  if (!start(name[0])) return false;
  for (char c : name) {
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Control characters must be escaped because the parser ends a string with an error at a raw
// newline. Well-formed sequences are copied byte for byte.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (size_t k = 0; k < text.size();) {
    size_t len = 1;
    char32_t cp = DecodeUtf8(text, k, len);
    switch (cp) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (cp < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else if (cp == 0xFFFD && len == 1) {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(text.substr(k, len));
        }
    }
    k += len;
  }
  out += "'";
  return out;
}

std::string ShellFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::string text = FormatFloat(value);
  // Without the fraction a double 5 would be read back as an Int32. Text with an exponent already
  // reads as a double.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// depth is the level of the value itself: its elements are indented at depth + 1 and its closing
// bracket at depth. Empty documents and arrays stay on one line in either mode.
void Format(std::string& out, const Value& v, bool indented, int depth) {
  switch (v.kind) {
    case Kind::kNull:
    case Kind::kUndefined: out += "null"; return;
    case Kind::kString: out += ShellQuote(v.text); return;
    case Kind::kBool: out += v.boolean ? "true" : "false"; return;
    case Kind::kInt32: out += std::to_string(v.integer); return;
    // The wrapper preserves the kind: a bare 5 would be read back as an Int32.
    case Kind::kInt64: out += fmt::format("NumberLong('{}')", v.integer); return;
    case Kind::kDouble: out += ShellFloat(v.number); return;
    case Kind::kDecimal128: {
      char buf[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&v.decimal, buf);
      out += fmt::format("NumberDecimal('{}')", buf);
      return;
    }
    case Kind::kObjectId: out += fmt::format("ObjectId('{}')", HexEncode(v.text)); return;
    case Kind::kDateTime: out += fmt::format("ISODate('{}')", DateText(v.integer)); return;
    case Kind::kTimestamp: out += fmt::format("Timestamp({{ t: {}, i: {} }})", v.t, v.i); return;
    // The pattern is written raw, matching the parser, which keeps backslashes in the pattern as
    // they stand.
    case Kind::kRegex: out += fmt::format("/{}/{}", v.text, v.options); return;
    case Kind::kBinary:
      // UUID(…) reads back 16 bytes and nothing else, so subtype 4 data of another length falls to
      // BinData. The 32 hex digits are split 8-4-4-4-12.
      if (v.subtype == 4 && v.text.size() == 16) {
        std::string h = HexEncode(v.text);
        out += fmt::format("UUID('{}-{}-{}-{}-{}')", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4),
                           h.substr(20));
      } else {
        out += fmt::format("BinData({}, '{}')", v.subtype, Base64Encode(v.text));
      }
      return;
    case Kind::kMinKey: out += "MinKey()"; return;
    case Kind::kMaxKey: out += "MaxKey()"; return;
    case Kind::kDocument:
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      out += "{";
      for (size_t k = 0; k < v.members.size(); ++k) {
        if (k) out += ",";
        Indent(out, indented, depth + 1);
        const auto& m = v.members[k];
        out += PlainKey(m.name) ? m.name : ShellQuote(m.name);
        out += ": ";
        Format(out, m.value, indented, depth + 1);
      }
      if (indented) {
        Indent(out, true, depth);
        out += "}";
      } else {
        out += " }";
      }
      return;
    case Kind::kArray:
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += "[";
      for (size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ",";
        Indent(out, indented, depth + 1);
        Format(out, v.items[k], indented, depth + 1);
      }
      if (indented) {
        Indent(out, true, depth);
        out += "]";
      } else {
        out += " ]";
      }
      return;
    case Kind::kOther: out += RelaxedText(v); return;
  }
}

std::string Format(const Value& value, bool indented) {
  std::string out;
  Format(out, value, indented, 0);
  return out;
}

namespace {

// Deliberately loose: it finds the end of a number token, and AppendNumber checks whether the
// token parses.
bool NumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A number with a fraction or an exponent, which only a double has in libbson's JSON, as
// the shortest text that reads back the same value; any other number as it is.
void AppendNumber(std::string& out, std::string_view token) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // Integers are copied untouched because a double can't hold them all: 9007199254740993 would
  // turn into 9007199254740992. A token that doesn't parse completely, or is out of range, is
  // copied too.
  if (token.find_first_of(".eE") == std::string_view::npos || ec != std::errc() || ptr != token.data() + token.size()) {
    out += token;
  } else {
    out += ShellFloat(value);
  }
}

}  // namespace

std::string CompactJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (size_t k = 0; k < json.size(); ++k) {
    char c = json[k];
    if (in_string) {
      out.push_back(c);
      // An escape is copied as a pair, so the quote in \" doesn't end the string.
      if (c == '\\' && k + 1 < json.size()) {
        out.push_back(json[++k]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = k;
      while (end < json.size() && NumberChar(json[end])) ++end;
      AppendNumber(out, json.substr(k, end - k));
      // Steps back to the token's last character, since the loop increments k itself. The token
      // holds at least c, so k never moves backwards.
      k = end - 1;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

std::string Canonical(const Value& value) {
  bson_t holder = BSON_INITIALIZER;
  if (!Append(&holder, "v", value)) {
    bson_destroy(&holder);
    return "";
  }
  size_t len = 0;
  char* json = bson_as_canonical_extended_json(&holder, &len);
  bson_destroy(&holder);
  if (!json) return "";
  // CompactJSON builds its own string, so the libbson buffer can be freed right after. Numbers
  // that Extended JSON puts in quotes, as in {"$numberInt":"5"}, pass unchanged.
  std::string text = CompactJSON(std::string_view(json, len));
  bson_free(json);
  return text;
}

Result<Value> FromCanonical(std::string_view text) {
  bson_t doc;
  bson_error_t error;
  // When parsing fails there is no document to destroy, so only the path after this check calls
  // bson_destroy.
  if (!bson_init_from_json(&doc, text.data(), static_cast<ssize_t>(text.size()), &error)) {
    return Fail(std::string(error.message));
  }
  Value v = FromBson(&doc);
  bson_destroy(&doc);
  // Insists on the wrapper that Canonical writes: exactly one member, named "v". Other valid JSON
  // documents are refused.
  if (v.members.size() != 1 || v.members[0].name != "v") return Fail("not a canonical value");
  return std::move(v.members[0].value);
}

}  // namespace brume::mongosh
