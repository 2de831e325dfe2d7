/*
 * Holds the engine-independent helpers of the client contract: a mark carried on a context, the
 * limits of a page request, and the JSON form of the structure records. Each to_json has a
 * from_json that accepts what it wrote, including keys left out because a value was empty or
 * absent.
 */
#include "db/client.h"
#include "db/reviewed.h"

namespace brume::db {

namespace {
// Only the address serves as the key, so no other context value can collide with it; the content
// is not read.
const char kReviewedKey = 0;
}  // namespace

Context ForReviewed(const Context& ctx) { return WithValue(ctx, &kReviewedKey, std::make_shared<const bool>(true)); }

// Tests only that the mark is present, not the bool stored under it.
bool Reviewed(const Context& ctx) { return ctx.Value(&kReviewedKey) != nullptr; }

TableDataRequest ClampPage(TableDataRequest req) {
  if (req.page_size <= 0) req.page_size = 200;
  if (req.page_size > 10000) req.page_size = 10000;
  if (req.page < 0) req.page = 0;
  return req;
}

bool TotalFromFirstPage(const TableDataRequest& req, TableData& out) {
  // A full page proves nothing: 200 rows at size 200 may have more behind them, while 199 rows are
  // the whole table. When false is returned, `out` is unchanged.
  if (req.page != 0 || static_cast<int64_t>(out.rows.size()) >= req.page_size) return false;
  out.total = static_cast<int64_t>(out.rows.size());
  out.totalExact = true;
  return true;
}

void to_json(Json& j, const ColumnInfo& v) {
  j = Json::object();
  BRUME_JSON_PUT(j, v, position, name, type, nullable, primaryKey, autoIncrement, comment);
  // `default` is a C++ keyword and can't name a field, so this key is handled by hand.
  j["default"] = v.default_value;
}

void from_json(const Json& j, ColumnInfo& v) {
  BRUME_JSON_GET(j, v, position, name, type, nullable, primaryKey, autoIncrement, comment);
  v.default_value = j.contains("default") ? j.at("default").get<std::optional<std::string>>() : std::nullopt;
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
  BRUME_JSON_PUT(j, v, rowCount, avgRowLength, dataBytes, indexBytes, totalBytes, freeBytes, autoIncrement);
  text("createdAt", v.createdAt);
  text("updatedAt", v.updatedAt);
  text("owner", v.owner);
  text("tablespace", v.tablespace);
  text("comment", v.comment);
}

void from_json(const Json& j, TableMeta& v) {
  BRUME_JSON_GET(j, v, engine, rowFormat, charset, collation, rowCount, avgRowLength, dataBytes, indexBytes, totalBytes,
                 freeBytes, autoIncrement, createdAt, updatedAt, owner, tablespace, comment);
}

void to_json(Json& j, const TableStructure& v) {
  j = Json::object();
  BRUME_JSON_PUT(j, v, schema, name, type, columns, indexes, foreignKeys, triggers, ddl);
  if (v.info) j["info"] = *v.info;
}

void from_json(const Json& j, TableStructure& v) {
  // A missing or null list leaves the target vector as it was.
  auto list = [&j](const char* key, auto& out) {
    if (j.contains(key) && !j.at(key).is_null()) j.at(key).get_to(out);
  };
  v.schema = j.value("schema", "");
  v.name = j.value("name", "");
  v.type = j.value("type", "");
  list("columns", v.columns);
  list("indexes", v.indexes);
  list("foreignKeys", v.foreignKeys);
  // Null is passed on rather than skipped, because absent triggers mean they could not be read,
  // while an empty list means there are none.
  if (j.contains("triggers")) v.triggers = j.at("triggers").get<std::optional<std::vector<TriggerInfo>>>();
  if (j.contains("info") && !j.at("info").is_null()) v.info = j.at("info").get<TableMeta>();
  v.ddl = j.value("ddl", "");
}

}  // namespace brume::db
