// Work records: history, favourites, saved queries, folders and the change log.
#include <thread>

#include "base/random.h"
#include "store/fixture.h"

namespace brume::store::testing {
namespace {

// Add writes through the store and Search reads back only the SQL text, so the tests can compare
// plain lists of strings. Where a test needs bulk rows or raw column values, it goes straight to
// the tables with Exec and Query.
class HistoryTest : public StoreTest {
 protected:
  // An executed_at of 0 leaves it to the store to fill in the current time. The ASSERT returns
  // only from this helper, so the calling test carries on after a failed insert.
  void Add(std::string sql, std::string conn_name = "conn", int64_t executed_at = 0) {
    HistoryEntry e;
    e.connKey = "conn:abc";
    e.connName = std::move(conn_name);
    e.sql = std::move(sql);
    e.executedAt = executed_at;
    ASSERT_TRUE(store_->AddHistory(ctx_, e).has_value());
  }
  // Keeps the order the store returned, so comparing the result also checks the sorting. A failed
  // listing is recorded as a test failure and gives an empty list.
  std::vector<std::string> Search(std::string_view text) {
    std::vector<std::string> out;
    auto listed = store_->ListHistory(ctx_, text, 0);
    EXPECT_TRUE(listed.has_value());
    for (const auto& e : listed.value_or(std::vector<HistoryEntry>{})) out.push_back(e.sql);
    return out;
  }
};

TEST_F(HistoryTest, KeepsNewest5000AndLimitsLists) {
  // Fills the table to exactly 5000 rows, q1 to q5000, without going through AddHistory. The Add
  // that follows is then the insert that goes over the cap: row 5001 comes in and the row with id
  // 1 goes out.
  Exec(
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 5000) "
      "INSERT INTO query_history (conn_key,conn_name,sql,executed_at) SELECT 'k','c','q'||i,i FROM n; COMMIT;");
  Add("newest");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM query_history"), "5000");
  EXPECT_EQ(Query("SELECT MIN(id) FROM query_history"), "2") << "the oldest row is gone";

  // A limit of 0, a negative one or one above 1000 falls back to 200 rows. It is not clamped: 1000
  // gives 1000 rows, but 1001 gives 200.
  const std::vector<std::pair<int64_t, size_t>> limits = {{0, 200}, {-1, 200},    {5000, 200}, {1001, 200},
                                                          {1, 1},   {1000, 1000}, {37, 37}};
  for (const auto& [limit, size] : limits) {
    auto listed = store_->ListHistory(ctx_, "", limit);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), size) << limit;
  }
  // A search of spaces alone counts as no filter. "newest" has the current time, far above the
  // 5000 of q5000, so it comes first.
  auto listed = store_->ListHistory(ctx_, "  ", 2);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].sql, "newest");
  EXPECT_EQ((*listed)[1].sql, "q5000");
  // The bound is in milliseconds since 1970; a time stored in seconds would be about a thousand
  // times too small and fail here.
  EXPECT_GT((*listed)[0].executedAt, 1'600'000'000'000) << "executedAt defaults to now";

  ASSERT_TRUE(store_->ClearHistory(ctx_).has_value());
  EXPECT_TRUE(store_->ListHistory(ctx_, "", 0)->empty());
}

TEST_F(HistoryTest, SearchEscapesLikeWildcards) {
  // The near misses matter as much as the matches: with unescaped wildcards, "50%" would also find
  // SELECT 500 and "a_b" would also find axb.
  for (const std::string sql :
       {"SELECT '50%'", "SELECT 500", "SELECT 5 0%", "a_b", "axb", "A_B", "back\\slash", "backslash"}) {
    Add(sql);
  }
  // The SQL has no percent sign, so finding this row by "50%" shows that the search covers the
  // connection name too.
  Add("select 1", "Prod 50% db");
  struct Case {
    std::string search;
    std::vector<std::string> found;  // newest first
  };
  // Matching ignores case, so "a_b" finds A_B, and spaces around the search text are dropped. A
  // lone "%" finds the three rows that contain a percent sign, not all nine. Rows may share a
  // millisecond, yet the later insert is still expected first.
  const std::vector<Case> cases = {
      {"50%", {"select 1", "SELECT '50%'"}},
      {"a_b", {"A_B", "a_b"}},
      {"  a_b ", {"A_B", "a_b"}},
      {"k\\s", {"back\\slash"}},
      {"%", {"select 1", "SELECT 5 0%", "SELECT '50%'"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.search), c.found) << c.search;
}

TEST_F(HistoryTest, EntryFields) {
  // The values are given by position, so they depend on the field order of HistoryEntry. The id 99
  // is there to show that AddHistory does not use the caller's id.
  HistoryEntry e{99, "instance:x", "Local PG", "app", "SELECT 1", 12.5, 3, "boom", 1234};
  ASSERT_TRUE(store_->AddHistory(ctx_, e).has_value());
  auto listed = store_->ListHistory(ctx_, "", 0);
  ASSERT_EQ(listed->size(), 1u);
  HistoryEntry read = listed->front();
  EXPECT_NE(read.id, 99) << "the row id is assigned";
  // With the assigned id copied over, a single JSON comparison covers the remaining serialised
  // fields.
  e.id = read.id;
  EXPECT_EQ(Json(read), Json(e));
  // The comparison above would pass even if a key were renamed, as both sides would change alike;
  // this pins the key itself.
  EXPECT_TRUE(Json(read).contains("durationMs"));
}

class FavoritesTest : public StoreTest {};

TEST_F(FavoritesTest, ToggleAndList) {
  // The result is the new state: true when the favourite was added, false when it was removed. "
  // users " is trimmed to the same table, so the second call removes the row of the first.
  EXPECT_EQ(*store_->ToggleFavorite(ctx_, "conn:a", "db", "public", "users"), true);
  EXPECT_EQ(*store_->ToggleFavorite(ctx_, "conn:a", "db", "public", " users "), false);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM favorites"), "0");
  // A blank table name or an empty connection key is not an error: the call succeeds with false
  // and stores nothing.
  EXPECT_EQ(*store_->ToggleFavorite(ctx_, "conn:a", "db", "public", "   "), false);
  EXPECT_EQ(*store_->ToggleFavorite(ctx_, "", "db", "public", "users"), false);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM favorites"), "0");

  // Rows are added out of order and across other databases and connections. The listing must keep
  // only the three of conn:a in db and sort them by schema, then table, so audit.zz comes before
  // public.alpha.
  EXPECT_TRUE(*store_->ToggleFavorite(ctx_, "conn:a", "db", "public", " zeta "));
  EXPECT_TRUE(*store_->ToggleFavorite(ctx_, "conn:a", "db", "public", "alpha"));
  EXPECT_TRUE(*store_->ToggleFavorite(ctx_, "conn:a", "db", "audit", "zz"));
  EXPECT_TRUE(*store_->ToggleFavorite(ctx_, "conn:a", "other", "public", "x"));
  EXPECT_TRUE(*store_->ToggleFavorite(ctx_, "conn:b", "db", "public", "x"));
  auto listed = store_->ListFavorites(ctx_, "conn:a", "db");
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> tables;
  for (const auto& f : *listed) tables.push_back(f.schema + "." + f.table);
  EXPECT_EQ(tables, (std::vector<std::string>{"audit.zz", "public.alpha", "public.zeta"}));
  EXPECT_EQ(Json(listed->front()).at("schema"), "audit");

  // Deletes by connection whatever the database: of the five rows, four belong to conn:a,
  // including the one in "other", and only that of conn:b stays.
  ASSERT_TRUE(store_->DeleteFavoritesFor(ctx_, "conn:a").has_value());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM favorites"), "1");
}

class SavedQueriesTest : public StoreTest {
 protected:
  // The error message is only evaluated when the check fails, so error() is not called on a
  // successful result. After a failure the test goes on with an empty SavedQuery.
  SavedQuery Save(SavedQuery q) {
    auto saved = store_->SaveQuery(ctx_, std::move(q));
    EXPECT_TRUE(saved.has_value()) << saved.error().Message();
    return saved.value_or(SavedQuery{});
  }
  std::vector<std::string> Names(std::string_view conn_key) {
    std::vector<std::string> out;
    auto listed = store_->ListSavedQueries(ctx_, conn_key);
    EXPECT_TRUE(listed.has_value());
    for (const auto& q : listed.value_or(std::vector<SavedQuery>{})) out.push_back(q.name);
    return out;
  }
};

TEST_F(SavedQueriesTest, ValidationAndTrimming) {
  struct Case {
    std::string name, sql, error;
  };
  // Whitespace alone counts as empty. The last case lacks both values and gets the name error,
  // which fixes the order of the checks.
  for (const Case& c : std::vector<Case>{{" ", "SELECT 1", "query name is required"},
                                         {"n", " \n", "query SQL is required"},
                                         {"", "", "query name is required"}}) {
    auto saved = store_->SaveQuery(ctx_, SavedQuery{"", c.name, "", "", c.sql, 0, 0});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().Message(), c.error);
  }
  // An empty id asks for a new row, and the store assigns a 12-character id. Name and SQL are
  // trimmed, but the connection key and database are kept as given, which the raw columns show
  // below.
  SavedQuery q = Save(SavedQuery{"", "  Top users ", " conn:a ", " db ", "\nSELECT 1;\n", 0, 0});
  EXPECT_EQ(q.name, "Top users");
  EXPECT_EQ(q.sql, "SELECT 1;");
  EXPECT_EQ(q.id.size(), 12u);
  EXPECT_EQ(q.createdAt, q.updatedAt);
  EXPECT_EQ(Query("SELECT conn_key || '|' || database FROM saved_queries"), " conn:a | db ");

  // Times are in milliseconds; without the pause the edit could fall in the same one and updatedAt
  // would not grow.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  SavedQuery edited = q;
  edited.sql = "SELECT 2";
  // Saving with an existing id updates that row. The false creation time must be ignored: the
  // stored created_at stays that of the first save.
  edited.createdAt = 1;
  edited = Save(edited);
  EXPECT_GT(edited.updatedAt, q.updatedAt);
  EXPECT_EQ(Query("SELECT created_at FROM saved_queries"), std::to_string(q.createdAt));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM saved_queries"), "1");
}

TEST_F(SavedQueriesTest, ListingAndDeletes) {
  Save(SavedQuery{"", "global", "", "", "SELECT 1", 0, 0});
  // The pauses give each query its own update time, so that newest first is a definite order.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  Save(SavedQuery{"", "mine", "conn:a", "", "SELECT 2", 0, 0});
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  SavedQuery other = Save(SavedQuery{"", "theirs", "conn:b", "", "SELECT 3", 0, 0});
  // A connection sees its own queries and those saved without a connection key, but not those of
  // conn:b. An empty key lists all of them.
  EXPECT_EQ(Names("conn:a"), (std::vector<std::string>{"mine", "global"}));
  EXPECT_EQ(Names(""), (std::vector<std::string>{"theirs", "mine", "global"}));
  // Equal update times leave the name to decide the order. It ignores case: alpha, Beta, global,
  // where a byte comparison would put Beta first.
  Exec("UPDATE saved_queries SET updated_at = 5");
  Exec("UPDATE saved_queries SET name = 'Beta' WHERE name = 'mine'");
  Exec("UPDATE saved_queries SET name = 'alpha' WHERE name = 'theirs'");
  EXPECT_EQ(Names(""), (std::vector<std::string>{"alpha", "Beta", "global"}));

  // Only queries saved under conn:a go; "global" has no connection key and stays, although conn:a
  // lists it.
  ASSERT_TRUE(store_->DeleteSavedQueriesFor(ctx_, "conn:a").has_value());
  EXPECT_EQ(Names(""), (std::vector<std::string>{"alpha", "global"}));
  ASSERT_TRUE(store_->DeleteSavedQuery(ctx_, other.id).has_value());
  EXPECT_EQ(Names(""), (std::vector<std::string>{"global"}));
}

// Folders come from two places: rows in connection_folders and the group names that connections
// carry. The helpers set up and read both, so the tests can check that they stay in step.
class FoldersTest : public StoreTest {
 protected:
  std::string AddConnection(std::string name, std::string group) {
    Connection c;
    c.name = std::move(name);
    c.groupName = std::move(group);
    return store_->SaveConnection(ctx_, c)->id;
  }
  // Writes each folder as name:position, such as "Work:1", so one comparison checks names,
  // positions and order.
  std::vector<std::string> Folders() {
    std::vector<std::string> out;
    auto listed = store_->ListFolders(ctx_);
    EXPECT_TRUE(listed.has_value());
    for (const auto& f : listed.value_or(std::vector<ConnectionFolder>{})) {
      out.push_back(f.name + ":" + std::to_string(f.sortOrder));
    }
    return out;
  }
  std::string GroupOf(const std::string& id) { return store_->GetConnection(ctx_, id)->groupName; }
};

TEST_F(FoldersTest, CreateAndList) {
  auto first = store_->CreateFolder(ctx_, "  Work ");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->name, "Work");
  EXPECT_EQ(first->sortOrder, 1);
  EXPECT_EQ(store_->CreateFolder(ctx_, "home")->sortOrder, 2);
  // The repeated create reports the next position, 3, but the stored row keeps position 1, as the
  // listing below shows.
  auto again = store_->CreateFolder(ctx_, "Work");
  ASSERT_TRUE(again.has_value()) << "an existing folder is not an error";
  EXPECT_EQ(again->sortOrder, 3);
  EXPECT_EQ(store_->CreateFolder(ctx_, "  ").error().Message(), "folder name is required");

  // Groups without a folder row are listed after the real folders, at position 999999 and sorted
  // by name. "Work" has both a row and a connection but appears once, and an empty group gives no
  // folder.
  AddConnection("c1", "zoo");
  AddConnection("c2", "Apes");
  AddConnection("c3", "Work");
  AddConnection("c4", "");
  EXPECT_EQ(Folders(), (std::vector<std::string>{"Work:1", "home:2", "Apes:999999", "zoo:999999"}));
  auto listed = store_->ListFolders(ctx_);
  // "zoo" exists only as a group name, so it has no creation time and reports 0.
  EXPECT_EQ(listed->back().createdAt, 0);
  EXPECT_GT(listed->front().createdAt, 0);
}

TEST_F(FoldersTest, RenameMergesAndMovesConnections) {
  ASSERT_TRUE(store_->CreateFolder(ctx_, "A").has_value());
  ASSERT_TRUE(store_->CreateFolder(ctx_, "B").has_value());
  std::string in_a = AddConnection("x", "A");
  std::string in_b = AddConnection("y", "B");
  // Renaming onto an existing folder merges the two: the row of A goes, B keeps its position 2,
  // and the connections of both end up in B.
  ASSERT_TRUE(store_->RenameFolder(ctx_, "A", "B").has_value());
  EXPECT_EQ(Folders(), (std::vector<std::string>{"B:2"}));
  EXPECT_EQ(GroupOf(in_a), "B");
  EXPECT_EQ(GroupOf(in_b), "B");

  // A group without a folder row becomes a folder at position 0 with a creation time.
  std::string loose = AddConnection("z", "Loose");
  ASSERT_TRUE(store_->RenameFolder(ctx_, " Loose ", " Tight ").has_value());
  EXPECT_EQ(Folders(), (std::vector<std::string>{"Tight:0", "B:2"}));
  EXPECT_EQ(GroupOf(loose), "Tight");

  // Renaming a folder to itself must not run as a merge that drops the old row. A blank name on
  // either side is refused, and the listing at the end shows that nothing changed.
  ASSERT_TRUE(store_->RenameFolder(ctx_, "B", "B").has_value());
  EXPECT_EQ(store_->RenameFolder(ctx_, "B", " ").error().Message(), "folder name is required");
  EXPECT_EQ(store_->RenameFolder(ctx_, "", "C").error().Message(), "folder name is required");
  EXPECT_EQ(Folders(), (std::vector<std::string>{"Tight:0", "B:2"}));
}

TEST_F(FoldersTest, DeleteAndMove) {
  std::string id = AddConnection("x", "");
  // Moving to a folder that does not exist creates it under the trimmed name.
  ASSERT_TRUE(store_->MoveConnectionToFolder(ctx_, id, " New ").has_value());
  EXPECT_EQ(GroupOf(id), "New");
  EXPECT_EQ(Folders(), (std::vector<std::string>{"New:1"}));
  // An unknown connection id is no error, and the folder is created all the same.
  ASSERT_TRUE(store_->MoveConnectionToFolder(ctx_, "unknown", "Other").has_value());
  EXPECT_EQ(Folders(), (std::vector<std::string>{"New:1", "Other:2"}));
  // An empty folder name takes the connection out of its folder.
  ASSERT_TRUE(store_->MoveConnectionToFolder(ctx_, id, "").has_value());
  EXPECT_EQ(GroupOf(id), "");

  ASSERT_TRUE(store_->MoveConnectionToFolder(ctx_, id, "Other").has_value());
  // Deleting a folder ungroups its connections but keeps them. A blank name, tried at the end,
  // succeeds without effect.
  ASSERT_TRUE(store_->DeleteFolder(ctx_, " Other ").has_value());
  EXPECT_EQ(GroupOf(id), "");
  EXPECT_EQ(Folders(), (std::vector<std::string>{"New:1"}));
  EXPECT_TRUE(store_->GetConnection(ctx_, id).has_value());
  EXPECT_TRUE(store_->DeleteFolder(ctx_, "  ").has_value());
}

TEST_F(FoldersTest, Reorder) {
  ASSERT_TRUE(store_->CreateFolder(ctx_, "a").has_value());
  ASSERT_TRUE(store_->CreateFolder(ctx_, "b").has_value());
  AddConnection("x", "grouped");
  // Blank names are skipped and use up no position, so the five entries give positions 1 to 3.
  // "grouped" was only a group name until now; reordering gives it a row with a creation time.
  ASSERT_TRUE(store_->ReorderFolders(ctx_, {"b", " ", "grouped", "", "a"}).has_value());
  EXPECT_EQ(Folders(), (std::vector<std::string>{"b:1", "grouped:2", "a:3"}));
  EXPECT_NE(Query("SELECT created_at FROM connection_folders WHERE name='grouped'"), "0");
}

class ChangesTest : public StoreTest {
 protected:
  // A created_at of 0 lets the store use the current time. Returns the new row's id, or 0 after
  // recording a failure.
  int64_t Add(std::string conn_key, int64_t created_at, std::string payload = "{\"k\":1}", std::string error = "") {
    ChangeEntry e;
    e.connKey = std::move(conn_key);
    e.connName = "Prod";
    e.status = "applied";
    e.summary = "UPDATE 1 row";
    e.undoable = true;
    e.payload = std::move(payload);
    e.error = std::move(error);
    e.createdAt = created_at;
    auto id = store_->AddChange(ctx_, e);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
};

TEST_F(ChangesTest, AddGetAndEncryption) {
  int64_t id = Add("conn:a", 0, "payload text", "error text");
  EXPECT_GT(id, 0);
  const std::string where = " FROM change_entries WHERE id=" + std::to_string(id);
  // Reads the raw columns, since GetChange returns both texts decrypted and could not show how
  // they are stored.
  EXPECT_TRUE(Query("SELECT payload_enc" + where).starts_with("v1:"));
  EXPECT_TRUE(Query("SELECT error_enc" + where).starts_with("v1:"));
  EXPECT_GT(std::stoll(Query("SELECT created_at" + where)), 1'600'000'000'000);

  auto read = store_->GetChange(ctx_, id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->payload, "payload text");
  EXPECT_EQ(read->error, "error text");
  EXPECT_TRUE(read->undoable);
  // The JSON form leaves out the payload but carries the decrypted error.
  Json j = *read;
  EXPECT_FALSE(j.contains("payload"));
  EXPECT_EQ(j["error"], "error text");
  EXPECT_TRUE(j.contains("revertedBy"));

  auto listed = store_->ListChanges(ctx_, "conn:a", 0);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().payload, "") << "lists carry no payload";
  EXPECT_EQ(listed->front().error, "error text");

  EXPECT_TRUE(store_->GetChange(ctx_, id + 100).error().Is(kErrNotFound));

  // The revert is a change entry of its own; MarkReverted sets the status of the first entry and
  // points it to the second.
  int64_t revert = Add("conn:a", 0);
  ASSERT_TRUE(store_->MarkReverted(ctx_, id, revert).has_value());
  read = store_->GetChange(ctx_, id);
  EXPECT_EQ(read->status, "reverted");
  EXPECT_EQ(read->revertedBy, revert);
}

TEST_F(ChangesTest, ListOrderAndLimits) {
  // These 600 rows have their own connection key, so they stay out of the order check further
  // down.
  Exec(
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 600) "
      "INSERT INTO change_entries (conn_key,status,payload_enc,created_at) SELECT 'conn:many','applied','',i FROM n; "
      "COMMIT;");
  // 0 and 5001 both fall back to 500 rows; a clamp to an upper bound would have returned all 600
  // for 5001.
  for (const auto& [limit, size] : std::vector<std::pair<int64_t, size_t>>{{0, 500}, {5001, 500}, {600, 600}, {3, 3}}) {
    EXPECT_EQ(store_->ListChanges(ctx_, "conn:many", limit)->size(), size) << limit;
  }
  int64_t first = Add("conn:a", 1000);
  int64_t second = Add("conn:a", 1000);
  int64_t older = Add("conn:a", 999);
  auto listed = store_->ListChanges(ctx_, "conn:a", 10);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, second) << "same millisecond: the higher id first";
  EXPECT_EQ((*listed)[1].id, first);
  EXPECT_EQ((*listed)[2].id, older);
}

TEST_F(ChangesTest, UndecryptableErrorBlanksInListOnly) {
  int64_t good = Add("conn:a", 1, "p", "fine");
  int64_t bad = Add("conn:a", 2, "p", "lost");
  // Text encrypted under another random key is well formed but fails authentication when the store
  // decrypts it.
  auto foreign = Cipher::FromKey(*RandomBytes(kKeySize));
  Exec("UPDATE change_entries SET error_enc='" + *(*foreign)->Encrypt("x") + "' WHERE id=" + std::to_string(bad));
  auto listed = store_->ListChanges(ctx_, "conn:a", 0);
  // One unreadable error must not cost the whole list: the newer, damaged entry comes first with
  // an empty error and the other keeps its text. GetChange on the damaged entry fails instead.
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].error, "");
  EXPECT_EQ((*listed)[1].error, "fine");
  auto read = store_->GetChange(ctx_, bad);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Message(), "decrypt secret: cipher: message authentication failed");
  EXPECT_TRUE(store_->GetChange(ctx_, good).has_value());
}

TEST_F(ChangesTest, DeleteAndPrune) {
  const int64_t now = NowMillis();
  const int64_t day = int64_t{24} * 3600 * 1000;
  Add("conn:a", now - 100 * day);
  Add("conn:a", now - 10 * day);
  Add("conn:b", now - 91 * day);
  Add("instance:c", now);
  // With a cutoff 90 days back, the entries of 100 and 91 days go, whatever their connection.
  // Whole days of margin keep the short time between the two clock readings from mattering.
  auto cutoff = std::chrono::system_clock::now() - std::chrono::hours(24 * 90);
  EXPECT_EQ(*store_->PruneChanges(ctx_, cutoff), 2);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM change_entries"), "2");
  ASSERT_TRUE(store_->DeleteChangesFor(ctx_, "conn:a").has_value());
  EXPECT_EQ(Query("SELECT conn_key FROM change_entries"), "instance:c");
  // The cutoff an hour ahead makes even entries created just now old enough, so both remaining
  // rows are pruned and counted.
  Add("conn:d", 0);
  EXPECT_EQ(*store_->PruneChanges(ctx_, std::chrono::system_clock::now() + std::chrono::hours(1)), 2);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM change_entries"), "0");
}

}  // namespace
}  // namespace brume::store::testing
