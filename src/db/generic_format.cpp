// Cell text of values scanned by the drivers of the generic client.
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "db/generic.h"

namespace brume::db {
namespace {

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      i++;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // truncated sequence
    for (size_t k = 1; k <= n; k++) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are invalid.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Shortest text that reads back to the same value; exponent form outside 1e-4 .. 1e6.
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  auto e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  if (exp < -4 || exp >= 6) return s;  // to_chars writes at least two exponent digits
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string bytesToText(std::string_view bytes) {
  if (ValidUTF8(bytes)) return std::string(bytes);
  static const char* kHex = "0123456789abcdef";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

Cell formatValue(const Value& value, std::string_view type) {
  struct Visitor {
    std::string_view type;
    Cell operator()(std::monostate) const { return std::nullopt; }
    Cell operator()(int64_t v) const { return std::to_string(v); }
    Cell operator()(bool v) const { return std::string(v ? "true" : "false"); }
    Cell operator()(double v) const { return FormatFloat(v); }
    Cell operator()(const Bytes& v) const { return bytesToText(v.data); }
    Cell operator()(const std::string& v) const { return v; }
    Cell operator()(const DateTime& t) const {
      if (Upper(type) == "DATE") return fmt::format("{:04d}-{:02d}-{:02d}", t.year, t.month, t.day);
      std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour,
                                    t.minute, t.second);
      if (t.micros > 0) {
        std::string frac = fmt::format("{:06d}", t.micros);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += "." + frac;
      }
      return out;
    }
  };
  return std::visit(Visitor{type}, value);
}

}  // namespace brume::db
