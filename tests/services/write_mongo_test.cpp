// The reviewable MongoDB writes as the write pipeline drives them, against the MongoDB test
// peer: a replica-set member (writes run in transactions) and a standalone server (writes
// run statement by statement after a simulated preview).
#include "services/write_mongo.h"

#include <gtest/gtest.h>

#include "db/mongo/mongo_client.h"
#include "db/mongo/mongo_revert.h"
#include "mongosh/format.h"
#include "mongosh/literal.h"
#include "support/servers.h"

namespace brume::services {
namespace {

using brume::testing::MongoServer;
using mongosh::Value;

// Starts one standalone server on the first call and hands that same server to later callers.
// Initialising a function static is thread-safe, and a throw leaves it uninitialised, so the next
// call tries the start again.
MongoServer& Standalone() {
  static auto server = [] {
    auto started = MongoServer::Start({.standalone = true});
    if (!started) throw std::runtime_error(started.error().Message());
    return std::move(*started);
  }();
  return *server;
}

std::shared_ptr<db::MongoClient> Open(const MongoServer& server, const std::string& database) {
  db::Config cfg;
  cfg.kind = "mongodb";
  cfg.host = server.Host();
  cfg.port = server.Port();
  cfg.database = database;
  // With directConnection the driver stays on this host and port; otherwise it could discover the
  // replica set and follow the member addresses the set advertises.
  cfg.params = "directConnection=true";
  auto client = db::OpenMongo(Context(), nullptr, cfg);
  EXPECT_TRUE(client) << client.error().Message();
  return client ? *client : nullptr;
}

// The documents of a collection in _id order, as compact shell text.
std::vector<std::string> Docs(const MongoServer& server, const std::string& database, const std::string& coll) {
  // Asks the peer itself rather than the client under test, so the observed state doesn't depend
  // on the code being checked. Just the first batch is read, which is enough for the handful of
  // documents a test loads.
  auto reply = server.Command(database, R"({"find": ")" + coll + R"(", "sort": {"_id": 1}})");
  EXPECT_TRUE(reply) << reply.error().Message();
  std::vector<std::string> out;
  if (!reply) return out;
  bson_t doc;
  bson_error_t err;
  if (!bson_init_from_json(&doc, reply->data(), static_cast<ssize_t>(reply->size()), &err)) return out;
  Value v = mongosh::FromBson(&doc);
  bson_destroy(&doc);
  if (const Value* cursor = v.Get("cursor")) {
    if (const Value* batch = cursor->Get("firstBatch")) {
      for (const auto& d : batch->items) out.push_back(mongosh::Format(d, false));
    }
  }
  return out;
}

// Replaces the collection's content, so a test starts from known documents whatever ran before.
// The ASSERT macros need a void function and return from this one alone: after a failed load the
// calling test still runs on.
void Load(const MongoServer& server, const std::string& database, const std::string& coll, const std::string& docs) {
  // The peer drops a missing collection without complaint, as current servers do.
  auto dropped = server.Command(database, R"({"drop": ")" + coll + R"("})");
  ASSERT_TRUE(dropped) << dropped.error().Message();
  auto r = server.Command(database, R"({"insert": ")" + coll + R"(", "documents": )" + docs + "}");
  ASSERT_TRUE(r) << r.error().Message();
}

db::DocWriteRequest Script(std::string script) { return {std::move(script), std::nullopt}; }

// Applies a write after its preview, as ApplyWrite does; the capture.
db::Capture PreviewApply(db::MongoClient& client, const db::DocWriteRequest& request) {
  DocWrite write(request);
  auto preview = write.Preview(Context(), client);
  EXPECT_TRUE(preview) << preview.error().Message();
  db::Capture out;
  // The previewed statements are what Apply compares its own effects with. After a failed preview
  // the pointer is null and Apply runs without that comparison; the EXPECT above has already
  // failed the test.
  auto applied = write.Apply(Context(), client, preview ? &preview->statements : nullptr, out);
  EXPECT_TRUE(applied) << applied.error().Message();
  return out;
}

// Reverts a capture through its preview; false when the preview found conflicts.
bool Revert(db::MongoClient& client, const db::Capture& capture) {
  DocRevert revert(capture.statements);
  auto preview = revert.Preview(Context(), client);
  EXPECT_TRUE(preview) << preview.error().Message();
  if (!preview || !preview->conflicts.empty()) return false;
  db::Capture out;
  auto applied = revert.Apply(Context(), client, &preview->statements, out);
  EXPECT_TRUE(applied) << applied.error().Message();
  return applied.has_value();
}

// One server setup to run the tests on. It holds a function, not a reference, so that registering
// the tests doesn't have to start a server.
struct Way {
  const char* name;
  MongoServer& (*server)();
};

class MongoWrites : public ::testing::TestWithParam<Way> {
 protected:
  MongoServer& Server() { return GetParam().server(); }
  std::string Db() { return std::string("w_") + GetParam().name; }
};

// Runs each script through preview, apply and revert on one collection that is loaded just once.
// Every case therefore depends on the revert before it having restored the three documents.
TEST_P(MongoWrites, CaptureApplyAndRevert) {
  Load(Server(), Db(), "c", R"([{"_id": 1, "a": 1, "k": "x"}, {"_id": 2, "a": 2, "k": "x"}, {"_id": 3, "a": 3}])");
  auto client = Open(Server(), Db());
  ASSERT_TRUE(client);
  const std::vector<std::string> start = Docs(Server(), Db(), "c");

  struct Case {
    const char* script;
    const char* op;
    int64_t affected;
    std::vector<std::string> after;
  };
  // The update matches documents 1 and 2: $inc makes a 1 + 10 = 11 and 2 + 10 = 12, and $unset
  // drops k. The deleteOne matches 2 and 3, and its descending sort picks 3. In the last script
  // the find leaves neither a statement nor a result, so both counts stay at one.
  const Case cases[] = {
      {"db.c.insertOne({ _id: 4, a: 4 })",
       "insert",
       1,
       {"{ _id: 1, a: 1, k: 'x' }", "{ _id: 2, a: 2, k: 'x' }", "{ _id: 3, a: 3 }", "{ _id: 4, a: 4 }"}},
      {"db.c.updateMany({ k: 'x' }, { $inc: { a: 10 }, $unset: { k: '' } })",
       "update",
       2,
       {"{ _id: 1, a: 11 }", "{ _id: 2, a: 12 }", "{ _id: 3, a: 3 }"}},
      {"db.c.replaceOne({ _id: 3 }, { b: 'new' })",
       "update",
       1,
       {"{ _id: 1, a: 1, k: 'x' }", "{ _id: 2, a: 2, k: 'x' }", "{ _id: 3, b: 'new' }"}},
      {"db.c.deleteOne({ a: { $gte: 2 } }, { sort: { a: -1 } })",
       "delete",
       1,
       {"{ _id: 1, a: 1, k: 'x' }", "{ _id: 2, a: 2, k: 'x' }"}},
      {"db.c.find(); db.c.deleteMany({ k: 'x' })", "delete", 2, {"{ _id: 3, a: 3 }"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    db::Capture capture = PreviewApply(*client, Script(c.script));
    ASSERT_EQ(capture.statements.size(), 1u);
    const auto& st = capture.statements[0];
    EXPECT_EQ(st.op, c.op);
    EXPECT_EQ(st.rowsAffected, c.affected);
    EXPECT_EQ(st.rows.size(), static_cast<size_t>(c.affected));
    EXPECT_TRUE(st.undoable);
    EXPECT_EQ(capture.results.size(), 1u);
    EXPECT_EQ(Docs(Server(), Db(), "c"), c.after);
    // ASSERT rather than EXPECT: with the documents not restored, the later cases would fail for a
    // reason that isn't theirs.
    ASSERT_TRUE(Revert(*client, capture));
    EXPECT_EQ(Docs(Server(), Db(), "c"), start);
  }
}

TEST_P(MongoWrites, GridEditsAndTheIdEditRefused) {
  Load(Server(), Db(), "g", R"([{"_id": 1, "a": 1, "b": 2}, {"_id": 2, "a": 2}])");
  auto client = Open(Server(), Db());
  ASSERT_TRUE(client);
  const std::string one = mongosh::Canonical(Value::Int32(1));
  const std::string two = mongosh::Canonical(Value::Int32(2));

  db::DocChangeSet set;
  set.collection = "g";
  // The edited text is compared with the original text: c is new and becomes $set, b is gone and
  // becomes $unset, and a is equal and stays out of the update.
  set.updates.push_back({one, {}, {}, "{ _id: 1, a: 1, c: 3 }", "{ _id: 1, a: 1, b: 2 }"});
  set.updates.push_back({two, {{"a", {"20", "int"}}}, {}, "", ""});
  set.inserts.emplace_back("{ _id: 5, n: 'new' }");
  db::Capture capture = PreviewApply(*client, {"", set});
  ASSERT_EQ(capture.statements.size(), 3u);
  EXPECT_EQ(capture.statements[0].sql, "db.g.updateOne({ _id: 1 }, { $set: { c: 3 }, $unset: { b: '' } })");
  EXPECT_EQ(capture.statements[1].sql, "db.g.updateOne({ _id: 2 }, { $set: { a: 20 } })");
  EXPECT_EQ(capture.statements[2].sql, "db.g.insertOne({ _id: 5, n: 'new' })");
  EXPECT_EQ(Docs(Server(), Db(), "g"),
            (std::vector<std::string>{"{ _id: 1, a: 1, c: 3 }", "{ _id: 2, a: 20 }", "{ _id: 5, n: 'new' }"}));

  // An edit of the _id would be dropped from the update: it is refused instead.
  db::DocChangeSet id_edit;
  id_edit.collection = "g";
  id_edit.updates.push_back({one, {}, {}, "{ _id: 9, a: 1, c: 3 }", ""});
  DocWrite write(db::DocWriteRequest{"", id_edit});
  auto preview = write.Preview(Context(), *client);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().Message(),
            "a document's _id can't be changed: insert a copy with the new _id and delete this one");
  db::DocChangeSet id_cell;
  id_cell.collection = "g";
  id_cell.updates.push_back({two, {{"_id", {"7", "int"}}}, {}, "", ""});
  db::Capture none;
  EXPECT_FALSE(DocWrite(db::DocWriteRequest{"", id_cell}).Apply(Context(), *client, nullptr, none));

  // The refused edits above touched nothing: had either changed document 1 or 2, this revert would
  // report a conflict. It also removes the inserted document 5.
  ASSERT_TRUE(Revert(*client, capture));
  EXPECT_EQ(Docs(Server(), Db(), "g"), (std::vector<std::string>{"{ _id: 1, a: 1, b: 2 }", "{ _id: 2, a: 2 }"}));
}

TEST_P(MongoWrites, StalePreviewAndConflicts) {
  Load(Server(), Db(), "s", R"([{"_id": 1, "a": 1}, {"_id": 2, "a": 2}])");
  auto client = Open(Server(), Db());
  ASSERT_TRUE(client);

  DocWrite write(Script("db.s.updateMany({}, { $set: { seen: true } })"));
  auto preview = write.Preview(Context(), *client);
  ASSERT_TRUE(preview) << preview.error().Message();
  // Written past the client, between preview and apply. The empty filter matches document 3 too,
  // so Apply would now change three documents where the preview showed two.
  ASSERT_TRUE(Server().Command(Db(), R"({"insert": "s", "documents": [{"_id": 3, "a": 3}]})"));
  db::Capture capture;
  auto applied = write.Apply(Context(), *client, &preview->statements, capture);
  ASSERT_FALSE(applied);
  EXPECT_TRUE(IsStale(applied.error())) << applied.error().Message();
  // No document has the seen field, on the standalone server as well, where there is no
  // transaction to roll back.
  EXPECT_EQ(Docs(Server(), Db(), "s"),
            (std::vector<std::string>{"{ _id: 1, a: 1 }", "{ _id: 2, a: 2 }", "{ _id: 3, a: 3 }"}));

  // A document changed after the write: the revert shows the conflict and changes nothing.
  db::Capture done = PreviewApply(*client, Script("db.s.updateOne({ _id: 1 }, { $set: { a: 10 } })"));
  ASSERT_TRUE(Server().Command(Db(), R"({"update": "s", "updates": [{"q": {"_id": 1}, "u": {"$set": {"a": 11}}}]})"));
  DocRevert revert(done.statements);
  auto check = revert.Preview(Context(), *client);
  ASSERT_TRUE(check) << check.error().Message();
  ASSERT_EQ(check->conflicts.size(), 1u);
  // Expected is what the write left, a: 10, not the value 1 from before it; current is what the
  // document holds now, a: 11. Both are cells, so they compare as text.
  EXPECT_EQ(check->conflicts[0].expected->at("a"), "10");
  EXPECT_EQ(check->conflicts[0].current->at("a"), "11");
}

// An insert without an _id gets one generated. The id shown in the preview has to be the one
// written, or the user would have agreed to another document; both the script form and the grid
// form are tried.
TEST_P(MongoWrites, NewDocumentWithoutIdKeepsThePreviewedId) {
  db::DocChangeSet grid;
  grid.collection = "n";
  grid.inserts.emplace_back("{ n: 'grid' }");
  const db::DocWriteRequest requests[] = {Script("db.n.insertOne({ n: 'script' })"), {"", grid}};
  for (const auto& request : requests) {
    SCOPED_TRACE(request.script);
    Load(Server(), Db(), "n", R"([{"_id": 1}])");
    auto client = Open(Server(), Db());
    ASSERT_TRUE(client);
    DocWrite write(request);
    auto preview = write.Preview(Context(), *client);
    ASSERT_TRUE(preview) << preview.error().Message();
    ASSERT_EQ(preview->statements.size(), 1u);
    ASSERT_EQ(preview->statements[0].rows.size(), 1u);
    const db::Cell shown = preview->statements[0].rows[0].key.at("_id");
    ASSERT_TRUE(shown);
    db::Capture capture;
    auto applied = write.Apply(Context(), *client, &preview->statements, capture);
    ASSERT_TRUE(applied) << applied.error().Message();
    ASSERT_EQ(capture.statements.size(), 1u);
    EXPECT_EQ(capture.statements[0].rows[0].key.at("_id"), shown);
    const auto docs = Docs(Server(), Db(), "n");
    // Numbers sort before strings and ObjectIds in _id order, so the loaded document 1 is docs[0]
    // and the new one docs[1].
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_NE(docs[1].find(*shown), std::string::npos) << docs[1];
  }
}

TEST_P(MongoWrites, WriteErrorsAreFailures) {
  Load(Server(), Db(), "e", R"([{"_id": 1}])");
  auto client = Open(Server(), Db());
  ASSERT_TRUE(client);
  DocWrite write(Script("db.e.insertOne({ _id: 2 })\ndb.e.insertOne({ _id: 1 })"));
  db::Capture capture;
  auto applied = write.Apply(Context(), *client, nullptr, capture);
  ASSERT_FALSE(applied);
  EXPECT_TRUE(db::IsDupKeyMsg(applied.error())) << applied.error().Message();
  // The failed statement still gets a result, holding its error, but no captured statement: two
  // results against one statement.
  ASSERT_EQ(capture.results.size(), 2u);
  EXPECT_EQ(capture.results[1].error, applied.error().Message());
  EXPECT_EQ(capture.statements.size(), 1u);
  const bool transactions = client->Transactions(Context());
  // The capture is partial when the first insert stayed in the database, which is the case just
  // when the client has no transactions.
  EXPECT_EQ(capture.partial, !transactions);
  // In a transaction nothing stays; without one the first insert does.
  EXPECT_EQ(Docs(Server(), Db(), "e").size(), transactions ? 1u : 2u);

  db::Capture direct;
  // For a duplicate key the server answers an insert command with ok: 1 and a writeErrors list, so
  // a check of ok alone would take this for a success.
  EXPECT_FALSE(DocWrite(Script("db.runCommand({ insert: 'e', documents: [{ _id: 1 }] })"))
                   .Apply(Context(), *client, nullptr, direct));
  EXPECT_TRUE(direct.plain);
  ASSERT_EQ(direct.results.size(), 1u);
  EXPECT_FALSE(direct.results[0].error.empty());
}

// A grid edit or delete of a document another client changed after the page loaded it is
// refused whole, applied directly or after its preview; an unchanged document applies.
TEST_P(MongoWrites, GridEditsNeverOverwriteUnseenChanges) {
  struct Case {
    const char* label;
    bool remove;
    bool reviewed;
    const char* other;  // the other client's update of document 1, or none
  };
  const Case cases[] = {
      {"edit, nobody else", false, false, nullptr},
      {"edit, the edited field changed", false, false, R"({"$set": {"name": "EXTERNAL"}})"},
      {"edit, another field changed", false, true, R"({"$set": {"qty": 9}})"},
      {"edit, a field added", false, false, R"({"$set": {"extra": 1}})"},
      {"delete, nobody else", true, true, nullptr},
      {"delete, a field changed", true, false, R"({"$set": {"qty": 9}})"},
      {"delete, a field changed after the preview", true, true, R"({"$set": {"qty": 9}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Load(Server(), Db(), "g", R"([{"_id": 1, "name": "ann", "qty": 3}, {"_id": 2, "name": "bob"}])");
    auto client = Open(Server(), Db());
    ASSERT_TRUE(client);
    // Loads the page through the client, as the grid's view of the data; its ids and docs run in
    // parallel and are what the edit is later checked against.
    auto page = client->Find(Context(), db::FindRequest{.collection = "g", .sort = "{ _id: 1 }"});
    ASSERT_TRUE(page) << page.error().Message();
    db::DocChangeSet changes;
    changes.collection = "g";
    if (c.remove) {
      changes.deletes = {page->ids[0]};
      changes.deleted_docs = {page->docs[0]};
    } else {
      changes.updates = {
          db::DocUpdate{.id = page->ids[0], .set = {{"name", {"mine", "string"}}}, .orig = page->docs[0]}};
    }
    DocWrite write(db::DocWriteRequest{"", changes});
    std::optional<OpPreview> preview;
    if (c.reviewed) {
      auto p = write.Preview(Context(), *client);
      ASSERT_TRUE(p) << p.error().Message();
      preview = std::move(*p);
    }
    std::vector<std::string> expected;
    if (c.other != nullptr) {
      ASSERT_TRUE(Server().Command(
          Db(), std::string(R"({"update": "g", "updates": [{"q": {"_id": 1}, "u": )") + c.other + "}]}"));
      // Taken after the other client's write, so the comparison at the end proves both that the
      // refused edit did nothing and that the other change survived.
      expected = Docs(Server(), Db(), "g");
    }
    db::Capture out;
    auto applied = write.Apply(Context(), *client, preview ? &preview->statements : nullptr, out);
    if (c.other == nullptr) {
      ASSERT_TRUE(applied) << applied.error().Message();
      EXPECT_EQ(Docs(Server(), Db(), "g")[0],
                c.remove ? "{ _id: 2, name: 'bob' }" : "{ _id: 1, name: 'mine', qty: 3 }");
      continue;
    }
    ASSERT_FALSE(applied);
    // A preview doesn't change the message: the cases with one end in this same text and not in a
    // stale-preview error. Just the beginning is compared, as more text may follow the blank line.
    EXPECT_TRUE(applied.error().Message().starts_with(
        "expected 1 row to change but 0 did — the row may have been modified or removed; nothing was committed\n\n"))
        << applied.error().Message();
    EXPECT_EQ(Docs(Server(), Db(), "g"), expected);
  }
}

// The lambda names its return type because a deduced one would drop the reference and try to copy
// the server. The last argument ends the test names in /replset and /standalone, so a failure
// shows which server it came from.
INSTANTIATE_TEST_SUITE_P(Ways, MongoWrites,
                         ::testing::Values(Way{"replset", [] -> MongoServer& { return MongoServer::Shared(); }},
                                           Way{"standalone", &Standalone}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brume::services
