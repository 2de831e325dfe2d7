// Cell text of values scanned by the drivers of the generic client.
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "db/generic.h"

namespace brume::db {
namespace {

// Each byte goes through unsigned char because toupper is undefined for negative values other than
// EOF.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Empty input still gives "0x", which tells it apart from a null value, whose cell is nullopt.
std::string BytesToText(std::string_view bytes) {
  static const char* k_hex = "0123456789abcdef";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  // Reading bytes as unsigned keeps both indexes within 0 to 15: 0xAF gives 10 and 15, so "af".
  for (unsigned char c : bytes) {
    out.push_back(k_hex[c >> 4]);
    out.push_back(k_hex[c & 15]);
  }
  return out;
}

Cell FormatValue(const Value& value, std::string_view type) {
  struct Visitor {
    std::string_view type;
    Cell operator()(std::monostate) const { return std::nullopt; }
    Cell operator()(int64_t v) const { return std::to_string(v); }
    Cell operator()(bool v) const { return std::string(v ? "true" : "false"); }
    Cell operator()(double v) const { return FormatFloat(v); }
    Cell operator()(const Bytes& v) const { return BytesToText(v.data); }
    Cell operator()(const std::string& v) const { return v; }
    Cell operator()(const DateTime& t) const {
      // The column type, in any letter case, decides here: a DATE drops the time even when the
      // value carries one.
      if (Upper(type) == "DATE") return fmt::format("{:04d}-{:02d}-{:02d}", t.year, t.month, t.day);
      std::string out =
          fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute, t.second);
      // Padding to six digits keeps the place value before trailing zeros go: 120000 becomes ".12"
      // and 50 becomes ".00005". Zero micros add no dot.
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
