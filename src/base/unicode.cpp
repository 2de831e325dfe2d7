/*
 * Walks UTF-8 text one code point at a time, to fold letter case, compare, validate, trim or split
 * it. The walks share NextCodePoint, which moves the caller's index forward by at least one byte
 * even on malformed input, so the loops end and no byte is skipped unseen. Folding looks each code
 * point up in a constant table and writes the result back with AppendUTF8. Trimming and splitting
 * use the index from before a decode as the boundary, so they cut between code points.
 */
#include "base/unicode.h"

#include <algorithm>
#include <array>
#include <utility>

namespace brume {
namespace {

struct FoldPair {
  char32_t from;
  char32_t to;
};

// SimpleFold searches this table by halves, so the entries must be in ascending order of from.
constexpr FoldPair kFoldTable[] = {
#include "base/casefold_table.inc"
};

// Decodes one code point at text[*i] and advances *i; malformed input gives U+FFFD and
// consumes one byte.
char32_t NextCodePoint(std::string_view text, size_t* i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(*i);
  if (b0 < 0x80) {
    ++*i;
    return b0;
  }
  int length = 0;
  char32_t c = 0;
  // The smallest value that needs this length. It exposes overlong forms: C0 80 decodes to 0,
  // which is below 0x80, and is refused.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++*i;
    return 0xFFFD;
  }
  // The sequence runs past the end of the text. Just its first byte is consumed, so the bytes
  // after it are decoded on their own.
  if (*i + length > text.size()) {
    ++*i;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char b = byte(*i + k);
    if ((b & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and then 0x20AC,
    // the euro sign.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*i;
    return 0xFFFD;
  }
  *i += length;
  return c;
}

}  // namespace

void AppendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The lead byte carries the bits above the low six: 0xE9 gives C3 (0xC0 with 3) and A9 (0x80
    // with 0x29).
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

char32_t SimpleFold(char32_t c) {
  const auto* end = std::end(kFoldTable);
  const auto* it = std::lower_bound(std::begin(kFoldTable), end, c,
                                    [](const FoldPair& p, char32_t value) { return p.from < value; });
  // lower_bound stops at the first entry not below c, which may belong to a later code point, so
  // the match is checked before its folding is used.
  return it != end && it->from == c ? it->to : c;
}

std::string FoldCase(std::string_view text) {
  std::string out;
  // A starting size, not a bound: one malformed byte becomes the three bytes of U+FFFD.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUTF8(out, SimpleFold(NextCodePoint(text, &i)));
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Each text has its own index because code points that fold alike can differ in length: the
  // Kelvin sign takes three bytes, the k it folds to takes one.
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (SimpleFold(NextCodePoint(a, &i)) != SimpleFold(NextCodePoint(b, &j))) return false;
  }
  // If one text ends first, the other has code points left and the two differ.
  return i == a.size() && j == b.size();
}

bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    // A malformed sequence decodes to U+FFFD consuming one byte; a real U+FFFD takes three.
    if (NextCodePoint(text, &i) == 0xFFFD && i - at == 1) return false;
  }
  return true;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// The result points into the caller's buffer and is valid as long as that is. For " a b " start
// becomes 1 and end 4, giving "a b"; the inner space stays because end moves on again at b.
std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t start = 0;
  size_t end = 0;  // one past the last non-space code point
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (!IsUnicodeSpace(NextCodePoint(text, &i))) {
      if (!seen) start = at;
      seen = true;
      end = i;
    }
  }
  return seen ? text.substr(start, end - start) : std::string_view();
}

std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t field_start = 0;
  bool in_field = false;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const bool space = IsUnicodeSpace(NextCodePoint(text, &i));
    if (space && in_field) {
      fields.emplace_back(text.substr(field_start, at - field_start));
      in_field = false;
    } else if (!space && !in_field) {
      field_start = at;
      in_field = true;
    }
  }
  // No space follows the last field, so it is closed here: in "a  bc" the loop stores "a" and
  // leaves field_start at 3 for "bc".
  if (in_field) fields.emplace_back(text.substr(field_start));
  return fields;
}

}  // namespace brume
