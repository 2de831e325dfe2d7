#include "base/json_writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/memory.h"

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

// The letter after the backslash of a two-character escape, or 0.
constexpr std::array<char, 128> kShortEscape = [] {
  std::array<char, 128> letter{};
  letter['"'] = '"';
  letter['\\'] = '\\';
  letter['\b'] = 'b';
  letter['\f'] = 'f';
  letter['\n'] = 'n';
  letter['\r'] = 'r';
  letter['\t'] = 't';
  return letter;
}();

// Bytes an ASCII character adds when written: a two-character escape one, \u00XX five.
constexpr std::array<uint8_t, 128> kExtraBytes = [] {
  std::array<uint8_t, 128> extra{};
  for (int c = 0; c < 128; ++c) extra[c] = kShortEscape[c] != 0 ? 1 : c < 0x20 ? 5 : 0;
  return extra;
}();

// Eight bytes at a time: the high bit of each byte that may need escaping is set. A byte is
// never missed; a false mark only follows a true one, so the lowest mark is exact.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
constexpr uint64_t Below(uint64_t w, unsigned char c) { return (w - kOnes * c) & ~w & kHighs; }
constexpr uint64_t Equal(uint64_t w, unsigned char c) { return Below(w ^ (kOnes * c), 1); }
constexpr uint64_t QuoteBytes(uint64_t w) { return Equal(w, '"') | Equal(w, '\\'); }
constexpr uint64_t ControlOrWideBytes(uint64_t w) { return Below(w, 0x20) | (w & kHighs); }

uint64_t Load(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// How many bytes are marked (a multiply, not a popcount: baseline x86-64 has none).
constexpr size_t Marked(uint64_t marks) { return static_cast<size_t>(((marks >> 7) * kOnes) >> 56); }

// Where the first marked byte is within the eight loaded.
size_t FirstMarked(uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(marks)) / 8;
  }
}

// A bound on the written size of text, quotes included. Past ASCII it is exact: valid UTF-8
// is copied as it is, and a bound of three bytes each would hold a large text's room for nothing.
size_t WrittenBound(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t bound = n + 2;
  uint64_t wide = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = Load(in + i);
    bound += Marked(QuoteBytes(w)) + 5 * Marked(Below(w, 0x20));
    wide |= w & kHighs;
  }
  for (; i < n; ++i) {
    if (in[i] >= 0x80) {
      wide = 1;
    } else {
      bound += kExtraBytes[in[i]];
    }
  }
  if (wide == 0) return bound;
  for (i = 0; i < n;) {
    if (i + 8 <= n && (Load(in + i) & kHighs) == 0) {
      i += 8;
    } else if (in[i] < 0x80) {
      ++i;
    } else if (int len = Utf8Sequence(text, i); len > 0) {
      i += static_cast<size_t>(len);
    } else {
      bound += 3 - static_cast<size_t>(-len);  // the bytes U+FFFD stands for
      i += static_cast<size_t>(-len);
    }
  }
  return bound;
}

}  // namespace

void JsonWriter::Grow() { ReserveLarge(out_, 2 * out_.capacity()); }

// One pass bounds the written size, a second writes through a pointer into room made once,
// plain bytes eight at a time: a large reply (a console's text, a long cell) is escaped at
// near copying speed, with no append per escape.
void JsonWriter::String(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const size_t at = out_.size();
  const size_t bound = at + WrittenBound(text);
  // What follows a large string (the rest of its answer) fits without moving it all again.
  if (n >= kLargeString) ReserveLarge(out_, bound + kOpenRoom);
  out_.resize_and_overwrite(bound, [&](char* buffer, size_t) {
    char* o = buffer + at;
    *o++ = '"';
    size_t i = 0;
    while (i < n) {
      // Every byte writes at least one, so eight stored ahead stay inside the bound.
      for (; i + 8 <= n; i += 8, o += 8) {
        uint64_t w = Load(in + i);
        std::memcpy(o, &w, sizeof w);
        uint64_t marks = QuoteBytes(w) | ControlOrWideBytes(w);
        if (marks != 0) {
          size_t plain = FirstMarked(marks);
          i += plain;
          o += plain;
          break;
        }
      }
      if (i == n) break;
      unsigned char c = in[i];
      if (c >= 0x80) {
        int len = Utf8Sequence(text, i);
        if (len < 0) {
          // U+FFFD for what is not UTF-8
          o[0] = '\xEF';
          o[1] = '\xBF';
          o[2] = '\xBD';
          o += 3;
          i += static_cast<size_t>(-len);
        } else {
          std::memcpy(o, in + i, static_cast<size_t>(len));
          o += len;
          i += static_cast<size_t>(len);
        }
        continue;
      }
      if (kExtraBytes[c] == 0) {
        *o++ = static_cast<char>(c);
        ++i;
        continue;
      }
      o[0] = '\\';
      if (char e = kShortEscape[c]; e != 0) {
        o[1] = e;
        o += 2;
      } else {
        o[1] = 'u';
        o[2] = '0';
        o[3] = '0';
        o[4] = kHex[c >> 4];
        o[5] = kHex[c & 15];
        o += 6;
      }
      ++i;
    }
    *o++ = '"';
    return static_cast<size_t>(o - buffer);
  });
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
