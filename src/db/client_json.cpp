// Rows and catalogue lists written straight into a reply: a 10,000-row result or a
// 30,000-table listing never becomes a document tree on its way to the page.
#include "db/client.h"

namespace brume::db {
namespace {

void WriteRows(JsonWriter& w, const std::vector<Row>& rows) {
  w.Open('[');
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) w.Comma();
    w.Open('[');
    const Row& row = rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) w.Comma();
      w.Cell(row[c]);
    }
    w.Close(']');
  }
  w.Close(']');
}

void WriteColumns(JsonWriter& w, const std::vector<Column>& columns) {
  w.Open('[');
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) w.Comma();
    WriteJson(w, columns[i]);
  }
  w.Close(']');
}

}  // namespace

// Keys in the order Json::dump gives them (sorted), so either way the text is the same.
void WriteJson(JsonWriter& w, const Column& v) {
  w.Open('{');
  w.Key("name", true);
  w.String(v.name);
  w.Key("nullable");
  w.Bool(v.nullable);
  w.Key("primaryKey");
  w.Bool(v.primaryKey);
  w.Key("type");
  w.String(v.type);
  w.Close('}');
}

void WriteJson(JsonWriter& w, const QueryResult& v) {
  w.Open('{');
  w.Key("columns", true);
  if (v.columns) {
    WriteColumns(w, *v.columns);
  } else {
    w.Null();
  }
  w.Key("command");
  w.String(v.command);
  w.Key("durationMs");
  w.Double(v.durationMs);
  w.Key("error");
  w.String(v.error);
  w.Key("hasRows");
  w.Bool(v.hasRows);
  w.Key("rows");
  WriteRows(w, v.rows);
  w.Key("rowsAffected");
  w.Int(v.rowsAffected);
  w.Key("statement");
  w.String(v.statement);
  w.Key("truncated");
  w.Bool(v.truncated);
  w.Close('}');
}

void WriteJson(JsonWriter& w, const TableInfo& v) {
  w.Open('{');
  w.Key("name", true);
  w.String(v.name);
  w.Key("rowEstimate");
  w.Int(v.rowEstimate);
  w.Key("schema");
  w.String(v.schema);
  w.Key("type");
  w.String(v.type);
  w.Close('}');
}

void WriteJson(JsonWriter& w, const TableData& v) {
  w.Open('{');
  w.Key("columns", true);
  WriteColumns(w, v.columns);
  w.Key("durationMs");
  w.Double(v.durationMs);
  w.Key("editable");
  w.Bool(v.editable);
  w.Key("primaryKey");
  w.Strings(v.primaryKey);
  w.Key("rows");
  WriteRows(w, v.rows);
  w.Key("sql");
  w.String(v.sql);
  w.Key("stableOrder");
  w.Bool(v.stableOrder);
  w.Key("total");
  w.Int(v.total);
  w.Key("totalExact");
  w.Bool(v.totalExact);
  w.Close('}');
}

}  // namespace brume::db
