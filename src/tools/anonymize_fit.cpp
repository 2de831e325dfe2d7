// Masked values that still load: fake text reshaped for columns that are not text, distinct
// fakes for unique columns, and the key columns that are never masked.
#include <fmt/format.h>

#include "sqltext/sqltext_scan.h"
#include "tools/anonymize.h"
#include "tools/dump.h"

namespace brume::db {
namespace {

enum class TypeClass { kText, kBool, kNumber, kYear, kDate, kTime, kUUID, kInet, kJSON, kOther };

std::string NormalType(std::string_view type) { return scan::ToLower(scan::Trim(type)); }

TypeClass Classify(const std::string& t) {
  if (t.empty()) return TypeClass::kText;
  if (t == "boolean" || t == "bool" || t.starts_with("tinyint(1)")) return TypeClass::kBool;
  if (isNumericColType(t)) return TypeClass::kNumber;
  if (t.starts_with("year")) return TypeClass::kYear;
  if (t.starts_with("date") || t.find("timestamp") != std::string::npos) return TypeClass::kDate;
  if (t.starts_with("time")) return TypeClass::kTime;
  if (t == "uuid" || t == "uniqueidentifier") return TypeClass::kUUID;
  if (t == "inet" || t == "cidr") return TypeClass::kInet;
  if (t.find("json") != std::string::npos) return TypeClass::kJSON;
  if (t.ends_with("]") || t.starts_with("enum") || t.starts_with("set(")) return TypeClass::kOther;
  for (std::string_view word : {"char", "text", "clob", "string", "binary", "blob", "bytea", "citext", "name"}) {
    if (t.find(word) != std::string::npos) return TypeClass::kText;
  }
  return TypeClass::kOther;
}

// The largest whole number the numeric type holds (kept within 18 digits).
uint64_t MaxNumber(const std::string& t) {
  if (t.starts_with("tinyint")) return 127;
  if (t.starts_with("smallint")) return 32767;
  if (t.starts_with("mediumint")) return 8388607;
  if (t.starts_with("bigint") || t.starts_with("bigserial")) return 999999999999999999ULL;
  if (t.starts_with("int") || t.starts_with("serial")) return 2147483647;
  if (t.starts_with("decimal") || t.starts_with("numeric")) {
    int precision = 18, scale = 0;
    if (auto open = t.find('('); open != std::string::npos) {
      if (std::sscanf(t.c_str() + open, "(%d,%d", &precision, &scale) < 1) precision = 18;
    }
    uint64_t max = 0;
    for (int i = 0; i < std::min(precision - scale, 18); i++) max = max * 10 + 9;
    return max;
  }
  return 999999999999999ULL;  // float, double, real: whole numbers they hold exactly
}

uint64_t Number(const std::array<uint8_t, 32>& d) {
  uint64_t n = 0;
  for (int i = 0; i < 8; i++) n = (n << 8) | d[i];
  return n;
}

}  // namespace

bool isNumericColType(std::string_view t) {
  for (std::string_view p : {"int", "bigint", "smallint", "tinyint", "mediumint", "decimal", "numeric", "float",
                             "double", "real", "serial", "bigserial"}) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

bool maskFitsType(std::string_view colType) { return Classify(NormalType(colType)) != TypeClass::kOther; }

bool maskIsText(std::string_view colType) { return Classify(NormalType(colType)) == TypeClass::kText; }

std::optional<std::string> fitMaskToType(const Anonymizer& a, std::string_view strategy, std::string_view input,
                                         std::string_view original, std::string masked, std::string_view colType) {
  const std::string t = NormalType(colType);
  const auto d = a.digest(strategy, input);
  switch (Classify(t)) {
    case TypeClass::kText: return masked;
    case TypeClass::kBool: return std::string(original);
    case TypeClass::kNumber: {
      // The digits of the fake value (a 555 number, a postcode) when they fit, else a number.
      const uint64_t max = MaxNumber(t);
      std::string digits;
      for (char c : masked) {
        if (scan::IsDigit(static_cast<unsigned char>(c)) && !(digits.empty() && c == '0')) digits += c;
      }
      if (!digits.empty() && digits.size() <= 18 && std::stoull(digits) <= max) return digits;
      return std::to_string(max == 0 ? 0 : Number(d) % (max + 1));
    }
    case TypeClass::kYear: return std::to_string(1960 + Number(d) % 45);
    case TypeClass::kDate:
      return strategy == "dob" ? masked : a.maskString("dob", input, colType, false);
    case TypeClass::kTime: return fmt::format("{:02}:{:02}:{:02}", d[0] % 24, d[1] % 60, d[2] % 60);
    case TypeClass::kUUID:
      return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-4{:01x}{:02x}-{:01x}{:01x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                         d[0], d[1], d[2], d[3], d[4], d[5], d[6] & 15, d[7], 8 | (d[8] & 3), d[8] >> 4, d[9], d[10],
                         d[11], d[12], d[13], d[14], d[15]);
    case TypeClass::kInet: return strategy == "ip" ? masked : a.maskString("ip", input, colType, false);
    case TypeClass::kJSON: return strategy == "json_pii" ? masked : Json(masked).dump();
    case TypeClass::kOther: return std::nullopt;
  }
  return std::nullopt;
}

Result<Cell> DistinctMasks::Mask(const Cell& value, const AnonymizeRule& rule) {
  if (!rule.unique || !value) return anonymizer_.Mask(value, rule);
  auto& used = used_[scan::ToLower(rule.schema + "." + rule.table + "|" + rule.column)];
  const uint64_t input = std::hash<std::string>{}(*value);
  // Unique indexes may compare without letter case or trailing blanks: so do the masks here.
  for (int variant = 0; variant < 64; variant++) {
    Cell masked = anonymizer_.Mask(value, rule, variant);
    if (!masked) return masked;
    const uint64_t h = std::hash<std::string>{}(scan::ToLower(scan::Trim(*masked)));
    auto [it, added] = used.try_emplace(h, input);
    if (added || it->second == input) return masked;
  }
  return Fail(fmt::format("no distinct masked value left for unique column {}.{} ({})", rule.table, rule.column,
                          rule.colType));
}

KeyColumns::KeyColumns(const std::vector<TableInfo>& tables, const std::map<std::string, TableStructure>& structures) {
  auto add = [&](std::string_view schema, std::string_view table, std::string_view column) {
    const std::string col = scan::ToLower(column);
    keys_.insert(tableKey(schema, table) + "|" + col);
    keys_.insert(scan::ToLower(table) + "|" + col);
  };
  for (const auto& t : tables) {
    auto it = structures.find(tableKey(t.schema, t.name));
    if (it == structures.end()) continue;
    for (const auto& c : it->second.columns) {
      if (c.primaryKey) add(t.schema, t.name, c.name);
    }
    for (const auto& i : it->second.indexes) {
      if (!i.primary) continue;
      for (const auto& c : i.columns) add(t.schema, t.name, c);
    }
    for (const auto& fk : it->second.foreignKeys) {
      for (const auto& c : fk.columns) add(t.schema, t.name, c);
      for (const auto& c : fk.refColumns) add(fk.refSchema.empty() ? t.schema : fk.refSchema, fk.refTable, c);
    }
  }
}

bool KeyColumns::Contains(std::string_view schema, std::string_view table, std::string_view column) const {
  const std::string col = scan::ToLower(column);
  return keys_.contains(tableKey(schema, table) + "|" + col) || keys_.contains(scan::ToLower(table) + "|" + col);
}

}  // namespace brume::db
