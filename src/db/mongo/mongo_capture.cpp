/*
 * Turns write requests into planned operations, runs them in order and records each touched
 * document before and after. CaptureDocWrites plans everything first, then picks one of two
 * routes: a transaction that is committed or aborted, or, without one, a simulation from reads
 * that comes before any real write. Both routes go through RunOps, which resolves grid edits and
 * hands each operation to RunOp, and that picks the insert, matched, restore or other path. Images
 * are looked up by canonical _id text, so reads, writes and rows agree on which document is meant.
 * One lease and one optional session are shared by all the operations of a call.
 */
#include "db/mongo/mongo_capture.h"

#include <chrono>

#include <fmt/format.h>

#include "mongosh/format.h"
#include "mongosh/literal.h"

namespace brume::db {

using mongosh::Kind;
using mongosh::Value;

namespace {

// The id is made on the client with the default context of libbson, so it is known before the
// insert is sent.
Value NewObjectID() {
  bson_oid_t oid;
  bson_oid_init(&oid, nullptr);
  return Value::ObjectId(std::string_view(reinterpret_cast<const char*>(oid.bytes), 12));
}

const char* UndoReason(const std::string& method) {
  if (method == "drop") return "Dropping a collection can't be undone";
  if (method == "createIndex" || method == "dropIndex") return "Index changes can't be undone";
  if (method == "aggregate") return "Aggregations that write can't be undone";
  if (method == "runCommand") return "Commands can't be undone";
  return "";
}

// Copies the named option into cmd when opts holds it.
void CopyOpts(const Value& opts, Value& cmd, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const Value* v = opts.Get(name)) cmd.members.push_back({name, *v});
  }
}

// Builds {"$in": [ids]}, used as the condition on _id both to read images and to pin a write to
// the documents read.
Value In(const std::vector<Value>& ids) { return Value::Doc({{"$in", Value::Array(ids)}}); }

// The generated name of an index: field_value pairs joined by "_".
std::string IndexName(const Value& keys) {
  std::string out;
  for (const auto& m : keys.members) {
    std::string v = mongosh::Format(m.value, false);
    // Quotes around a formatted string value are dropped, so a key title with the value 'text'
    // gives title_text, while {a: 1, b: -1} gives a_1_b_-1.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    if (!out.empty()) out += "_";
    out += m.name + "_" + v;
  }
  return out;
}

}  // namespace

Error DocStaleErr() { return Error("brume:stale-preview Data changed since you previewed it — review again"); }

// Replies may carry counts in different numeric types, so a double such as 3.0 gives 3. A missing
// field counts as 0, which lets callers pass the result of Get unchecked.
int64_t CountOf(const Value* v) {
  if (v == nullptr) return 0;
  if (v->kind == Kind::kInt32 || v->kind == Kind::kInt64) return v->integer;
  if (v->kind == Kind::kDouble) return static_cast<int64_t>(v->number);
  return 0;
}

RowMap DocKey(const Value& id) { return RowMap{{"_id", CellText(&id)}}; }

std::string RestoreData(const Value* before, const Value* after) {
  return mongosh::Canonical(
      Value::Doc({{"before", before ? *before : Value::Null()}, {"after", after ? *after : Value::Null()}}));
}

std::string DocRequestText(const std::string& script, const DocChangeSet* changes,
                           const std::vector<StatementChange>& statements) {
  if (changes == nullptr) return script;
  std::string out;
  for (const auto& st : statements) {
    if (!out.empty()) out += "\n";
    out += st.sql + ";";
  }
  return out;
}

// Every read and write of the runner must carry these options: a read sent without the session
// would run outside the transaction and miss its uncommitted writes. Without a session the options
// stay empty.
Result<void> DocRunner::SessionOpts(bson_t* opts) {
  if (session_ == nullptr) return {};
  bson_error_t err;
  if (!mongoc_client_session_append(session_, opts, &err)) return Fail(MongoError(err));
  return {};
}

Result<Value> DocRunner::Command(const Value& cmd) {
  BRUME_CHECK(ctx_.Err());
  mongosh::Bson body = mongosh::ToBson(cmd);
  BsonReply opts;
  BRUME_CHECK(SessionOpts(opts.Get()));
  BsonReply reply;
  bson_error_t err;
  bool ok = mongoc_database_command_with_opts(lease_.Db(), body.Get(), nullptr, opts.Get(), reply.Get(), &err);
  if (!ok) return Fail(MongoError(err));
  Value out = mongosh::FromBson(reply.Get());
  // The server can answer a write command with ok while single writes in it failed, so the reply
  // itself is searched. Only the first error is reported.
  if (const Value* errors = out.Get("writeErrors"); errors && errors->kind == Kind::kArray && !errors->items.empty()) {
    const Value& first = errors->items[0];
    const Value* msg = first.kind == Kind::kDocument ? first.Get("errmsg") : nullptr;
    if (msg && msg->kind == Kind::kString) return Fail(msg->text);
    return Fail("write error");
  }
  if (const Value* wce = out.Get("writeConcernError")) {
    return Failf("write concern error: {}", mongosh::Format(*wce, false));
  }
  return out;
}

// Ids with no stored document are simply absent from the map, so callers must handle a failed
// lookup. An empty id list returns at once without a query.
Result<std::map<std::string, Value>> DocRunner::Fetch(const std::string& coll, const std::vector<Value>& ids) {
  std::map<std::string, Value> out;
  if (ids.empty()) return out;
  BRUME_CHECK(ctx_.Err());
  mongosh::Bson filter = mongosh::ToBson(Value::Doc({{"_id", In(ids)}}));
  BsonReply opts;
  BRUME_CHECK(SessionOpts(opts.Get()));
  auto collection = lease_.Collection(coll);
  MongoCursor cursor(mongoc_collection_find_with_opts(collection.get(), filter.Get(), opts.Get(), nullptr));
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor.get(), &doc)) {
    Value v = mongosh::FromBson(doc);
    const Value* id = v.Get("_id");
    // The id pointer leads into v, so the key text has to be made before v is moved into the map.
    std::string key = mongosh::Canonical(id ? *id : Value::Null());
    out.emplace(std::move(key), std::move(v));
  }
  bson_error_t err;
  // mongoc_cursor_next returns false both at the end and on failure; without this check a broken
  // read would pass for a complete, shorter result.
  if (mongoc_cursor_error(cursor.get(), &err)) return Fail(MongoError(err));
  return out;
}

Result<std::vector<Value>> DocRunner::MatchIDs(const DocOp& op, bool single, int64_t limit) {
  // One more than the limit is requested so the caller can tell "exactly full" from "too many":
  // with a limit of 5000, 5001 ids mean truncation. Single-document methods need just one.
  int64_t n = single ? 1 : limit + 1;
  Value cmd = Value::Doc({{"find", Value::String(op.coll)},
                          {"filter", op.filter},
                          {"projection", Value::Doc({{"_id", Value::Int32(1)}})},
                          {"limit", Value::Int64(n)},
                          {"batchSize", Value::Int64(n)},
                          {"singleBatch", Value::Bool(true)}});
  // The same sort, collation and hint as the write are used, so that the ids found are those the
  // write itself would choose.
  CopyOpts(op.opts, cmd, {"sort", "collation", "hint"});
  Value reply = BRUME_TRY(Command(cmd));
  std::vector<Value> ids;
  const Value* cursor = reply.Get("cursor");
  const Value* batch = cursor ? cursor->Get("firstBatch") : nullptr;
  if (batch == nullptr || batch->kind != Kind::kArray) return ids;
  for (const auto& doc : batch->items) {
    if (const Value* id = doc.Get("_id")) ids.push_back(*id);
  }
  return ids;
}

// A grid edit comes either as a whole edited document, which is diffed against its original, or as
// separate set and unset fields. The result is stored in op.update and op.text, after which the
// operation runs like a typed updateOne.
Result<bool> DocRunner::Resolve(DocOp& op) {
  const DocUpdate& u = *op.upd;
  Value update = Value::Doc();
  if (!u.doc.empty()) {
    auto edited = mongosh::ParseValue(u.doc);
    if (!edited) return Fail(edited.error().Wrap("edited document"));
    if (edited->kind != Kind::kDocument) return Fail("the edited document must be { field: value, … }");
    Value original = Value::Doc();
    if (!u.orig.empty()) {
      auto orig = mongosh::ParseValue(u.orig);
      if (!orig) return Fail(orig.error().Wrap("original document"));
      if (orig->kind == Kind::kDocument) original = std::move(*orig);
    } else {
      // With no original text sent, the diff is taken against the document as stored now, found by
      // the _id in the filter.
      const Value* id = op.filter.Get("_id");
      auto found = BRUME_TRY(Fetch(op.coll, {id ? *id : Value::Null()}));
      if (found.empty()) return Fail("the edited document no longer exists");
      original = std::move(found.begin()->second);
    }
    // DiffDocs never writes _id: an edit of it would otherwise vanish without a word.
    BRUME_CHECK(CheckSameID(op.filter, *edited));
    update = DiffDocs(original, *edited);
  } else {
    Value set = Value::Doc(), unset = Value::Doc();
    for (const auto& [name, cell] : u.set) {
      if (name == "_id")
        BRUME_CHECK(CheckSameID(op.filter, Value::Doc({{"_id", CoerceDocValue(cell.text, cell.type)}})));
      set.members.push_back({name, CoerceDocValue(cell.text, cell.type)});
    }
    for (const auto& name : u.unset) {
      if (name == "_id") return Fail("a document's _id can't be removed");
      // $unset looks only at the field name; the value given with it is ignored by the server.
      unset.members.push_back({name, Value::String("")});
    }
    if (!set.members.empty()) update.members.push_back({"$set", SortD(std::move(set))});
    if (!unset.members.empty()) update.members.push_back({"$unset", std::move(unset)});
  }
  // An empty update is reported as false, and RunOps then skips the operation, leaving neither a
  // result nor a statement for it.
  if (update.members.empty()) return false;
  op.update = update;
  op.text = RenderCall(op.coll, "updateOne", {op.filter, update});
  return true;
}

Result<void> DocRunner::RunOps(std::vector<DocOp>& ops, int64_t limit, bool skip_other, bool simulate, Capture& out) {
  for (auto& op : ops) {
    // Only grid edits carry upd, and only an operation that has no update yet is resolved, so a
    // second run over the same operations keeps the first update.
    if (op.upd && !op.update) {
      if (!BRUME_TRY(Resolve(op))) continue;
    }
    const auto start = std::chrono::steady_clock::now();
    auto st = RunOp(op, limit, skip_other, simulate);
    QueryResult result;
    result.statement = op.text;
    // Counted in microseconds and divided by 1000.0 to keep the fraction: 1500 becomes 1.5 ms.
    result.durationMs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() /
        1000.0;
    // A failed operation leaves a result with its error but no statement, so after a failure
    // results is one longer than statements.
    if (!st) {
      result.error = st.error().Message();
      out.results.push_back(std::move(result));
      return Fail(st.error());
    }
    result.rowsAffected = st->rowsAffected;
    out.results.push_back(std::move(result));
    out.statements.push_back(std::move(*st));
  }
  return {};
}

// Starts from the defaults of an undoable update; each branch then corrects the kind, counts and
// undo state. Methods outside the insert, matched and restore groups are recorded as "other",
// without images and with the reason they can't be undone.
Result<StatementChange> DocRunner::RunOp(DocOp& op, int64_t limit, bool skip_other, bool simulate) {
  StatementChange st;
  st.sql = op.text;
  st.op = "update";
  st.table = op.coll;
  st.primaryKey = {"_id"};
  st.undoable = true;
  const std::string& m = op.method;
  if (m == "restore") {
    BRUME_CHECK(RunRestore(op, simulate, st));
  } else if (m == "deleteOne" || m == "deleteMany" || m == "findOneAndDelete") {
    st.op = "delete";
    BRUME_CHECK(RunMatched(op, limit, simulate, st));
  } else if (m == "insertOne" || m == "insertMany") {
    BRUME_CHECK(RunInsert(op, limit, simulate, st));
  } else if (m == "updateOne" || m == "updateMany" || m == "replaceOne" || m == "findOneAndUpdate" ||
             m == "findOneAndReplace") {
    BRUME_CHECK(RunMatched(op, limit, simulate, st));
  } else {
    st.op = "other";
    st.undoable = false;
    st.reason = UndoReason(m);
    if (!op.call) return Failf("unsupported write {}()", m);
    // When skipped, the statement is still recorded, so a preview lists the operation although
    // nothing was sent.
    if (!skip_other) BRUME_CHECK(RunOther(op));
  }
  // Copied again because the branch may have filled op.text, as RunInsert does when it is empty.
  st.sql = op.text;
  return st;
}

Result<void> DocRunner::RunInsert(DocOp& op, int64_t limit, bool simulate, StatementChange& st) {
  st.op = "insert";
  std::vector<Value> ids;
  for (auto& doc : op.docs) {
    // The _id is added to op.docs itself, so the document sent, its text and its row share one
    // value. It must exist before the insert, since the stored document is fetched by it
    // afterwards.
    if (doc.Get("_id") == nullptr) doc.members.insert(doc.members.begin(), {"_id", NewObjectID()});
    ids.push_back(*doc.Get("_id"));
  }
  if (op.text.empty()) op.text = RenderCall(op.coll, "insertOne", {op.docs.empty() ? Value::Doc() : op.docs[0]});
  st.rowsAffected = static_cast<int64_t>(op.docs.size());
  std::map<std::string, Value> stored;
  if (simulate) {
    // A simulated insert has nothing to read back, so the planned documents stand in as the after
    // images.
    for (const auto& doc : op.docs) stored.emplace(mongosh::Canonical(*doc.Get("_id")), doc);
  } else {
    BRUME_TRY(Command(Value::Doc({{"insert", Value::String(op.coll)}, {"documents", Value::Array(op.docs)}})));
    stored = BRUME_TRY(Fetch(op.coll, ids));
  }
  for (size_t k = 0; k < ids.size(); ++k) {
    // Past the limit rows stop but the count stays whole: 6000 documents with a limit of 5000 give
    // rowsAffected 6000 and 5000 rows. Undo is turned off because the remaining documents have no
    // restore data.
    if (static_cast<int64_t>(k) >= limit) {
      st.truncated = true;
      st.undoable = false;
      break;
    }
    auto it = stored.find(mongosh::Canonical(ids[k]));
    const Value* after = it == stored.end() ? nullptr : &it->second;
    st.rows.push_back({DocKey(ids[k]), std::nullopt, Display(after), RestoreData(nullptr, after)});
  }
  return {};
}

// Handles updates, replacements and deletes in a fixed order: find the ids, read the before
// images, write, then read the after images. The before images must be read first, as the write
// overwrites them.
Result<void> DocRunner::RunMatched(DocOp& op, int64_t limit, bool simulate, StatementChange& st) {
  const std::string& m = op.method;
  const bool single = m != "updateMany" && m != "deleteMany";
  const bool del = st.op == "delete";
  std::vector<Value> ids = BRUME_TRY(MatchIDs(op, single, limit));
  bool truncated = false;
  if (static_cast<int64_t>(ids.size()) > limit) {
    ids.resize(static_cast<size_t>(limit));
    truncated = true;
  }
  auto before = BRUME_TRY(Fetch(op.coll, ids));
  if (!op.loaded.empty()) {
    // A grid edit or delete applies only to the document as the page showed it.
    const Value* now = nullptr;
    // The comparison needs exactly one matched document that is still stored; anything else leaves
    // now null and is reported as changed.
    if (ids.size() == 1) {
      auto it = before.find(mongosh::Canonical(ids[0]));
      if (it != before.end()) now = &it->second;
    }
    // Pages show documents indented; other callers send them compact.
    if (now == nullptr || (mongosh::Format(*now, true) != op.loaded && mongosh::Format(*now, false) != op.loaded)) {
      return Fail(ChangedSinceLoaded(op.text.empty() ? RenderCall(op.coll, m, {op.filter}) : op.text));
    }
  }
  const Value* upsert_opt = op.opts.Get("upsert");
  const bool upsert = upsert_opt && upsert_opt->kind == Kind::kBool && upsert_opt->boolean;
  auto image = [](std::map<std::string, Value>& images, const Value& id) -> const Value* {
    auto it = images.find(mongosh::Canonical(id));
    return it == images.end() ? nullptr : &it->second;
  };

  if (simulate) {
    st.rowsAffected = static_cast<int64_t>(ids.size());
    // What an update would produce isn't worked out here, so its after image is marked as pending;
    // a delete has none to wait for. The rows carry no restore data.
    st.after_pending = !del;
    for (const auto& id : ids) st.rows.push_back({DocKey(id), Display(image(before, id)), std::nullopt, ""});
    // An upsert that matches nothing would create one document, so it is shown as an insert of one
    // row with an empty key and no images.
    if (ids.empty() && upsert && !del) {
      st.op = "insert";
      st.rowsAffected = 1;
      st.rows.push_back({RowMap{}, std::nullopt, std::nullopt, ""});
    }
    st.truncated = truncated;
    st.undoable = !truncated;
    return {};
  }

  Value filter = op.filter;
  // The write is pinned to the ids just read, so a document that starts matching in between isn't
  // changed without a before image. The original filter stays in the $and, so one that no longer
  // matches is left alone. When truncated, the full filter is kept and all matches are written,
  // not just those with images. With no ids it is also kept, so that an upsert builds its document
  // from it.
  if (!truncated && !ids.empty()) {
    filter = Value::Doc({{"$and", Value::Array({op.filter, Value::Doc({{"_id", In(ids)}})})}});
  }
  Value update = op.update ? *op.update : Value::Null();
  Value cmd;
  if (m == "deleteOne" || m == "deleteMany") {
    // In the delete command a limit of 0 means all matches and 1 means the first one.
    Value del_spec = Value::Doc({{"q", filter}, {"limit", Value::Int32(single ? 1 : 0)}});
    CopyOpts(op.opts, del_spec, {"collation", "hint"});
    cmd = Value::Doc({{"delete", Value::String(op.coll)}, {"deletes", Value::Array({del_spec})}});
  } else if (m == "updateOne" || m == "updateMany" || m == "replaceOne") {
    Value spec = Value::Doc({{"q", filter}, {"u", update}, {"multi", Value::Bool(m == "updateMany")}});
    // No sort is passed on here; MatchIDs has already applied it, and the pinned filter names the
    // one document it chose.
    CopyOpts(op.opts, spec, {"upsert", "arrayFilters", "collation", "hint"});
    cmd = Value::Doc({{"update", Value::String(op.coll)}, {"updates", Value::Array({spec})}});
  } else {
    cmd = Value::Doc({{"findAndModify", Value::String(op.coll)}, {"query", filter}});
    if (m == "findOneAndDelete") {
      cmd.members.push_back({"remove", Value::Bool(true)});
    } else {
      cmd.members.push_back({"update", update});
      cmd.members.push_back({"new", Value::Bool(true)});
    }
    CopyOpts(op.opts, cmd, {"sort", "upsert", "arrayFilters", "collation", "hint"});
  }
  Value reply = BRUME_TRY(Command(cmd));

  std::optional<Value> upserted;
  // findAndModify reports its count and upserted id in lastErrorObject, while update and delete
  // put the count at the top level and update lists upserted ids in an array.
  if (m.starts_with("findOneAnd")) {
    const Value* last = reply.Get("lastErrorObject");
    st.rowsAffected = CountOf(last ? last->Get("n") : nullptr);
    if (const Value* id = last ? last->Get("upserted") : nullptr) upserted = *id;
  } else {
    st.rowsAffected = CountOf(reply.Get("n"));
    const Value* list = reply.Get("upserted");
    if (list && list->kind == Kind::kArray && !list->items.empty()) {
      if (const Value* id = list->items[0].Get("_id")) upserted = *id;
    }
  }
  if (upserted) {
    // An upsert counts as an insert when nothing matched before. Its new id joins the list so that
    // the document gets a row and an after image.
    if (ids.empty()) st.op = "insert";
    ids.push_back(*upserted);
  }
  std::map<std::string, Value> after;
  // Read by id and not by the filter, because the write may have changed the very fields the
  // filter tests: after setting status from 'open' to 'done', a filter on 'open' would find
  // nothing.
  if (!del) after = BRUME_TRY(Fetch(op.coll, ids));
  for (const auto& id : ids) {
    const bool is_upserted = upserted && mongosh::Canonical(*upserted) == mongosh::Canonical(id);
    // The upserted document did not exist before the write, so its restore data holds null as the
    // before image.
    const Value* b = is_upserted ? nullptr : image(before, id);
    const Value* a = del ? nullptr : image(after, id);
    st.rows.push_back({DocKey(id), Display(b), Display(a), RestoreData(b, a)});
  }
  st.truncated = truncated;
  st.undoable = !truncated;
  return {};
}

Result<void> DocRunner::RunOther(const DocOp& op) {
  const mongosh::Call& call = *op.call;
  const auto& a = call.args;
  // A missing or non-document argument becomes an empty document, so optional arguments need no
  // check of their own.
  auto doc_arg = [&](size_t n) { return n < a.size() && a[n].kind == Kind::kDocument ? a[n] : Value::Doc(); };
  const std::string& m = op.method;
  if (m == "drop") {
    BRUME_TRY(Command(Value::Doc({{"drop", Value::String(op.coll)}})));
  } else if (m == "aggregate") {
    Value pipeline = !a.empty() && a[0].kind == Kind::kArray ? a[0] : Value::Array();
    mongosh::Bson body = mongosh::ToBson(pipeline);
    BsonReply opts;
    BRUME_CHECK(SessionOpts(opts.Get()));
    auto collection = lease_.Collection(op.coll);
    MongoCursor cursor(
        mongoc_collection_aggregate(collection.get(), MONGOC_QUERY_NONE, body.Get(), opts.Get(), nullptr));
    const bson_t* doc = nullptr;
    // The results are thrown away, but the cursor has to be read to its end: the driver sends the
    // pipeline on the first read, and errors show only through the cursor.
    while (mongoc_cursor_next(cursor.get(), &doc)) {
    }
    bson_error_t err;
    if (mongoc_cursor_error(cursor.get(), &err)) return Fail(MongoError(err));
  } else if (m == "dropIndex") {
    BRUME_TRY(Command(Value::Doc({{"dropIndexes", Value::String(op.coll)}, {"index", a.empty() ? Value() : a[0]}})));
  } else if (m == "runCommand") {
    BRUME_TRY(Command(doc_arg(0)));
  } else if (m == "createIndex") {
    Value keys = doc_arg(0);
    Value options = doc_arg(1);
    Value spec = Value::Doc({{"key", keys}});
    // The createIndexes command requires a name, so one is built from the keys unless the options
    // bring their own, which the loop below copies.
    if (options.Get("name") == nullptr) spec.members.push_back({"name", Value::String(IndexName(keys))});
    for (const auto& member : options.members) spec.members.push_back(member);
    BRUME_TRY(Command(Value::Doc({{"createIndexes", Value::String(op.coll)}, {"indexes", Value::Array({spec})}})));
  } else {
    return Failf("unsupported write {}()", m);
  }
  return {};
}

namespace {

// Inserted documents without an _id get the made ones in order, and new ones past their end.
void GiveIDs(std::vector<DocOp>& ops, std::vector<Value>& made) {
  size_t next = 0;
  for (auto& op : ops) {
    if (op.method != "insertOne" && op.method != "insertMany") continue;
    for (auto& doc : op.docs) {
      if (doc.Get("_id") != nullptr) continue;
      // The position runs on across all operations: with two ids in made and three documents
      // lacking one, the first two are used again and a third is made and appended. The plan must
      // therefore keep its order between preview and apply.
      if (next == made.size()) made.push_back(NewObjectID());
      doc.members.insert(doc.members.begin(), {"_id", made[next++]});
    }
  }
}

// Ends a client session's transaction on every path; the abort outlives a cancelled request.
struct TxGuard {
  mongoc_client_session_t* session;
  bool done = false;
  ~TxGuard() {
    if (!done) {
      bson_error_t err;
      mongoc_client_session_abort_transaction(session, &err);
    }
  }
};

}  // namespace

// Planning covers all requests before anything is sent, so a request that can't be planned fails
// the whole call with no write done. Failures are returned in out.status beside whatever was
// captured.
DocCaptured CaptureDocWrites(const Context& ctx, MongoClient& client, const std::vector<DocWriteRequest>& requests,
                             bool preview, int64_t limit, const CaptureHook& hook, std::vector<Value>* made_ids) {
  DocCaptured out;
  std::vector<DocOp> ops;
  for (const auto& req : requests) {
    auto planned = BuildDocOps(req.script, req.changeSet ? &*req.changeSet : nullptr);
    if (!planned) {
      out.status = Fail(planned.error());
      return out;
    }
    for (auto& op : *planned) ops.push_back(std::move(op));
  }
  if (made_ids != nullptr) GiveIDs(ops, *made_ids);
  // Operations that carry a call have no images. The plain flag needs every operation to be of
  // that kind, and an empty plan doesn't count as plain.
  bool uncapturable = false, all_uncapturable = !ops.empty();
  for (const auto& op : ops) {
    if (op.call) {
      uncapturable = true;
    } else {
      all_uncapturable = false;
    }
  }
  out.capture.plain = all_uncapturable;
  // An apply that holds such a call runs outside a transaction, while a preview can still use one
  // because it skips those calls.
  const bool with_tx = client.Transactions(ctx) && (preview || !uncapturable);
  auto lease = client.Lease();

  if (with_tx) {
    bson_error_t err;
    MongoSession session(mongoc_client_start_session(lease.Client(), nullptr, &err));
    if (!session) {
      out.status = Fail(MongoError(err));
      return out;
    }
    if (!mongoc_client_session_start_transaction(session.get(), nullptr, &err)) {
      out.status = Fail(MongoError(err));
      return out;
    }
    // Declared after session, so it is destroyed first and the abort still has a live session to
    // work on.
    TxGuard guard{session.get()};
    DocRunner runner(ctx, lease, session.get());
    // The writes are real even for a preview, which lets the server produce the after images;
    // leaving the block without a commit undoes them.
    out.status = runner.RunOps(ops, limit, preview, false, out.capture);
    // The hook sees the statements after the writes but before the commit, so its refusal rolls
    // everything back, and the capture is emptied because none of it took effect.
    if (!preview && out.status && hook) {
      if (auto checked = hook(out.capture.statements); !checked) {
        out.status = Fail(checked.error());
        out.capture = Capture{};
        return out;
      }
    }
    if (!preview && out.status) {
      BsonReply reply;
      // Set before the commit is tried, so the guard doesn't send an abort after it, whether the
      // commit succeeds or fails.
      guard.done = true;
      if (!mongoc_client_session_commit_transaction(session.get(), reply.Get(), &err)) {
        out.status = Fail(MongoError(err));
      }
    }
    return out;
  }

  DocRunner runner(ctx, lease, nullptr);
  if (preview || hook) {
    // Running changes the operations, for example by storing a resolved update or adding an _id.
    // The simulation works on a copy so that the real run resolves grid edits afresh.
    std::vector<DocOp> copy = ops;
    Capture simulated;
    simulated.plain = all_uncapturable;
    auto status = runner.RunOps(copy, limit, true, true, simulated);
    if (preview || !status) {
      out.capture = std::move(simulated);
      out.status = std::move(status);
      return out;
    }
    // Without a transaction nothing can be rolled back, so the hook judges the simulated
    // statements before the first real write.
    if (auto checked = hook(simulated.statements); !checked) {
      out.status = Fail(checked.error());
      return out;
    }
  }
  out.status = runner.RunOps(ops, limit, false, false, out.capture);
  // Operations run one by one here, so those finished before a failure stay in the database;
  // partial marks a capture that ended this way.
  out.capture.partial = !out.status;
  return out;
}

DocCaptured CaptureDocWrite(const Context& ctx, MongoClient& client, const DocWriteRequest& request, bool preview,
                            int64_t limit, const CaptureHook& hook, std::vector<Value>* made_ids) {
  return CaptureDocWrites(ctx, client, {request}, preview, limit, hook, made_ids);
}

}  // namespace brume::db
