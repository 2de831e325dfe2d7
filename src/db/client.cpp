#include "db/client.h"

namespace brume::db {

void to_json(Json& j, const ColumnInfo& v) {
  j = Json{{"position", v.position}, {"name", v.name},       {"type", v.type},
           {"nullable", v.nullable}, {"default", v.Default}, {"primaryKey", v.primaryKey},
           {"autoIncrement", v.autoIncrement}, {"comment", v.comment}};
}

void from_json(const Json& j, ColumnInfo& v) {
  v.position = j.value("position", 0);
  v.name = j.value("name", "");
  v.type = j.value("type", "");
  v.nullable = j.value("nullable", false);
  v.Default = j.contains("default") ? j.at("default").get<std::optional<std::string>>() : std::nullopt;
  v.primaryKey = j.value("primaryKey", false);
  v.autoIncrement = j.value("autoIncrement", false);
  v.comment = j.value("comment", "");
}

void to_json(Json& j, const TableMeta& v) {
  j = Json::object();
  auto text = [&j](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  text("engine", v.engine);
  text("rowFormat", v.rowFormat);
  text("charset", v.charset);
  text("collation", v.collation);
  j["rowCount"] = v.rowCount;
  j["avgRowLength"] = v.avgRowLength;
  j["dataBytes"] = v.dataBytes;
  j["indexBytes"] = v.indexBytes;
  j["totalBytes"] = v.totalBytes;
  j["freeBytes"] = v.freeBytes;
  j["autoIncrement"] = v.autoIncrement;
  text("createdAt", v.createdAt);
  text("updatedAt", v.updatedAt);
  text("owner", v.owner);
  text("tablespace", v.tablespace);
  text("comment", v.comment);
}

void from_json(const Json& j, TableMeta& v) {
  v.engine = j.value("engine", "");
  v.rowFormat = j.value("rowFormat", "");
  v.charset = j.value("charset", "");
  v.collation = j.value("collation", "");
  v.rowCount = j.value("rowCount", int64_t{-1});
  v.avgRowLength = j.value("avgRowLength", int64_t{-1});
  v.dataBytes = j.value("dataBytes", int64_t{-1});
  v.indexBytes = j.value("indexBytes", int64_t{-1});
  v.totalBytes = j.value("totalBytes", int64_t{-1});
  v.freeBytes = j.value("freeBytes", int64_t{-1});
  v.autoIncrement = j.value("autoIncrement", int64_t{-1});
  v.createdAt = j.value("createdAt", "");
  v.updatedAt = j.value("updatedAt", "");
  v.owner = j.value("owner", "");
  v.tablespace = j.value("tablespace", "");
  v.comment = j.value("comment", "");
}

void to_json(Json& j, const TableStructure& v) {
  j = Json{{"schema", v.schema},   {"name", v.name},           {"type", v.type},
           {"columns", v.columns}, {"indexes", v.indexes},     {"foreignKeys", v.foreignKeys},
           {"triggers", v.triggers}, {"ddl", v.ddl}};
  if (v.info) j["info"] = *v.info;
}

void from_json(const Json& j, TableStructure& v) {
  auto list = [&j](const char* key, auto& out) {
    if (j.contains(key) && !j.at(key).is_null()) j.at(key).get_to(out);
  };
  v.schema = j.value("schema", "");
  v.name = j.value("name", "");
  v.type = j.value("type", "");
  list("columns", v.columns);
  list("indexes", v.indexes);
  list("foreignKeys", v.foreignKeys);
  if (j.contains("triggers")) v.triggers = j.at("triggers").get<std::optional<std::vector<TriggerInfo>>>();
  if (j.contains("info") && !j.at("info").is_null()) v.info = j.at("info").get<TableMeta>();
  v.ddl = j.value("ddl", "");
}

}  // namespace brume::db
