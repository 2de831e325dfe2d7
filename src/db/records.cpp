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

template <class T>
void GetList(const Json& j, const char* key, std::vector<T>& list) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  list = it->template get<std::vector<T>>();
}

template <class T>
void Get(const Json& j, const char* key, T& value) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) value = it->template get<T>();
}

}  // namespace

void to_json(Json& j, const SortSpec& v) { j = Json{{"column", v.column}, {"desc", v.desc}}; }

void from_json(const Json& j, SortSpec& v) {
  Get(j, "column", v.column);
  Get(j, "desc", v.desc);
}

void to_json(Json& j, const TableDataRequest& v) {
  j = Json{{"schema", v.schema}, {"table", v.table}, {"page", v.page}, {"pageSize", v.pageSize}, {"where", v.where}};
  PutList(j, "sort", v.sort);
}

void from_json(const Json& j, TableDataRequest& v) {
  Get(j, "schema", v.schema);
  Get(j, "table", v.table);
  Get(j, "page", v.page);
  Get(j, "pageSize", v.pageSize);
  GetList(j, "sort", v.sort);
  Get(j, "where", v.where);
}

void to_json(Json& j, const RowUpdate& v) { j = Json{{"key", v.key}, {"values", v.values}}; }

void from_json(const Json& j, RowUpdate& v) {
  Get(j, "key", v.key);
  Get(j, "values", v.values);
}

void to_json(Json& j, const ChangeSet& v) {
  j = Json{{"schema", v.schema}, {"table", v.table}};
  PutList(j, "primaryKey", v.primaryKey);
  PutList(j, "updates", v.updates);
  PutList(j, "inserts", v.inserts);
  PutList(j, "deletes", v.deletes);
}

void from_json(const Json& j, ChangeSet& v) {
  Get(j, "schema", v.schema);
  Get(j, "table", v.table);
  GetList(j, "primaryKey", v.primaryKey);
  GetList(j, "updates", v.updates);
  GetList(j, "inserts", v.inserts);
  GetList(j, "deletes", v.deletes);
}

void to_json(Json& j, const FullTableWrite& v) {
  j = Json{{"op", v.op}, {"table", v.table}, {"statement", v.statement}};
}

void from_json(const Json& j, FullTableWrite& v) {
  Get(j, "op", v.op);
  Get(j, "table", v.table);
  Get(j, "statement", v.statement);
}

}  // namespace brume::db
