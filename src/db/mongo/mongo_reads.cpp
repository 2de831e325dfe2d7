// Document reads: collection pages, index lists and read-only shell statements.
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "db/mongo/mongo_plan.h"
#include "db/mongo/mongo_client.h"
#include "db/mongo/mongo_docs.h"
#include "mongosh/format.h"
#include "mongosh/literal.h"

namespace brume::db {

using mongosh::Kind;
using mongosh::Member;
using mongosh::Value;

void to_json(Json& j, const FindRequest& v) {
  j = Json{{"collection", v.Collection}, {"filter", v.Filter}, {"sort", v.Sort},
           {"projection", v.Projection}, {"skip", v.Skip},      {"limit", v.Limit}};
}

void from_json(const Json& j, FindRequest& v) {
  GetIfSet(j, "collection", v.Collection);
  GetIfSet(j, "filter", v.Filter);
  GetIfSet(j, "sort", v.Sort);
  GetIfSet(j, "projection", v.Projection);
  GetIfSet(j, "skip", v.Skip);
  GetIfSet(j, "limit", v.Limit);
}

void to_json(Json& j, const DocPage& v) {
  j = Json{{"columns", v.Columns}, {"rows", Json::array()}, {"docs", v.Docs},
           {"ids", v.IDs},         {"hasMore", v.HasMore}, {"missing", v.Missing}};
  for (const auto& row : v.Rows) {
    Json cells = Json::array();
    for (const auto& cell : row) cells.push_back(cell ? Json(*cell) : Json(nullptr));
    j["rows"].push_back(std::move(cells));
  }
}

void from_json(const Json& j, DocPage& v) {
  GetIfSet(j, "columns", v.Columns);
  GetIfSet(j, "docs", v.Docs);
  GetIfSet(j, "ids", v.IDs);
  GetIfSet(j, "hasMore", v.HasMore);
  GetIfSet(j, "missing", v.Missing);
  if (j.contains("rows")) {
    for (const auto& row : j["rows"]) {
      Row cells;
      for (const auto& cell : row) cells.push_back(cell.is_null() ? Cell() : Cell(cell.get<std::string>()));
      v.Rows.push_back(std::move(cells));
    }
  }
}

void to_json(Json& j, const DocIndex& v) { j = Json{{"name", v.Name}, {"keys", v.Keys}, {"unique", v.Unique}}; }

void from_json(const Json& j, DocIndex& v) {
  GetIfSet(j, "name", v.Name);
  GetIfSet(j, "keys", v.Keys);
  GetIfSet(j, "unique", v.Unique);
}

void to_json(Json& j, const DocResult& v) {
  j = Json{{"statement", v.Statement}, {"page", nullptr},    {"value", v.Value},
           {"rowsAffected", v.RowsAffected}, {"error", v.Error}, {"durationMs", v.DurationMs}};
  if (v.Page) j["page"] = *v.Page;
}

void from_json(const Json& j, DocResult& v) {
  GetIfSet(j, "statement", v.Statement);
  if (j.contains("page") && !j["page"].is_null()) v.Page = j["page"].get<DocPage>();
  GetIfSet(j, "value", v.Value);
  GetIfSet(j, "rowsAffected", v.RowsAffected);
  GetIfSet(j, "error", v.Error);
  GetIfSet(j, "durationMs", v.DurationMs);
}

Result<Value> parseDoc(std::string_view text, std::string_view label) {
  if (text.empty()) return Value::Doc();
  auto parsed = mongosh::ParseValue(text);
  if (!parsed) return Fail(parsed.error().Wrap(label));
  if (!parsed->IsDoc()) return Failf("{} must be a document like {{ field: value }}", label);
  return std::move(*parsed);
}

DocPage pageFromDocs(std::vector<Value> docs, int64_t limit) {
  DocPage page;
  if (limit > 0 && static_cast<int64_t>(docs.size()) > limit) {
    page.HasMore = true;
    docs.resize(static_cast<size_t>(limit));
  }
  std::map<std::string, size_t, std::less<>> index;
  auto add = [&](const std::string& name) {
    if (index.contains(name)) return;
    index.emplace(name, page.Columns.size());
    page.Columns.push_back(Column{.name = name, .type = "null", .primaryKey = name == "_id", .nullable = true});
  };
  for (const auto& doc : docs) {
    if (doc.Get("_id")) {
      add("_id");
      break;
    }
  }
  for (const auto& doc : docs) {
    for (const auto& m : doc.members) add(m.name);
  }
  for (const auto& doc : docs) {
    Row row(page.Columns.size());
    std::vector<bool> present(page.Columns.size(), false);
    for (const auto& m : doc.members) {
      size_t col = index.at(m.name);
      auto& column = page.Columns[col];
      if (column.type == "null" && m.value.kind != Kind::kNull) column.type = BSONType(&m.value);
      row[col] = cellText(&m.value);
      present[col] = true;
    }
    std::vector<int> missing;
    for (size_t col = 0; col < present.size(); ++col) {
      if (!present[col]) missing.push_back(static_cast<int>(col));
    }
    page.Missing.push_back(std::move(missing));
    page.Rows.push_back(std::move(row));
    page.Docs.push_back(mongosh::Format(doc, true));
    const Value* id = doc.Get("_id");
    page.IDs.push_back(mongosh::Canonical(id ? *id : Value::Null()));
  }
  return page;
}

Result<std::vector<Value>> collect(const Context& ctx, MongoCursor cursor, int64_t maximum) {
  std::vector<Value> out;
  const bson_t* doc;
  while (static_cast<int64_t>(out.size()) < maximum + 1) {
    if (ctx.Done()) return Fail(ctx.Err().error());
    if (!mongoc_cursor_next(cursor.get(), &doc)) break;
    out.push_back(mongosh::FromBson(doc));
  }
  bson_error_t err;
  if (mongoc_cursor_error(cursor.get(), &err)) return Fail(mongoError(err));
  return out;
}

namespace {

// The options document of a find: only the members that apply.
mongosh::Bson FindOpts(const Value& sort, const Value& projection, std::optional<int64_t> skip, int64_t limit) {
  Value opts = Value::Doc();
  if (skip) opts.members.push_back(Member{"skip", Value::Int64(*skip)});
  opts.members.push_back(Member{"limit", Value::Int64(limit)});
  if (!sort.members.empty()) opts.members.push_back(Member{"sort", sort});
  if (!projection.members.empty()) opts.members.push_back(Member{"projection", projection});
  return mongosh::ToBson(opts);
}

std::optional<int64_t> Number(const Value& v) {
  if (v.kind == Kind::kInt32 || v.kind == Kind::kInt64) return v.integer;
  if (v.kind == Kind::kDouble) return static_cast<int64_t>(v.number);
  return std::nullopt;
}

const Value* Arg(const mongosh::Call& call, size_t i) { return i < call.Args.size() ? &call.Args[i] : nullptr; }

Value DocArg(const mongosh::Call& call, size_t i) {
  const Value* v = Arg(call, i);
  return v && v->IsDoc() ? *v : Value::Doc();
}

Result<DocPage> RunFind(const Context& ctx, const MongoLease& lease, const mongosh::Call& call, int64_t cap) {
  Value projection = DocArg(call, 1);
  Value sort = Value::Doc();
  int64_t skip = 0;
  for (const auto& c : call.Chain) {
    const Value* x = c.Args.empty() ? nullptr : &c.Args[0];
    if (c.Method == "skip") {
      if (auto n = x ? Number(*x) : std::nullopt) skip = *n;
    } else if (c.Method == "sort") {
      sort = x && x->IsDoc() ? *x : Value::Doc();
    } else if (c.Method == "limit") {
      if (auto n = x ? Number(*x) : std::nullopt; n && *n > 0 && *n < cap) cap = *n;
    } else if (c.Method == "project" || c.Method == "projection") {
      projection = x && x->IsDoc() ? *x : Value::Doc();
    }
  }
  if (call.Method == "findOne") cap = 1;
  auto coll = lease.collection(call.Collection);
  auto filter = mongosh::ToBson(DocArg(call, 0));
  auto opts = FindOpts(sort, projection, skip, cap + 1);
  MongoCursor cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr));
  auto docs = BRUME_TRY(collect(ctx, std::move(cursor), cap));
  return pageFromDocs(std::move(docs), cap);
}

// The reply of a command as a value; the reply's server message on failure.
Result<Value> Command(const Context& ctx, mongoc_database_t* db, const Value& command) {
  auto cmd = mongosh::ToBson(command);
  BsonReply reply;
  BRUME_CHECK(runMongoCommand(ctx, db, cmd.get(), reply.get()));
  return mongosh::FromBson(reply.get());
}

Result<DocResult> RunRead(const Context& ctx, const MongoLease& lease, const mongosh::Call& call, int64_t cap) {
  DocResult out;
  const std::string& m = call.Method;
  bson_error_t err;
  if (m == "find" || m == "findOne") {
    out.Page = BRUME_TRY(RunFind(ctx, lease, call, cap));
  } else if (m == "aggregate") {
    const Value* arg = Arg(call, 0);
    Value pipeline = arg && arg->kind == Kind::kArray ? *arg : Value::Array();
    auto coll = lease.collection(call.Collection);
    auto bson = mongosh::ToBson(pipeline);
    MongoCursor cursor(mongoc_collection_aggregate(coll.get(), MONGOC_QUERY_NONE, bson.get(), nullptr, nullptr));
    out.Page = pageFromDocs(BRUME_TRY(collect(ctx, std::move(cursor), cap)), cap);
  } else if (m == "distinct") {
    const Value* key = Arg(call, 0);
    Value cmd = Value::Doc({{"distinct", Value::String(call.Collection)},
                            {"key", Value::String(key && key->kind == Kind::kString ? key->text : "")},
                            {"query", DocArg(call, 1)}});
    Value reply = BRUME_TRY(Command(ctx, lease.db(), cmd));
    const Value* values = reply.Get("values");
    out.Value = mongosh::Format(values && values->kind == Kind::kArray ? *values : Value::Array(), true);
  } else if (m == "countDocuments" || m == "estimatedDocumentCount") {
    BRUME_CHECK(ctx.Err());
    auto coll = lease.collection(call.Collection);
    int64_t n;
    if (m == "countDocuments") {
      auto filter = mongosh::ToBson(DocArg(call, 0));
      n = mongoc_collection_count_documents(coll.get(), filter.get(), nullptr, nullptr, nullptr, &err);
    } else {
      n = mongoc_collection_estimated_document_count(coll.get(), nullptr, nullptr, nullptr, &err);
    }
    if (n < 0) return Fail(mongoError(err));
    out.Value = std::to_string(n);
  } else if (m == "runCommand") {
    out.Value = mongosh::Format(BRUME_TRY(Command(ctx, lease.db(), DocArg(call, 0))), true);
  } else {
    return Failf("{}() changes data", m);
  }
  return out;
}

}  // namespace

Result<DocPage> MongoClient::Find(const Context& ctx, const FindRequest& request) {
  Value filter = BRUME_TRY(parseDoc(request.Filter, "Filter"));
  Value sort = BRUME_TRY(parseDoc(request.Sort, "Sort"));
  Value projection = BRUME_TRY(parseDoc(request.Projection, "Projection"));
  int64_t limit = request.Limit <= 0 ? 100 : request.Limit;
  BRUME_CHECK(ctx.Err());
  auto lease = Lease();
  auto coll = lease.collection(request.Collection);
  auto f = mongosh::ToBson(filter);
  auto opts = FindOpts(sort, projection, request.Skip, limit + 1);
  MongoCursor cursor(mongoc_collection_find_with_opts(coll.get(), f.get(), opts.get(), nullptr));
  auto docs = BRUME_TRY(collect(ctx, std::move(cursor), limit));
  return pageFromDocs(std::move(docs), limit);
}

Result<std::vector<DocIndex>> MongoClient::ListIndexes(const Context& ctx, std::string_view collection) {
  BRUME_CHECK(ctx.Err());
  auto lease = Lease();
  auto coll = lease.collection(collection);
  MongoCursor cursor(mongoc_collection_find_indexes_with_opts(coll.get(), nullptr));
  auto specs = BRUME_TRY(collect(ctx, std::move(cursor), INT64_MAX - 1));
  std::vector<DocIndex> out;
  for (const auto& spec : specs) {
    DocIndex index;
    if (const Value* n = spec.Get("name"); n && n->kind == Kind::kString) index.Name = n->text;
    const Value* key = spec.Get("key");
    index.Keys = key ? mongosh::Format(*key, false) : "null";
    if (const Value* u = spec.Get("unique"); u && u->kind == Kind::kBool) index.Unique = u->boolean;
    out.push_back(std::move(index));
  }
  return out;
}

std::vector<DocResult> MongoClient::RunReads(const Context& ctx, const std::vector<mongosh::Call>& calls, int64_t cap) {
  std::vector<DocResult> out;
  auto lease = Lease();
  for (const auto& call : calls) {
    auto started = std::chrono::steady_clock::now();
    auto result = RunRead(ctx, lease, call, cap);
    DocResult r = result ? std::move(*result) : DocResult{.Error = result.error().message()};
    r.Statement = call.Text;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    r.DurationMs = static_cast<double>(us.count()) / 1000.0;
    out.push_back(std::move(r));
    // A cancelled script ends at the statement the cancel reached.
    if (ctx.Done()) break;
  }
  return out;
}

}  // namespace brume::db
