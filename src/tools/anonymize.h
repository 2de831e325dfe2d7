// Anonymised dumps: which columns hold personal or secret data (read from the structure
// alone, never from rows) and the fake values that replace them. Masking is keyed and
// deterministic, so one value masks alike wherever it appears in a dump, and every dump
// draws its own key.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "db/client.h"

namespace brume::db {

struct AnonymizeRule {
  std::string schema;
  std::string table;
  std::string column;
  std::string colType;
  std::string strategy;
  bool nullable = false;
  bool unique = false;
  std::string reason;
  std::string example;
  // Not in the JSON: the foreign-key group of a key column (below), whose columns share one
  // rule and one set of distinct masks so that references still match after masking.
  std::string key_group;
};
void to_json(Json& j, const AnonymizeRule& v);
void from_json(const Json& j, AnonymizeRule& v);

// The columns of one table that may be masked (key columns only when they hold text).
struct AnonymizeTableColumns {
  std::string schema;
  std::string table;
  std::vector<std::string> columns;
};
BRUME_JSON(AnonymizeTableColumns, schema, table, columns)

struct AnonymizePlan {
  std::vector<AnonymizeRule> rules;
  std::vector<AnonymizeTableColumns> tables;
  // Text columns without a rule: free text, which names and types cannot judge.
  std::vector<AnonymizeTableColumns> unchecked;
};
BRUME_JSON(AnonymizePlan, rules, tables, unchecked)

// The fake-mail domain of e-mail masks, shown by the dialog too.
inline constexpr std::string_view kFakeMailDomain = "example-mail.test";

class Anonymizer {
 public:
  // The rule for a column (schema may be empty), if any.
  const AnonymizeRule* RuleFor(std::string_view schema, std::string_view table, std::string_view column) const;
  int MaskedColumnCount() const;
  // NULL stays NULL; the result fits the rule's column type where one is known.
  Cell Mask(const Cell& value, const AnonymizeRule& rule) const { return Mask(value, rule, 0); }
  // variant > 0 draws another fake value for the same input (distinct values of unique columns);
  // from the 16th on, text values also carry a tag, as fakes drawn from short lists run out.
  Cell Mask(const Cell& value, const AnonymizeRule& rule, int variant) const;

  std::string MaskString(std::string_view strategy, std::string_view value, std::string_view col_type,
                         bool unique) const;
  std::array<uint8_t, 32> Digest(std::string_view strategy, std::string_view value) const;
  // name: the member the text is the value of (a JSON column's name); empty at the top.
  std::string ScrubJSON(std::string_view text, std::string_view name = "") const;
  Json ScrubJSONValue(std::string_view name, const Json& value) const;

 private:
  friend Result<Anonymizer> NewAnonymizer(std::string key, const std::vector<AnonymizeRule>& rules);
  std::string key_;
  std::unordered_map<std::string, AnonymizeRule> by_table_col_;
};

// An empty key draws 32 random bytes.
Result<Anonymizer> NewAnonymizer(std::string key, const std::vector<AnonymizeRule>& rules);

std::string DetectJSONKeyPII(std::string_view name);
// The declared character length of a type such as varchar(255), or 0.
int ParseMaxLen(std::string_view type);

// Whether masked values can be written into a column of the type (text, numbers, dates and
// times, uuid, inet, JSON, binary). Other types (enums, arrays, ...) can only be set NULL.
bool MaskFitsType(std::string_view col_type);
// Whether the type holds text (or bytes), where any fake value fits.
bool MaskIsText(std::string_view col_type);
// Whether the type holds free text (or a list of it), which names and types cannot judge.
bool IsFreeTextType(std::string_view col_type);
// A PostgreSQL array value with each element masked under the rule, for the element type;
// nullopt for a value that is not an array literal.
Cell MaskArray(const Anonymizer& a, const AnonymizeRule& rule, std::string_view literal, int variant);
// The masked value in a form the column's type accepts; nullopt when the type can hold none.
// Booleans keep their original value.
std::optional<std::string> FitMaskToType(const Anonymizer& a, std::string_view strategy, std::string_view input,
                                         std::string_view original, std::string masked, std::string_view col_type);

// Masks the cells of unique columns so that distinct values stay distinct after masking
// (fake values drawn from small lists or cut to a column's length collide). Remembers a
// 64-bit hash of each masked value and of its input per column.
class DistinctMasks {
 public:
  explicit DistinctMasks(const Anonymizer& anonymizer) : anonymizer_(anonymizer) {}
  Result<Cell> Mask(const Cell& value, const AnonymizeRule& rule);

 private:
  const Anonymizer& anonymizer_;
  std::map<std::string, std::unordered_map<uint64_t, uint64_t>> used_;  // column -> mask hash -> input hash
};

// Detection from the structure of the selected tables (selection as in DumpOptions::tables).
Result<AnonymizePlan> DetectAnonymizePlan(const Context& ctx, Client& client,
                                          const std::vector<std::string>& selection);

// The strategy and reason proposed for a column of a table; both empty when none is.
std::pair<std::string, std::string> DetectColumnPII(std::string_view table, const ColumnInfo& column);
std::vector<std::string> SplitIdentTokens(std::string_view text);
bool IsNumericColType(std::string_view lower_type);

// Key columns (primary-key columns, columns of foreign keys and the columns they reference)
// and the groups foreign keys join them into: the columns of one group hold the same values,
// so they are masked under one rule or not at all, and references hold after masking.
// structures are keyed by TableKey.
class KeyGroups {
 public:
  KeyGroups(const std::vector<TableInfo>& tables, const std::map<std::string, TableStructure>& structures);
  // The group of a key column (the same text for every column of the group); empty for a
  // column that is no key.
  std::string GroupOf(std::string_view schema, std::string_view table, std::string_view column) const;

 private:
  std::string Root(std::string id) const;
  void Join(const std::string& a, const std::string& b);

  std::map<std::string, std::string> parent_;  // column id -> a column of its group, roots to themselves
  std::map<std::string, std::string> bare_;    // lower-cased table + "|" + column -> column id
};

}  // namespace brume::db
