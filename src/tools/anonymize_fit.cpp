// Masked values that still load: fake text reshaped for columns that are not text, arrays
// masked element by element, distinct fakes for unique columns, and the groups of key
// columns that foreign keys join, which are masked alike.
#include <fmt/format.h>

#include "sqltext/sqltext_scan.h"
#include "tools/anonymize.h"
#include "tools/dump.h"

namespace brume::db {
namespace {

// A class stands for the form a fake must take for the column to load it. kOther means there is no
// such form: FitMaskToType returns nothing and Anonymizer::Mask stores NULL.
enum class TypeClass { kText, kBool, kNumber, kYear, kDate, kTime, kUUID, kInet, kJSON, kArray, kOther };

std::string NormalType(std::string_view type) { return scan::ToLower(scan::Trim(type)); }

// The element type of an array type ("text[]", "character varying(40)[][]"); empty for others.
std::string ElementType(const std::string& t) {
  std::string_view e = t;
  if (!e.ends_with("[]")) return "";
  while (e.ends_with("[]")) e = scan::Trim(e.substr(0, e.size() - 2));
  return std::string(e);
}

// Expects text from NormalType, and the first match wins, so the order matters. "tinyint(1)" must
// be seen before the numeric prefixes claim it, and "timestamp" before the "time" prefix, or it
// would get a bare clock time.
TypeClass Classify(const std::string& t) {
  if (t.empty()) return TypeClass::kText;
  if (t.ends_with("[]")) return TypeClass::kArray;
  if (t == "boolean" || t == "bool" || t.starts_with("tinyint(1)")) return TypeClass::kBool;
  if (IsNumericColType(t)) return TypeClass::kNumber;
  if (t.starts_with("year")) return TypeClass::kYear;
  if (t.starts_with("date") || t.find("timestamp") != std::string::npos) return TypeClass::kDate;
  if (t.starts_with("time")) return TypeClass::kTime;
  if (t == "uuid" || t == "uniqueidentifier") return TypeClass::kUUID;
  if (t == "inet" || t == "cidr") return TypeClass::kInet;
  if (t.find("json") != std::string::npos) return TypeClass::kJSON;
  // Enum and set labels are part of the type text, so enum('text','html') would pass for text in
  // the word search below if it were not caught here.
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
  // numeric(10,2) leaves 10 - 2 = 8 whole digits, so the maximum is 99999999. A bare numeric
  // counts as 18 digits, and a scale as large as the precision gives 0.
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

// Matches by prefix, so "integer", "double precision" and "numeric(10,2)" count too. It does not
// fold case: callers pass lower-case text.
bool IsNumericColType(std::string_view t) {
  for (std::string_view p : {"int", "bigint", "smallint", "tinyint", "mediumint", "decimal", "numeric", "float",
                             "double", "real", "serial", "bigserial"}) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

// False where FitMaskToType would have no value to give. An array is as good as its element type;
// ElementType strips every "[]" at once, so this recurses one level at most.
bool MaskFitsType(std::string_view col_type) {
  const std::string t = NormalType(col_type);
  switch (Classify(t)) {
    case TypeClass::kOther: return false;
    case TypeClass::kArray: return MaskFitsType(ElementType(t));
    default: return true;
  }
}

bool MaskIsText(std::string_view col_type) { return Classify(NormalType(col_type)) == TypeClass::kText; }

// Narrower than MaskIsText: bytea, blob, name and the empty type take text masks but are not free
// text.
bool IsFreeTextType(std::string_view col_type) {
  const std::string t = NormalType(col_type);
  if (Classify(t) == TypeClass::kArray) return IsFreeTextType(ElementType(t));
  if (Classify(t) != TypeClass::kText || t.empty()) return false;
  for (std::string_view word : {"char", "text", "clob", "string"}) {
    if (t.find(word) != std::string::npos) return true;
  }
  return false;
}

namespace {

// Reads PostgreSQL's array text ({a,"b c",NULL,{d}}) and writes it back with each element
// masked; the braces and the order stay.
class ArrayMasker {
 public:
  // Both references must outlive the masker; MaskArray keeps the element rule in a local until Run
  // returns.
  ArrayMasker(const Anonymizer& a, const AnonymizeRule& element, int variant)
      : a_(a), element_(element), variant_(variant) {}

  // Good for one call per object, since at_ is not rewound. Malformed text, or text left after the
  // closing brace, gives nullopt, which becomes a NULL cell; the partly written output is dropped.
  std::optional<std::string> Run(std::string_view text) {
    text_ = text;
    std::string out;
    // Bounds other than 1 come first: "[0:1]={…}".
    if (text_.starts_with('[')) {
      size_t eq = text_.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      out = std::string(text_.substr(0, eq + 1));
      at_ = eq + 1;
    }
    if (!List(out, 0) || at_ != text_.size()) return std::nullopt;
    return out;
  }

 private:
  // Enters with at_ on '{' and leaves it just past the matching '}'. The depth check bounds the
  // recursion: depths 0 to 6 pass, which is seven nested levels.
  bool List(std::string& out, int depth) {
    if (depth > 6 || at_ >= text_.size() || text_[at_] != '{') return false;
    ++at_;
    out += '{';
    // Without this case "{}" would reach Element as one empty unquoted value and grow into an
    // array holding an empty string.
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      out += '}';
      return true;
    }
    for (;;) {
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '{') {
        if (!List(out, depth + 1)) return false;
      } else if (!Element(out)) {
        return false;
      }
      if (at_ >= text_.size()) return false;
      const char c = text_[at_++];
      out += c;
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  bool Element(std::string& out) {
    std::string value;
    bool quoted = false;
    if (text_[at_] == '"') {
      quoted = true;
      for (++at_;; ++at_) {
        if (at_ >= text_.size()) return false;
        // An escaped character is taken literally, so \" does not end the element. A backslash at
        // the very end of the text is kept as data, and the missing quote then fails the parse.
        if (text_[at_] == '\\' && at_ + 1 < text_.size()) {
          value += text_[++at_];
        } else if (text_[at_] == '"') {
          ++at_;
          break;
        } else {
          value += text_[at_];
        }
      }
    } else {
      while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}') value += text_[at_++];
    }
    // Only a bare NULL is a null; the quoted "NULL" is a four-letter string and gets masked.
    if (!quoted && scan::ToLower(scan::Trim(value)) == "null") {
      out += "NULL";
      return true;
    }
    Cell masked = a_.Mask(value, element_, variant_);
    if (!masked) {
      out += "NULL";
      return true;
    }
    // Elements are always written quoted, so a comma, brace, blank or the word NULL inside a fake
    // cannot be read as array syntax.
    out += '"';
    for (char c : *masked) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    return true;
  }

  const Anonymizer& a_;
  const AnonymizeRule& element_;
  const int variant_;
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

// The copied rule differs only in its type: "character varying(40)[]" becomes "character
// varying(40)", so the length limit holds for each element and Mask does not come back here.
Cell MaskArray(const Anonymizer& a, const AnonymizeRule& rule, std::string_view literal, int variant) {
  AnonymizeRule element = rule;
  element.colType = ElementType(NormalType(rule.colType));
  ArrayMasker masker(a, element, variant);
  return masker.Run(literal);
}

// input is what gets digested and may carry a variant suffix, while original is the untouched
// cell. Values built here must come from input, or variants would not differ.
std::optional<std::string> FitMaskToType(const Anonymizer& a, std::string_view strategy, std::string_view input,
                                         std::string_view original, std::string masked, std::string_view col_type) {
  const std::string t = NormalType(col_type);
  const auto d = a.Digest(strategy, input);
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
      // The length is tested before std::stoull, which throws on overflow. "+1-555-142-0087" gives
      // 15551420087: that fits a bigint but exceeds 2147483647, so an integer column gets a number
      // from the digest, between 0 and its maximum.
      if (!digits.empty() && digits.size() <= 18 && std::stoull(digits) <= max) return digits;
      return std::to_string(max == 0 ? 0 : Number(d) % (max + 1));
    }
    case TypeClass::kYear: return std::to_string(1960 + Number(d) % 45);
    case TypeClass::kDate: return strategy == "dob" ? masked : a.MaskString("dob", input, col_type, false);
    case TypeClass::kTime: return fmt::format("{:02}:{:02}:{:02}", d[0] % 24, d[1] % 60, d[2] % 60);
    // The fixed 4 and the digit 8 to b (8 plus two digest bits) mark a random version 4 UUID, for
    // readers that check the layout.
    case TypeClass::kUUID:
      return fmt::format(
          "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-4{:01x}{:02x}-{:01x}{:01x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
          d[0], d[1], d[2], d[3], d[4], d[5], d[6] & 15, d[7], 8 | (d[8] & 3), d[8] >> 4, d[9], d[10], d[11], d[12],
          d[13], d[14], d[15]);
    case TypeClass::kInet: return strategy == "ip" ? masked : a.MaskString("ip", input, col_type, false);
    // Any other fake is plain text, so it is dumped as a JSON string with quotes; a json_pii
    // result is already a whole document.
    case TypeClass::kJSON: return strategy == "json_pii" ? masked : Json(masked).dump();
    case TypeClass::kArray:  // masked element by element before this
    case TypeClass::kOther: return std::nullopt;
  }
  return std::nullopt;
}

// used_ maps the hash of each mask handed out to the hash of the value that owns it. A repeated
// value finds its own entry and gets the same mask; a different value that lands on a taken mask
// tries the next variant. "Bob" and "bob" digest alike, so the second one moves on to variant 1.
// Which value gets the plain mask thus depends on the order of calls.
Result<Cell> DistinctMasks::Mask(const Cell& value, const AnonymizeRule& rule) {
  if (!rule.unique || !value) return anonymizer_.Mask(value, rule);
  // The columns of a key group share their masks: a reference masks as what it references.
  auto& used = used_[rule.key_group.empty() ? scan::ToLower(rule.schema + "." + rule.table + "|" + rule.column)
                                            : rule.key_group];
  const uint64_t input = std::hash<std::string>{}(*value);
  // Unique indexes may compare without letter case or trailing blanks: so do the masks here.
  for (int variant = 0; variant < 64; variant++) {
    Cell masked = anonymizer_.Mask(value, rule, variant);
    if (!masked) return masked;
    const uint64_t h = std::hash<std::string>{}(scan::ToLower(scan::Trim(*masked)));
    auto [it, added] = used.try_emplace(h, input);
    if (added || it->second == input) return masked;
  }
  // Failing here avoids writing a duplicate into a unique column. A numeric(1) column has ten
  // masks, 0 to 9, so its eleventh distinct value must end here.
  return Fail(
      fmt::format("no distinct masked value left for unique column {}.{} ({})", rule.table, rule.column, rule.colType));
}

// Builds a union-find forest: primary key and foreign key columns each start as their own root,
// and every foreign key joins its columns to the referenced ones by position. bare_ keeps the
// first key registered under a table and column name without schema, for GroupOf to fall back on.
KeyGroups::KeyGroups(const std::vector<TableInfo>& tables, const std::map<std::string, TableStructure>& structures) {
  auto id = [&](std::string_view schema, std::string_view table, std::string_view column) {
    std::string key = TableKey(schema, table) + "|" + scan::ToLower(column);
    if (parent_.try_emplace(key, key).second)
      bare_.try_emplace(scan::ToLower(table) + "|" + scan::ToLower(column), key);
    return key;
  };
  for (const auto& t : tables) {
    auto it = structures.find(TableKey(t.schema, t.name));
    if (it == structures.end()) continue;
    for (const auto& c : it->second.columns) {
      if (c.primaryKey) id(t.schema, t.name, c.name);
    }
    for (const auto& i : it->second.indexes) {
      if (!i.primary) continue;
      for (const auto& c : i.columns) id(t.schema, t.name, c);
    }
    for (const auto& fk : it->second.foreignKeys) {
      const std::string& ref_schema = fk.refSchema.empty() ? t.schema : fk.refSchema;
      for (size_t k = 0; k < fk.columns.size(); k++) {
        const std::string from = id(t.schema, t.name, fk.columns[k]);
        // A column with no counterpart in refColumns is still registered, but stays in a group of
        // its own.
        if (k < fk.refColumns.size()) Join(from, id(ref_schema, fk.refTable, fk.refColumns[k]));
      }
    }
  }
}

std::string KeyGroups::Root(std::string id) const {
  for (auto it = parent_.find(id); it != parent_.end() && it->second != id; it = parent_.find(id)) id = it->second;
  return id;
}

// Links run from a larger name to a smaller one, so no cycle can form and the walk in Root ends.
void KeyGroups::Join(const std::string& a, const std::string& b) {
  std::string ra = Root(a), rb = Root(b);
  // The smaller name leads, so that a group's name does not depend on the order of its keys.
  if (ra != rb) parent_[std::max(ra, rb)] = std::min(ra, rb);
}

// Tries the full name first, then the name without schema. An empty result means the column is in
// no key; with an empty key_group, DistinctMasks::Mask tracks a column by itself.
std::string KeyGroups::GroupOf(std::string_view schema, std::string_view table, std::string_view column) const {
  std::string key = TableKey(schema, table) + "|" + scan::ToLower(column);
  if (!parent_.contains(key)) {
    auto it = bare_.find(scan::ToLower(table) + "|" + scan::ToLower(column));
    if (it == bare_.end()) return "";
    key = it->second;
  }
  return Root(key);
}

}  // namespace brume::db
