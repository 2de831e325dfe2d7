// Folders of the connection catalogue.
#include "store/sqlite.h"
#include "store/store.h"
#include "store/util.h"

namespace brume::store {

namespace {

// The highest folder position; a failed read counts as 0.
int64_t MaxFolderOrder(internal::Conn& conn) {
  // MAX over an empty table is NULL, which COALESCE turns into 0, so the callers' + 1 gives the
  // first folder position 1.
  auto stmt = conn.Prepare("SELECT COALESCE(MAX(sort_order), 0) FROM connection_folders");
  if (!stmt) return 0;
  auto row = stmt->Step();
  return row && *row ? stmt->Int(0) : 0;
}

}  // namespace

Result<std::vector<ConnectionFolder>> Store::ListFolders(const Context& ctx) {
  auto conn = BRUME_TRY(Lock(ctx));
  // A folder may exist only as the group_name of some connection. The second SELECT adds such
  // names with position 999999 and creation time 0, so they come after the folders with ordinary
  // positions. NOT IN keeps a name that has its own row from being listed twice.
  auto stmt =
      BRUME_TRY(conn.Prepare("SELECT name, sort_order, created_at FROM connection_folders "
                             "UNION SELECT DISTINCT group_name, 999999, 0 FROM connections "
                             "WHERE group_name != '' AND group_name NOT IN (SELECT name FROM connection_folders) "
                             "ORDER BY sort_order ASC, name COLLATE NOCASE"));
  std::vector<ConnectionFolder> out;
  while (BRUME_TRY(conn.Done(stmt.Step()))) out.push_back(ConnectionFolder{stmt.Text(0), stmt.Int(1), stmt.Int(2)});
  return out;
}

Result<ConnectionFolder> Store::CreateFolder(const Context& ctx, std::string_view name) {
  ConnectionFolder folder{internal::Trim(name), 0, 0};
  if (folder.name.empty()) return Fail("folder name is required");
  auto conn = BRUME_TRY(Lock(ctx));
  folder.sortOrder = MaxFolderOrder(conn) + 1;
  folder.createdAt = NowMillis();
  // A name that already exists is no error: its row keeps the stored position and creation time.
  BRUME_CHECK(conn.Run("INSERT OR IGNORE INTO connection_folders (name, sort_order, created_at) VALUES (?, ?, ?)",
                       folder.name, folder.sortOrder, folder.createdAt));
  return folder;
}

// Renames by replacing the folder's row and then repointing its connections, which refer to it by
// name and not by an id. All of it happens in one transaction, so no connection is left under a
// half-renamed folder.
Result<void> Store::RenameFolder(const Context& ctx, std::string_view old_name, std::string_view new_name) {
  std::string from = internal::Trim(old_name);
  std::string to = internal::Trim(new_name);
  if (from.empty() || to.empty()) return Fail("folder name is required");
  // Compared after trimming, so a change in outer spaces alone writes nothing and leaves the
  // connections' updated_at as it was.
  if (from == to) return {};
  auto conn = BRUME_TRY(Lock(ctx));
  return conn.Transaction([&]() -> Result<void> {
    const int64_t now = NowMillis();
    // These values serve a folder that has no row of its own and is known only from group_name: it
    // gets a row with position 0, created now.
    int64_t order = 0;
    int64_t created = now;
    {
      // Position and creation time must be read before the row is deleted, so that the new name
      // inherits them. The inner block ends the statement's life before the writes begin.
      auto stmt = BRUME_TRY(conn.Prepare("SELECT sort_order, created_at FROM connection_folders WHERE name=?"));
      stmt.Bind(from);
      if (BRUME_TRY(conn.Done(stmt.Step()))) {
        order = stmt.Int(0);
        created = stmt.Int(1);
      }
    }
    BRUME_CHECK(conn.Run("DELETE FROM connection_folders WHERE name=?", from));
    // An existing folder of the new name wins: the two merge.
    BRUME_CHECK(conn.Run("INSERT OR IGNORE INTO connection_folders (name, sort_order, created_at) VALUES (?, ?, ?)", to,
                         order, created));
    return conn.Run("UPDATE connections SET group_name=?, updated_at=? WHERE group_name=?", to, now, from);
  });
}

Result<void> Store::DeleteFolder(const Context& ctx, std::string_view name) {
  std::string folder = internal::Trim(name);
  // Without this return, an empty name would match the connections that are in no folder and give
  // them a new updated_at.
  if (folder.empty()) return {};
  auto conn = BRUME_TRY(Lock(ctx));
  return conn.Transaction([&]() -> Result<void> {
    BRUME_CHECK(conn.Run("DELETE FROM connection_folders WHERE name=?", folder));
    // The connections survive their folder and move to the top level, marked by an empty
    // group_name.
    return conn.Run("UPDATE connections SET group_name='', updated_at=? WHERE group_name=?", NowMillis(), folder);
  });
}

// Puts a connection into a folder, creating the folder at the end of the order if it is new. An
// empty name takes the connection out of its folder. Both writes share a transaction, so a failed
// update does not leave a newly made folder behind.
Result<void> Store::MoveConnectionToFolder(const Context& ctx, std::string_view connection_id,
                                           std::string_view folder_name) {
  std::string folder = internal::Trim(folder_name);
  auto conn = BRUME_TRY(Lock(ctx));
  return conn.Transaction([&]() -> Result<void> {
    const int64_t now = NowMillis();
    if (!folder.empty()) {
      BRUME_CHECK(conn.Run("INSERT OR IGNORE INTO connection_folders (name, sort_order, created_at) VALUES (?, ?, ?)",
                           folder, MaxFolderOrder(conn) + 1, now));
    }
    return conn.Run("UPDATE connections SET group_name=?, updated_at=? WHERE id=?", folder, now, connection_id);
  });
}

Result<void> Store::ReorderFolders(const Context& ctx, const std::vector<std::string>& names) {
  auto conn = BRUME_TRY(Lock(ctx));
  return conn.Transaction([&]() -> Result<void> {
    // An upsert and not a plain UPDATE, because ListFolders also returns names without a row;
    // ordering them gives them one. Existing rows keep their created_at.
    auto stmt =
        BRUME_TRY(conn.Prepare("INSERT INTO connection_folders (name, sort_order, created_at) VALUES (?, ?, ?) "
                               "ON CONFLICT(name) DO UPDATE SET sort_order = excluded.sort_order"));
    const int64_t now = NowMillis();
    int64_t position = 0;
    for (const std::string& raw : names) {
      std::string name = internal::Trim(raw);
      // Blank names are skipped before the position is raised, so they leave no gap: "A", " ", "B"
      // gives A = 1 and B = 2.
      if (name.empty()) continue;
      stmt.Reset();
      stmt.Bind(name, ++position, now);
      BRUME_CHECK(conn.Done(stmt.Run()));
    }
    return {};
  });
}

}  // namespace brume::store
