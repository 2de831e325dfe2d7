// Document reads: collection pages, index lists and read-only shell statements.
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "db/mongo/mongo_client.h"
#include "db/mongo/mongo_docs.h"
#include "db/mongo/mongo_plan.h"
#include "mongosh/format.h"
#include "mongosh/literal.h"

namespace brume::db {

using mongosh::Kind;
using mongosh::Member;
using mongosh::Value;

void to_json(Json& j, const FindRequest& v) {
  j = Json{{"collection", v.collection}, {"filter", v.filter}, {"sort", v.sort},
           {"projection", v.projection}, {"skip", v.skip},     {"limit", v.limit}};
}

void from_json(const Json& j, FindRequest& v) {
  GetIfSet(j, "collection", v.collection);
  GetIfSet(j, "filter", v.filter);
  GetIfSet(j, "sort", v.sort);
  GetIfSet(j, "projection", v.projection);
  GetIfSet(j, "skip", v.skip);
  GetIfSet(j, "limit", v.limit);
}

// A cell without text is written as JSON null and read back as an empty cell, so null and the
// empty string stay apart.
void to_json(Json& j, const DocPage& v) {
  j = Json{{"columns", v.columns}, {"rows", Json::array()}, {"docs", v.docs},
           {"ids", v.ids},         {"hasMore", v.has_more}, {"missing", v.missing}};
  for (const auto& row : v.rows) {
    Json cells = Json::array();
    for (const auto& cell : row) cells.push_back(cell ? Json(*cell) : Json(nullptr));
    j["rows"].push_back(std::move(cells));
  }
}

void from_json(const Json& j, DocPage& v) {
  GetIfSet(j, "columns", v.columns);
  GetIfSet(j, "docs", v.docs);
  GetIfSet(j, "ids", v.ids);
  GetIfSet(j, "hasMore", v.has_more);
  GetIfSet(j, "missing", v.missing);
  if (j.contains("rows")) {
    for (const auto& row : j["rows"]) {
      Row cells;
      for (const auto& cell : row) cells.push_back(cell.is_null() ? Cell() : Cell(cell.get<std::string>()));
      v.rows.push_back(std::move(cells));
    }
  }
}

void to_json(Json& j, const DocIndex& v) { j = Json{{"name", v.name}, {"keys", v.keys}, {"unique", v.unique}}; }

void from_json(const Json& j, DocIndex& v) {
  GetIfSet(j, "name", v.name);
  GetIfSet(j, "keys", v.keys);
  GetIfSet(j, "unique", v.unique);
}

void to_json(Json& j, const DocResult& v) {
  j = Json{{"statement", v.statement},        {"page", nullptr},  {"value", v.value},
           {"rowsAffected", v.rows_affected}, {"error", v.error}, {"durationMs", v.duration_ms}};
  if (v.page) j["page"] = *v.page;
}

void from_json(const Json& j, DocResult& v) {
  GetIfSet(j, "statement", v.statement);
  if (j.contains("page") && !j["page"].is_null()) v.page = j["page"].get<DocPage>();
  GetIfSet(j, "value", v.value);
  GetIfSet(j, "rowsAffected", v.rows_affected);
  GetIfSet(j, "error", v.error);
  GetIfSet(j, "durationMs", v.duration_ms);
}

// Turns the text of a request field into a document. Empty text counts as an empty document, and
// the label names the field in the error: [1] as a filter gives "Filter must be a document like {
// field: value }".
Result<Value> ParseDoc(std::string_view text, std::string_view label) {
  if (text.empty()) return Value::Doc();
  auto parsed = mongosh::ParseValue(text);
  if (!parsed) return Fail(parsed.error().Wrap(label));
  if (!parsed->IsDoc()) return Failf("{} must be a document like {{ field: value }}", label);
  return std::move(*parsed);
}

// Builds the grid in two passes: first the columns over all kept documents, since fields may
// differ from one to the next, then one row per document at that full width. rows, docs, ids and
// missing run in parallel, so index i in each belongs to the same document. For {a: 1, _id: 7} and
// {_id: 8, b: 2} the columns are _id, a, b and missing is [2] and [1].
DocPage PageFromDocs(std::vector<Value> docs, int64_t limit) {
  DocPage page;
  // Callers fetch one document past the limit, and its presence is the sign of another page. With
  // limit 100, 101 documents set has_more and are cut to 100, while exactly 100 leave it false. A
  // limit of zero or less cuts nothing.
  if (limit > 0 && static_cast<int64_t>(docs.size()) > limit) {
    page.has_more = true;
    docs.resize(static_cast<size_t>(limit));
  }
  std::map<std::string, size_t, std::less<>> index;
  auto add = [&](const std::string& name) {
    if (index.contains(name)) return;
    index.emplace(name, page.columns.size());
    page.columns.push_back(Column{.name = name, .type = "null", .primaryKey = name == "_id", .nullable = true});
  };
  // _id becomes the first column wherever it stands in the documents, and gets none when no
  // document has it.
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
    Row row(page.columns.size());
    std::vector<bool> present(page.columns.size(), false);
    for (const auto& m : doc.members) {
      size_t col = index.at(m.name);
      auto& column = page.columns[col];
      // The first non-null value fixes the column's type: null and then an int gives "int", and a
      // string further down doesn't change it. A column holding nulls alone stays "null".
      if (column.type == "null" && m.value.kind != Kind::kNull) column.type = BSONType(&m.value);
      row[col] = CellText(&m.value);
      present[col] = true;
    }
    // CellText gives no text for null, and an absent field leaves its cell empty too, so the
    // positions of absent fields are kept here to tell the two apart.
    std::vector<int> missing;
    for (size_t col = 0; col < present.size(); ++col) {
      if (!present[col]) missing.push_back(static_cast<int>(col));
    }
    page.missing.push_back(std::move(missing));
    page.rows.push_back(std::move(row));
    page.docs.push_back(mongosh::Format(doc, true));
    const Value* id = doc.Get("_id");
    page.ids.push_back(mongosh::Canonical(id ? *id : Value::Null()));
  }
  return page;
}

// Reads up to maximum + 1 documents, the extra one being what PageFromDocs needs for has_more.
// maximum must stay below INT64_MAX or the sum overflows. A cancel or a cursor error discards what
// was read.
Result<std::vector<Value>> Collect(const Context& ctx, MongoCursor cursor, int64_t maximum) {
  std::vector<Value> out;
  const bson_t* doc;
  while (static_cast<int64_t>(out.size()) < maximum + 1) {
    if (ctx.Done()) return Fail(ctx.Err().error());
    if (!mongoc_cursor_next(cursor.get(), &doc)) break;
    // The driver keeps doc valid only until the next cursor call, so it is converted right away.
    out.push_back(mongosh::FromBson(doc));
  }
  bson_error_t err;
  // mongoc_cursor_next returns false both at the end and on failure. This call tells them apart;
  // without it a broken read would pass as a short page.
  if (mongoc_cursor_error(cursor.get(), &err)) return Fail(MongoError(err));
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

// Shell numbers may arrive as integers or doubles; a double loses its fraction, so 2.9 gives 2.
// Other kinds give nullopt, and the caller keeps its earlier value.
std::optional<int64_t> Number(const Value& v) {
  if (v.kind == Kind::kInt32 || v.kind == Kind::kInt64) return v.integer;
  if (v.kind == Kind::kDouble) return static_cast<int64_t>(v.number);
  return std::nullopt;
}

const Value* Arg(const mongosh::Call& call, size_t i) { return i < call.args.size() ? &call.args[i] : nullptr; }

Value DocArg(const mongosh::Call& call, size_t i) {
  const Value* v = Arg(call, i);
  return v && v->IsDoc() ? *v : Value::Doc();
}

// Runs find and findOne with their chained calls folded into one set of options. The cursor
// contacts the server at its first fetch, inside Collect, where the context has just been checked.
Result<DocPage> RunFind(const Context& ctx, const MongoLease& lease, const mongosh::Call& call, int64_t cap) {
  Value projection = DocArg(call, 1);
  Value sort = Value::Doc();
  int64_t skip = 0;
  // Chained calls apply in written order: a later sort, skip or projection replaces the earlier
  // one, and a chained projection replaces the second argument of find.
  for (const auto& c : call.chain) {
    const Value* x = c.args.empty() ? nullptr : &c.args[0];
    if (c.method == "skip") {
      if (auto n = x ? Number(*x) : std::nullopt) skip = *n;
    } else if (c.method == "sort") {
      sort = x && x->IsDoc() ? *x : Value::Doc();
    } else if (c.method == "limit") {
      // A limit can only lower the cap, and zero or negative ones are ignored: with cap 200,
      // limit(20) gives 20 and limit(500) leaves 200.
      if (auto n = x ? Number(*x) : std::nullopt; n && *n > 0 && *n < cap) cap = *n;
    } else if (c.method == "project" || c.method == "projection") {
      projection = x && x->IsDoc() ? *x : Value::Doc();
    }
  }
  // Set after the chain so that findOne shows one document whatever the chain says. The server is
  // still asked for up to two, so has_more tells whether others match.
  if (call.method == "findOne") cap = 1;
  auto coll = lease.Collection(call.collection);
  auto filter = mongosh::ToBson(DocArg(call, 0));
  auto opts = FindOpts(sort, projection, skip, cap + 1);
  MongoCursor cursor(mongoc_collection_find_with_opts(coll.get(), filter.Get(), opts.Get(), nullptr));
  auto docs = BRUME_TRY(Collect(ctx, std::move(cursor), cap));
  return PageFromDocs(std::move(docs), cap);
}

// The reply of a command as a value; the reply's server message on failure.
Result<Value> Command(const Context& ctx, mongoc_database_t* db, const Value& command) {
  auto cmd = mongosh::ToBson(command);
  BsonReply reply;
  BRUME_CHECK(RunMongoCommand(ctx, db, cmd.Get(), reply.Get()));
  return mongosh::FromBson(reply.Get());
}

// Runs one call: find and aggregate fill page, the other accepted methods put text into value. A
// method not named here is refused.
Result<DocResult> RunRead(const Context& ctx, const MongoLease& lease, const mongosh::Call& call, int64_t cap) {
  DocResult out;
  const std::string& m = call.method;
  bson_error_t err;
  if (m == "find" || m == "findOne") {
    out.page = BRUME_TRY(RunFind(ctx, lease, call, cap));
  } else if (m == "aggregate") {
    const Value* arg = Arg(call, 0);
    Value pipeline = arg && arg->kind == Kind::kArray ? *arg : Value::Array();
    auto coll = lease.Collection(call.collection);
    auto bson = mongosh::ToBson(pipeline);
    // The pipeline gets no $limit of its own; Collect stops reading after cap + 1 documents
    // instead.
    MongoCursor cursor(mongoc_collection_aggregate(coll.get(), MONGOC_QUERY_NONE, bson.Get(), nullptr, nullptr));
    out.page = PageFromDocs(BRUME_TRY(Collect(ctx, std::move(cursor), cap)), cap);
  } else if (m == "distinct") {
    const Value* key = Arg(call, 0);
    Value cmd = Value::Doc({{"distinct", Value::String(call.collection)},
                            {"key", Value::String(key && key->kind == Kind::kString ? key->text : "")},
                            {"query", DocArg(call, 1)}});
    Value reply = BRUME_TRY(Command(ctx, lease.Db(), cmd));
    const Value* values = reply.Get("values");
    out.value = mongosh::Format(values && values->kind == Kind::kArray ? *values : Value::Array(), true);
  } else if (m == "countDocuments" || m == "estimatedDocumentCount") {
    // The driver's count calls take no context, so a cancel is caught here, before the call, and
    // not while it runs.
    BRUME_CHECK(ctx.Err());
    auto coll = lease.Collection(call.collection);
    int64_t n;
    if (m == "countDocuments") {
      auto filter = mongosh::ToBson(DocArg(call, 0));
      n = mongoc_collection_count_documents(coll.get(), filter.Get(), nullptr, nullptr, nullptr, &err);
    } else {
      n = mongoc_collection_estimated_document_count(coll.get(), nullptr, nullptr, nullptr, &err);
    }
    if (n < 0) return Fail(MongoError(err));
    out.value = std::to_string(n);
  } else if (m == "runCommand") {
    out.value = mongosh::Format(BRUME_TRY(Command(ctx, lease.Db(), DocArg(call, 0))), true);
  } else {
    return Failf("{}() changes data", m);
  }
  return out;
}

}  // namespace

// All three texts are parsed before a client is leased, so a mistyped filter fails without
// reaching the server. A limit of zero or less means 100.
Result<DocPage> MongoClient::Find(const Context& ctx, const FindRequest& request) {
  Value filter = BRUME_TRY(ParseDoc(request.filter, "Filter"));
  Value sort = BRUME_TRY(ParseDoc(request.sort, "Sort"));
  Value projection = BRUME_TRY(ParseDoc(request.projection, "Projection"));
  int64_t limit = request.limit <= 0 ? 100 : request.limit;
  BRUME_CHECK(ctx.Err());
  auto lease = Lease();
  auto coll = lease.Collection(request.collection);
  auto f = mongosh::ToBson(filter);
  auto opts = FindOpts(sort, projection, request.skip, limit + 1);
  MongoCursor cursor(mongoc_collection_find_with_opts(coll.get(), f.Get(), opts.Get(), nullptr));
  auto docs = BRUME_TRY(Collect(ctx, std::move(cursor), limit));
  return PageFromDocs(std::move(docs), limit);
}

Result<std::vector<DocIndex>> MongoClient::ListIndexes(const Context& ctx, std::string_view collection) {
  BRUME_CHECK(ctx.Err());
  auto lease = Lease();
  auto coll = lease.Collection(collection);
  MongoCursor cursor(mongoc_collection_find_indexes_with_opts(coll.get(), nullptr));
  // Index specs are not paged, and INT64_MAX - 1 is the largest maximum whose + 1 in Collect
  // doesn't overflow.
  auto specs = BRUME_TRY(Collect(ctx, std::move(cursor), INT64_MAX - 1));
  std::vector<DocIndex> out;
  for (const auto& spec : specs) {
    DocIndex index;
    if (const Value* n = spec.Get("name"); n && n->kind == Kind::kString) index.name = n->text;
    const Value* key = spec.Get("key");
    index.keys = key ? mongosh::Format(*key, false) : "null";
    if (const Value* u = spec.Get("unique"); u && u->kind == Kind::kBool) index.unique = u->boolean;
    out.push_back(std::move(index));
  }
  return out;
}

// Runs the calls in order on one lease. A failed call becomes a result with its error text and the
// next one still runs, so result i belongs to call i; only a cancel makes the list shorter.
std::vector<DocResult> MongoClient::RunReads(const Context& ctx, const std::vector<mongosh::Call>& calls, int64_t cap) {
  std::vector<DocResult> out;
  auto lease = Lease();
  for (const auto& call : calls) {
    auto started = std::chrono::steady_clock::now();
    auto result = RunRead(ctx, lease, call, cap);
    DocResult r = result ? std::move(*result) : DocResult{.error = result.error().Message()};
    r.statement = call.text;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    r.duration_ms = static_cast<double>(us.count()) / 1000.0;
    out.push_back(std::move(r));
    // A cancelled script ends at the statement the cancel reached.
    if (ctx.Done()) break;
  }
  return out;
}

}  // namespace brume::db
