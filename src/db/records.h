// Records of the client contract that travel between the interface, the services and the
// SQL clients: page requests, sort orders and grid change sets. The SQL text functions
// (dialect.h) build statements from them; the clients and services share them. Further
// client-contract records (results, table infos, structures) belong here too.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "sqltext/classify.h"

namespace brume::db {

// A cell: absent means NULL.
using Cell = std::optional<std::string>;
// A row keyed by column name. std::map keeps names in byte order, the order statements use.
using RowMap = std::map<std::string, Cell>;

struct SortSpec {
  std::string column;
  bool desc = false;
};

struct TableDataRequest {
  std::string schema;
  std::string table;
  int page = 0;
  int page_size = 0;
  std::vector<SortSpec> sort;  // applied in order
  std::string where;           // free SQL condition text; may be empty
};

struct RowUpdate {
  RowMap key;     // the row's key values before the edit
  RowMap values;  // the new values
  RowMap loaded;  // the row as the user saw it; empty: not compared
};

struct ChangeSet {
  std::string schema;
  std::string table;
  std::vector<std::string> primaryKey;
  std::vector<RowUpdate> updates;
  std::vector<RowMap> inserts;
  // At least the key columns of each row; further columns hold the row as the user saw it.
  std::vector<RowMap> deletes;
};

// JSON: empty lists are written as null and null is read as an empty list, the way lists
// without entries travel; missing keys keep their defaults.
void to_json(Json& j, const SortSpec& v);
void from_json(const Json& j, SortSpec& v);
void to_json(Json& j, const TableDataRequest& v);
void from_json(const Json& j, TableDataRequest& v);
void to_json(Json& j, const RowUpdate& v);
void from_json(const Json& j, RowUpdate& v);
void to_json(Json& j, const ChangeSet& v);
void from_json(const Json& j, ChangeSet& v);
void to_json(Json& j, const FullTableWrite& v);
void from_json(const Json& j, FullTableWrite& v);

}  // namespace brume::db
