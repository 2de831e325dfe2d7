#include "db/records.h"

namespace brume::db {

namespace {

template <class T>
void PutList(Json& j, const char* key, const std::vector<T>& list) {
  if (list.empty()) {
    j[key] = nullptr;
  } else {
    j[key] = list;
  }
}

}  // namespace

void to_json(Json& j, const SortSpec& v) { j = Json{{"column", v.column}, {"desc", v.desc}}; }

void from_json(const Json& j, SortSpec& v) {
  GetIfSet(j, "column", v.column);
  GetIfSet(j, "desc", v.desc);
}

void to_json(Json& j, const TableDataRequest& v) {
  j = Json{{"schema", v.schema}, {"table", v.table}, {"page", v.page}, {"pageSize", v.pageSize}, {"where", v.where}};
  PutList(j, "sort", v.sort);
}

void from_json(const Json& j, TableDataRequest& v) {
  GetIfSet(j, "schema", v.schema);
  GetIfSet(j, "table", v.table);
  GetIfSet(j, "page", v.page);
  GetIfSet(j, "pageSize", v.pageSize);
  GetIfSet(j, "sort", v.sort);
  GetIfSet(j, "where", v.where);
}

void to_json(Json& j, const RowUpdate& v) { j = Json{{"key", v.key}, {"values", v.values}}; }

void from_json(const Json& j, RowUpdate& v) {
  GetIfSet(j, "key", v.key);
  GetIfSet(j, "values", v.values);
}

void to_json(Json& j, const ChangeSet& v) {
  j = Json{{"schema", v.schema}, {"table", v.table}};
  PutList(j, "primaryKey", v.primaryKey);
  PutList(j, "updates", v.updates);
  PutList(j, "inserts", v.inserts);
  PutList(j, "deletes", v.deletes);
}

void from_json(const Json& j, ChangeSet& v) {
  GetIfSet(j, "schema", v.schema);
  GetIfSet(j, "table", v.table);
  GetIfSet(j, "primaryKey", v.primaryKey);
  GetIfSet(j, "updates", v.updates);
  GetIfSet(j, "inserts", v.inserts);
  GetIfSet(j, "deletes", v.deletes);
}

void to_json(Json& j, const FullTableWrite& v) {
  j = Json{{"op", v.op}, {"table", v.table}, {"statement", v.statement}};
}

void from_json(const Json& j, FullTableWrite& v) {
  GetIfSet(j, "op", v.op);
  GetIfSet(j, "table", v.table);
  GetIfSet(j, "statement", v.statement);
}

}  // namespace brume::db
