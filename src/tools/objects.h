// The programmable and type objects of one SQL database (functions, procedures, triggers,
// enums, sequences) with their definitions. Catalogue reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "db/client.h"

namespace brume::db {

class Queryer;

struct DBObject {
  std::string kind;  // "function", "procedure", "trigger", "enum" or "sequence"
  std::string schema;
  std::string name;
  std::string summary;
  std::string table;                               // triggers only
  std::optional<std::vector<std::string>> values;  // enum labels or sequence facts
  std::string definition;
};
BRUME_JSON(DBObject, kind, schema, name, summary, table, values, definition)

// Never absent; an engine without objects gives an empty list. The PostgreSQL and MySQL
// listers leave out a kind whose catalogue cannot be read; the SQLite one fails instead.
Result<std::vector<DBObject>> ListDatabaseObjects(const Context& ctx, Client& client);

std::string BuildPGEnumDDL(std::string_view kind, std::string_view schema, std::string_view name,
                           const std::vector<std::string>& labels);
std::string BuildPGSequenceDDL(std::string_view kind, std::string_view schema, std::string_view name,
                               std::string_view data_type, int64_t start, int64_t min, int64_t max, int64_t increment,
                               int64_t cache, bool cycle);
// The definition column of a SHOW CREATE statement; empty when nothing usable came back.
std::string ShowCreateMySQLRoutine(const Context& ctx, Queryer& db, std::string_view statement);

}  // namespace brume::db
