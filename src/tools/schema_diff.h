// Comparison of the structure of two SQL databases (tables, views, their columns, indexes,
// foreign keys and triggers, and the database objects) with the SQL that would make the
// target match the source. Reads only; the migration is never run here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "db/client.h"
#include "tools/objects.h"

namespace brume::db {

struct DiffLine {
  std::string kind;  // "ctx", "del" or "add"
  std::string text;
};
BRUME_JSON(DiffLine, kind, text)

struct SchemaChange {
  std::string category;  // "column", "index", "fk", "trigger" or "view"
  std::string name;
  std::string status;  // "added", "removed" or "modified"
  std::string before;  // the target's side; left out of the JSON when empty
  std::string after;   // the source's side; likewise
  std::string detail;  // likewise
};
void to_json(Json& j, const SchemaChange& v);
void from_json(const Json& j, SchemaChange& v);

struct TableDiff {
  std::string key;
  std::string schema;
  std::string name;
  std::string type;
  std::string status;
  std::vector<SchemaChange> changes;
  std::string sourceDdl;
  std::string targetDdl;
  std::optional<std::vector<DiffLine>> ddlDiff;
  std::optional<std::vector<std::string>> migrationSql;
};
BRUME_JSON(TableDiff, key, schema, name, type, status, changes, sourceDdl, targetDdl, ddlDiff, migrationSql)

struct ObjectDiff {
  std::string key;
  std::string kind;
  std::string schema;
  std::string name;
  std::string status;
  std::string sourceDdl;
  std::string targetDdl;
  std::optional<std::vector<DiffLine>> ddlDiff;
  std::optional<std::vector<std::string>> migrationSql;
};
BRUME_JSON(ObjectDiff, key, kind, schema, name, status, sourceDdl, targetDdl, ddlDiff, migrationSql)

struct SchemaDiffSummary {
  int tablesAdded = 0;
  int tablesRemoved = 0;
  int tablesModified = 0;
  int tablesUnchanged = 0;
  int objectsAdded = 0;
  int objectsRemoved = 0;
  int objectsModified = 0;
  int objectsUnchanged = 0;
};
BRUME_JSON(SchemaDiffSummary, tablesAdded, tablesRemoved, tablesModified, tablesUnchanged, objectsAdded, objectsRemoved,
           objectsModified, objectsUnchanged)

struct SchemaDiff {
  std::string sourceKind;
  std::string sourceDatabase;
  std::string targetKind;
  std::string targetDatabase;
  SchemaDiffSummary summary;
  std::vector<TableDiff> tables;
  std::vector<ObjectDiff> objects;
  std::string fullMigrationSql;
};
BRUME_JSON(SchemaDiff, sourceKind, sourceDatabase, targetKind, targetDatabase, summary, tables, objects,
           fullMigrationSql)

// One side, read in full.
struct SchemaSnapshot {
  std::string kind;
  std::string db;
  std::map<std::string, TableStructure> tables;
  std::map<std::string, DBObject> objects;  // "kind:key"
};

Result<SchemaDiff> DiffSchemas(const Context& ctx, Client& source, Client& target);

Result<SchemaSnapshot> CaptureSchemaSnapshot(const Context& ctx, Client& client);
// Builds the result from two snapshots (the part of DiffSchemas that reads nothing).
SchemaDiff DiffSnapshots(const SchemaSnapshot& source, const SchemaSnapshot& target);

std::string NormalizedSchemaKey(std::string_view kind, std::string_view database, std::string_view schema,
                                std::string_view name);
ObjectDiff DiffObject(const std::string& key, const DBObject& source, const DBObject& target, bool in_source,
                      bool in_target, std::string_view target_kind);

std::vector<std::string> CompareColumns(const ColumnInfo& target, const ColumnInfo& source);
bool SameIndex(const IndexInfo& target, const IndexInfo& source);
bool SameFK(const ForeignKey& target, const ForeignKey& source);
std::string FkKey(const ForeignKey& fk);
std::string FormatIndexSpec(const IndexInfo& index);
std::string NormalizeSQL(std::string_view text);

std::optional<std::vector<DiffLine>> LineDiff(std::string_view old_text, std::string_view new_text);
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace brume::db
