#include "base/json_writer.h"

#include <charconv>
#include <cmath>

namespace brume {
namespace {

// At text[i]: the length of the valid UTF-8 sequence there (> 0), or minus the length of
// the longest prefix of one (the bytes one U+FFFD replaces, at least the first).
int Utf8Sequence(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  int n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (n == 0) return -1;
  for (int k = 1; k < n; ++k) {
    if (i + k >= text.size()) return -k;
    unsigned char b = byte(i + k);
    bool ok = (b & 0xC0) == 0x80;
    if (k == 1) {
      // The second byte rules out overlong forms, surrogates and code points past U+10FFFF.
      if ((c == 0xE0 && b < 0xA0) || (c == 0xED && b >= 0xA0) || (c == 0xF0 && b < 0x90) || (c == 0xF4 && b >= 0x90)) {
        ok = false;
      }
    }
    if (!ok) return -k;
  }
  return n;
}

}  // namespace

void JsonWriter::String(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.reserve(out_.size() + text.size() + 2);
  out_ += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Runs of plain characters are copied at once.
    size_t start = i;
    while (i < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    out_.append(text.data() + start, i - start);
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out_ += "\\\"";
        ++i;
        continue;
      case '\\':
        out_ += "\\\\";
        ++i;
        continue;
      case '\b':
        out_ += "\\b";
        ++i;
        continue;
      case '\f':
        out_ += "\\f";
        ++i;
        continue;
      case '\n':
        out_ += "\\n";
        ++i;
        continue;
      case '\r':
        out_ += "\\r";
        ++i;
        continue;
      case '\t':
        out_ += "\\t";
        ++i;
        continue;
      default: break;
    }
    if (c < 0x20) {
      out_ += "\\u00";
      out_ += kHex[c >> 4];
      out_ += kHex[c & 15];
      ++i;
      continue;
    }
    int n = Utf8Sequence(text, i);
    if (n < 0) {
      out_ += "\xEF\xBF\xBD";  // U+FFFD for what is not UTF-8
      i += static_cast<size_t>(-n);
    } else {
      out_.append(text.data() + i, static_cast<size_t>(n));
      i += static_cast<size_t>(n);
    }
  }
  out_ += '"';
}

void JsonWriter::Int(int64_t value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
}

void JsonWriter::Double(double value) {
  if (!std::isfinite(value)) {
    Null();  // as Json::dump writes them
    return;
  }
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
}

}  // namespace brume
