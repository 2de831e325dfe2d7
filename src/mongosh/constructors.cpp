// Named constants and constructor calls: ObjectId(…), ISODate(…), NumberLong(…) and the rest.
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/strings.h"
#include "mongosh/literal.h"

namespace brume::mongosh {
namespace {

// The text of an argument: a string itself, an integer in digits, a double in plain
// decimal form; nothing for any other kind or a missing argument.
std::optional<std::string> ArgText(const std::vector<Value>& args, size_t n) {
  // A missing argument and one of an unsupported kind both give nullopt, so Construct can't tell
  // them apart by this result.
  if (n >= args.size()) return std::nullopt;
  const Value& v = args[n];
  switch (v.kind) {
    case Kind::kString: return v.text;
    case Kind::kInt32:
    case Kind::kInt64: return std::to_string(v.integer);
    case Kind::kDouble: {
      if (std::isnan(v.number)) return "NaN";
      if (std::isinf(v.number)) return v.number > 0 ? "+Inf" : "-Inf";
      // Fixed notation never uses an exponent, so the longest texts come from the extremes: about
      // 309 digits for the largest double, and some 340 characters for the smallest ones with
      // their leading zeros. 400 bytes hold both, which is why r.ec goes unchecked.
      char buf[400];
      auto r = std::to_chars(buf, buf + sizeof buf, v.number, std::chars_format::fixed);
      return std::string(buf, r.ptr);
    }
    default: return std::nullopt;
  }
}

template <class Int>
std::optional<Int> ParseInt(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so one leading plus is removed first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  Int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be consumed and fit the type. For int32_t, "12x" fails on the leftover and
  // "3000000000" on the range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Reads exactly count decimal digits at pos. The bounds check comes first, so callers may ask
// beyond the end of the text; on failure out may hold a partial number.
bool Digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t k = pos; k < pos + count; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    out = out * 10 + (s[k] - '0');
  }
  return true;
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, which puts the leap day last, and grouped into eras of 400 years or 146097 days.
// 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 - 719468
// = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: -1 belongs to era
  // -1, with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Accepts a date alone, a date with hh:mm, with hh:mm:ss, or with seconds, an optional fraction
// and a mandatory zone. Forms without a zone are taken as UTC. Fields stand at fixed offsets, and
// each length check precedes the direct indexing that relies on it.
std::optional<int64_t> ParseDateMillis(std::string_view s) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!Digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, month) || s[7] != '-' ||
      !Digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  // Must follow the month check, because month indexes kDays. 2023-02-29 fails here, while
  // 2024-02-29 passes.
  if (day > kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0)) return std::nullopt;
  int64_t millis = 0, offset = 0;
  size_t p = 10;
  if (p < s.size()) {
    if (s[p] != 'T' || !Digits(s, 11, 2, hour) || s.size() < 16 || s[13] != ':' || !Digits(s, 14, 2, minute)) {
      return std::nullopt;
    }
    p = 16;
    if (p < s.size()) {
      if (s[p] != ':' || !Digits(s, 17, 2, second)) return std::nullopt;
      p = 19;
      if (p < s.size()) {
        // Only the zoned form carries fractions and a zone.
        if (s[p] == '.') {
          size_t q = p + 1;
          // The first digit counts hundreds of milliseconds, the next tens, then units; after that
          // scale is 0, so further digits are dropped without rounding. ".5" gives 500 and ".1239"
          // gives 123.
          int64_t scale = 100;
          while (q < s.size() && s[q] >= '0' && s[q] <= '9') {
            millis += (s[q] - '0') * scale;
            scale /= 10;
            ++q;
          }
          if (q == p + 1) return std::nullopt;
          p = q;
        }
        // A fraction must be followed by a zone, so "10:00:00.5" at the end of the text is
        // refused.
        if (p >= s.size()) return std::nullopt;
        if (s[p] == 'Z') {
          if (p + 1 != s.size()) return std::nullopt;
        } else if (s[p] == '+' || s[p] == '-') {
          int oh, om;
          if (s.size() != p + 6 || !Digits(s, p + 1, 2, oh) || s[p + 3] != ':' || !Digits(s, p + 4, 2, om) || oh > 23 ||
              om > 59) {
            return std::nullopt;
          }
          // Seconds east of UTC, subtracted below: 12:00:00+02:00 has offset 7200 and means 10:00
          // UTC.
          offset = int64_t{oh * 60 + om} * 60 * (s[p] == '-' ? -1 : 1);
        } else {
          return std::nullopt;
        }
      }
    }
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  int64_t secs =
      DaysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second - offset;
  // The fraction is added even before 1970: 1969-12-31T23:59:59.500Z has secs -1 and gives -1000 +
  // 500 = -500.
  return secs * 1000 + millis;
}

namespace {

// Takes integers from 0 to 4294967295; doubles are refused even when integral.
std::optional<uint32_t> ToUint32(const Value& v) {
  if ((v.kind == Kind::kInt32 || v.kind == Kind::kInt64) && v.integer >= 0 && v.integer <= 0xFFFFFFFFLL) {
    return static_cast<uint32_t>(v.integer);
  }
  return std::nullopt;
}

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The value of a constructor call, or nullopt when its arguments are not accepted.
std::optional<Value> Construct(const std::string& name, const std::vector<Value>& args) {
  // Computed once for the constructors that read their first argument as text. NumberLong(5.0)
  // works through it, since the double becomes "5", while NumberLong(1.5) fails in ParseInt.
  auto text = ArgText(args, 0);
  Value v;
  if (name == "ObjectId") {
    if (!text) {
      // With no text a fresh id is generated; the null context selects libbson's default one.
      bson_oid_t oid;
      bson_oid_init(&oid, nullptr);
      return Value::ObjectId(std::string_view(reinterpret_cast<const char*>(oid.bytes), 12));
    }
    // Exactly 24 hex digits make the 12 bytes of an id.
    if (text->size() != 24) return std::nullopt;
    auto bytes = HexDecode(*text);
    if (!bytes) return std::nullopt;
    return Value::ObjectId(*bytes);
  }
  if (name == "ISODate" || name == "Date") {
    // An integer is already in milliseconds. It must be caught before the text path, where its
    // digits would be parsed as a calendar date and refused.
    if (!args.empty() && (args[0].kind == Kind::kInt32 || args[0].kind == Kind::kInt64)) {
      return Value::DateTime(args[0].integer);
    }
    if (!text) return Value::DateTime(NowMillis());
    auto ms = ParseDateMillis(*text);
    if (!ms) return std::nullopt;
    return Value::DateTime(*ms);
  }
  if (name == "NumberInt") {
    auto n = text ? ParseInt<int32_t>(*text) : std::nullopt;
    if (!n) return std::nullopt;
    return Value::Int32(*n);
  }
  if (name == "NumberLong") {
    auto n = text ? ParseInt<int64_t>(*text) : std::nullopt;
    if (!n) return std::nullopt;
    return Value::Int64(*n);
  }
  if (name == "NumberDecimal" || name == "Decimal128") {
    v.kind = Kind::kDecimal128;
    if (!text || !bson_decimal128_from_string(text->c_str(), &v.decimal)) return std::nullopt;
    return v;
  }
  if (name == "UUID") {
    if (!text) return std::nullopt;
    std::string hex;
    // Hyphens are dropped wherever they stand; what counts is that 16 bytes remain.
    for (char c : *text) {
      if (c != '-') hex.push_back(c);
    }
    auto bytes = HexDecode(hex);
    if (!bytes || bytes->size() != 16) return std::nullopt;
    v.kind = Kind::kBinary;
    v.subtype = 4;
    v.text = *bytes;
    return v;
  }
  if (name == "BinData") {
    if (args.size() != 2 || args[0].kind != Kind::kInt32) return std::nullopt;
    auto data_text = ArgText(args, 1);
    if (!data_text) return std::nullopt;
    auto data = Base64Decode(*data_text);
    if (!data) return std::nullopt;
    v.kind = Kind::kBinary;
    v.subtype = static_cast<uint8_t>(args[0].integer & 0xFF);
    v.text = *data;
    return v;
  }
  if (name == "Timestamp") {
    std::optional<uint32_t> t, i;
    if (args.size() == 2) {
      t = ToUint32(args[0]);
      i = ToUint32(args[1]);
    } else if (args.size() == 1 && args[0].kind == Kind::kDocument && args[0].members.size() == 2) {
      t = ToUint32(args[0].members[0].value);
      i = ToUint32(args[0].members[1].value);
    }
    if (!t || !i) return std::nullopt;
    v.kind = Kind::kTimestamp;
    v.t = *t;
    v.i = *i;
    return v;
  }
  return std::nullopt;
}

// Lets Word tell an unknown function from bad arguments. The list must name the same constructors
// as the branches of Construct: a branch missing here is never reached.
bool IsConstructor(const std::string& name) {
  static const char* const kNames[] = {"ObjectId",      "ISODate",    "Date", "NumberInt", "NumberLong",
                                       "NumberDecimal", "Decimal128", "UUID", "BinData",   "Timestamp"};
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

// Handles whatever starts like an identifier. start keeps the position of the first word, so
// errors name the line where the call begins even if its arguments span several.
Result<Value> Parser::Word() {
  size_t start = pos_;
  std::string name = Ident();
  if (name == "new") name = Ident();
  Value v;
  if (name == "null" || name == "undefined") return v;
  if (name == "true" || name == "false") return Value::Bool(name == "true");
  if (name == "NaN") return Value::Double(std::numeric_limits<double>::quiet_NaN());
  if (name == "Infinity") return Value::Double(std::numeric_limits<double>::infinity());
  if (name == "MinKey" || name == "MaxKey") {
    v.kind = name == "MinKey" ? Kind::kMinKey : Kind::kMaxKey;
    Skip();
    // The parentheses are optional here, and any arguments are parsed and discarded.
    if (Peek() == '(') BRUME_TRY(Args());
    return v;
  }
  Skip();
  if (Peek() != '(') return std::unexpected(ErrAt(start, fmt::format("unknown value {}", Quote(name))));
  // Arguments are parsed before the name is checked, so a syntax error inside them is reported
  // ahead of an unknown function.
  auto list = BRUME_TRY(Args());
  if (!IsConstructor(name)) return std::unexpected(ErrAt(start, fmt::format("unknown function {}()", name)));
  auto made = Construct(name, list);
  if (!made) return std::unexpected(ErrAt(start, fmt::format("bad {}(…)", name)));
  return std::move(*made);
}

}  // namespace brume::mongosh
