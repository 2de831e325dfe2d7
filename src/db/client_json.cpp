// Rows and catalogue lists written straight into a reply: a 10,000-row result or a
// 30,000-table listing never becomes a document tree on its way to the page.
#include "db/client.h"

namespace brume::db {

void WriteJson(JsonWriter& w, const Column& v) {
  WriteObject(w, "name", v.name, "nullable", v.nullable, "primaryKey", v.primaryKey, "type", v.type);
}

void WriteJson(JsonWriter& w, const QueryResult& v) {
  WriteObject(w, "columns", v.columns, "command", v.command, "durationMs", v.durationMs, "error", v.error, "hasRows",
              v.hasRows, "rows", v.rows, "rowsAffected", v.rowsAffected, "statement", v.statement, "truncated",
              v.truncated);
}

void WriteJson(JsonWriter& w, const TableInfo& v) {
  WriteObject(w, "name", v.name, "rowEstimate", v.rowEstimate, "schema", v.schema, "type", v.type);
}

void WriteJson(JsonWriter& w, const TableData& v) {
  WriteObject(w, "columns", v.columns, "durationMs", v.durationMs, "editable", v.editable, "primaryKey", v.primaryKey,
              "rows", v.rows, "sql", v.sql, "stableOrder", v.stableOrder, "total", v.total, "totalExact", v.totalExact);
}

}  // namespace brume::db
