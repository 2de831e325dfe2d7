/*
 * Undoes recorded writes from the before and after images kept with each row. CheckDocRevert lists
 * the documents that no longer match, DocRevertRequests turns the statements into restore change
 * sets, and DocRunner::RunRestore carries out one restore. Both walks go newest statement first,
 * since an older write can only be undone once later ones are. A document can still change after
 * the check, so RunRestore guards the write itself as well.
 */
#include "db/mongo/mongo_revert.h"

#include <ranges>
#include <set>

#include <fmt/format.h>

#include "db/mongo/mongo_capture.h"
#include "mongosh/format.h"

namespace brume::db {

using mongosh::Kind;
using mongosh::Value;

// An image that is absent or not a document counts as none: no before stands for an insert, no
// after for a delete. The _id comes from the after image if it has one, else from before.
Result<RowImagesOf> RowImages(const RowChange& row) {
  auto data = mongosh::FromCanonical(row.restore);
  if (!data) return Fail(data.error().Wrap("change has no restore data"));
  RowImagesOf out;
  if (data->kind == Kind::kDocument) {
    if (const Value* b = data->Get("before"); b && b->kind == Kind::kDocument) out.before = *b;
    if (const Value* a = data->Get("after"); a && a->kind == Kind::kDocument) out.after = *a;
  }
  const Value* id = out.after ? out.after->Get("_id") : nullptr;
  if (id == nullptr && out.before) id = out.before->Get("_id");
  if (id == nullptr) return Fail("change has no document _id");
  out.id = *id;
  return out;
}

Result<std::vector<DocWriteRequest>> DocRevertRequests(const std::vector<StatementChange>& statements) {
  std::vector<DocWriteRequest> out;
  for (const StatementChange& statement : std::views::reverse(statements)) {
    // One statement that can't be undone fails the whole revert, before any request is handed out.
    if (!statement.undoable) return Failf("{} can't be undone", statement.table);
    if (statement.rows.empty()) continue;
    DocChangeSet set;
    set.collection = statement.table;
    for (const auto& row : statement.rows) {
      auto images = BRUME_TRY(RowImages(row));
      DocRestore r;
      r.id = mongosh::Canonical(images.id);
      if (images.before) r.before = mongosh::Canonical(*images.before);
      if (images.after) r.after = mongosh::Canonical(*images.after);
      set.restores.push_back(std::move(r));
    }
    out.push_back(DocWriteRequest{"", std::move(set)});
  }
  return out;
}

Result<std::vector<RevertConflict>> CheckDocRevert(const Context& ctx, MongoClient& client,
                                                   const std::vector<StatementChange>& statements) {
  std::vector<RevertConflict> out;
  std::set<std::string> seen;
  auto lease = client.Lease();
  DocRunner runner(ctx, lease, nullptr);
  for (auto it = statements.rbegin(); it != statements.rend(); ++it) {
    std::vector<std::pair<const RowChange*, RowImagesOf>> taken;
    std::vector<Value> ids;
    for (const auto& row : it->rows) {
      auto images = BRUME_TRY(RowImages(row));
      std::string canon = mongosh::Canonical(images.id);
      // Only the newest change of each document is compared, as older after images were
      // overwritten: if statement 1 set x to 2 and statement 2 set it to 3, the document must now
      // hold 3. The zero byte keeps table and id apart in the key.
      if (!seen.insert(it->table + '\0' + canon).second) continue;
      ids.push_back(images.id);
      taken.emplace_back(&row, std::move(images));
    }
    if (taken.empty()) continue;
    auto now = BRUME_TRY(runner.Fetch(it->table, ids));
    for (const auto& [row, images] : taken) {
      auto found = now.find(mongosh::Canonical(images.id));
      const Value* current = found == now.end() ? nullptr : &found->second;
      // With an after image the document must exist and match it by canonical text; without one it
      // must still be absent.
      bool conflict = images.after
                          ? current == nullptr || mongosh::Canonical(*current) != mongosh::Canonical(*images.after)
                          : current != nullptr;
      if (!conflict) continue;
      out.push_back({it->table, row->key, Display(images.after ? &*images.after : nullptr), Display(current)});
    }
  }
  return out;
}

Result<std::optional<Value>> DecodeDoc(const std::optional<std::string>& text) {
  if (!text) return std::optional<Value>();
  auto v = mongosh::FromCanonical(*text);
  if (!v) return Fail(v.error());
  if (v->kind == Kind::kNull) return std::optional<Value>();
  if (v->kind != Kind::kDocument) return Fail("restore data is not a document");
  return std::optional<Value>(std::move(*v));
}

bool IsDupKeyMsg(const Error& error) { return error.Message().starts_with("E11000"); }

// The images present pick the write: with after alone the document is deleted, with both it is
// replaced by before, with before alone it is inserted again. With simulate set, op and st are
// filled in but nothing is sent.
Result<void> DocRunner::RunRestore(DocOp& op, bool simulate, StatementChange& st) {
  const DocRestore& r = *op.restore;
  auto before = BRUME_TRY(DecodeDoc(r.before));
  auto after = BRUME_TRY(DecodeDoc(r.after));
  Value id = BRUME_TRY(mongosh::FromCanonical(r.id));
  Value filter = Value::Doc({{"_id", id}});
  Value cmd;
  if (!before && !after) return Fail("restore has neither a before nor an after document");
  if (after) {
    // Matches only while the whole document still equals the after image. $literal keeps a stored
    // string such as "$5" from being read as a field path, and does the same in $replaceWith
    // below.
    Value guard = Value::Doc(
        {{"_id", id},
         {"$expr",
          Value::Doc({{"$eq", Value::Array({Value::String("$$ROOT"), Value::Doc({{"$literal", *after}})})}})}});
    if (!before) {
      op.text = RenderCall(op.coll, "deleteOne", {filter});
      st.op = "delete";
      cmd = Value::Doc({{"delete", Value::String(op.coll)},
                        {"deletes", Value::Array({Value::Doc({{"q", guard}, {"limit", Value::Int32(1)}})})}});
    } else {
      op.text = RenderCall(op.coll, "replaceOne", {filter, *before});
      st.op = "update";
      Value replace = Value::Array({Value::Doc({{"$replaceWith", Value::Doc({{"$literal", *before}})}})});
      cmd = Value::Doc({{"update", Value::String(op.coll)},
                        {"updates", Value::Array({Value::Doc({{"q", guard}, {"u", replace}})})}});
    }
  } else {
    op.text = RenderCall(op.coll, "insertOne", {*before});
    st.op = "insert";
    cmd = Value::Doc({{"insert", Value::String(op.coll)}, {"documents", Value::Array({*before})}});
  }
  st.sql = op.text;
  st.rowsAffected = 1;
  const Value* b = before ? &*before : nullptr;
  const Value* a = after ? &*after : nullptr;
  // The images swap sides: the undo starts from the recorded after and ends at the recorded
  // before.
  st.rows.push_back({DocKey(id), Display(a), Display(b), RestoreData(a, b)});
  if (simulate) return {};
  auto reply = Command(cmd);
  if (!reply) {
    // The _id is in use again, or a unique index value was taken since; both count as stale.
    if (IsDupKeyMsg(reply.error())) return Fail(DocStaleErr());
    return Fail(reply.error());
  }
  // For an update or delete, zero means the guard matched nothing: the document changed or is
  // gone.
  if (CountOf(reply->Get("n")) == 0) return Fail(DocStaleErr());
  return {};
}

}  // namespace brume::db
