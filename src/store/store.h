// The metadata store: one SQLite file in the data root, one serialised connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/random.h"
#include "store/cipher.h"

struct sqlite3;

namespace brume::store {

inline const Sentinel kErrNotFound{"not found"};

// ---- Records. Field names are the JSON keys. ----

struct TLSConfig {
  std::string ca_cert_path;
  std::string client_cert_path;
  std::string client_key_path;

  // True when any of the three paths is set (after trimming).
  bool HasCustomCerts() const;
};
// Empty paths are left out of the JSON.
void to_json(Json& j, const TLSConfig& v);
void from_json(const Json& j, TLSConfig& v);

struct SSHConfig {
  bool enabled = false;
  std::string host;
  int port = 0;
  std::string user;
  std::string auth;
  std::string password;
  std::string key_path;
  std::string passphrase;
  std::string agent_socket;  // left out of the JSON when empty
  std::string identity_key;  // left out of the JSON when empty
};
void to_json(Json& j, const SSHConfig& v);
void from_json(const Json& j, SSHConfig& v);

struct Connection {
  std::string id;
  std::string name;
  std::string kind;
  std::string env;
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string filePath;
  std::string sslMode;
  TLSConfig tls;
  SSHConfig ssh;
  std::string params;
  bool srv = false;
  std::string protection;
  std::string groupName;
  std::string color;
  std::string icon;
  int64_t sortOrder = 0;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
};
BRUME_JSON(Connection, id, name, kind, env, host, port, user, password, database, filePath, sslMode, tls, ssh, params,
           srv, protection, groupName, color, icon, sortOrder, createdAt, updatedAt)

struct Instance {
  std::string id;
  std::string name;
  std::string engine;
  std::string version;
  std::string binDir;
  int port = 0;
  std::string database;
  std::string user;
  std::string password;
  bool autostart = false;
  std::string protection;
  int64_t createdAt = 0;
};
BRUME_JSON(Instance, id, name, engine, version, binDir, port, database, user, password, autostart, protection,
           createdAt)

struct Snapshot {
  std::string id;
  std::string instanceId;
  std::string name;
  std::string database;
  std::string file;
  int64_t size = 0;
  int64_t createdAt = 0;
};
BRUME_JSON(Snapshot, id, instanceId, name, database, file, size, createdAt)

struct HistoryEntry {
  int64_t id = 0;
  std::string connKey;
  std::string connName;
  std::string database;
  std::string sql;
  double durationMs = 0;
  int64_t rowCount = 0;
  std::string error;
  int64_t executedAt = 0;
};
BRUME_JSON(HistoryEntry, id, connKey, connName, database, sql, durationMs, rowCount, error, executedAt)

struct Favorite {
  std::string connKey;
  std::string database;
  std::string schema;
  std::string table;
  int64_t createdAt = 0;
};
BRUME_JSON(Favorite, connKey, database, schema, table, createdAt)

struct SavedQuery {
  std::string id;
  std::string name;
  std::string connKey;  // empty: shown for every connection
  std::string database;
  std::string sql;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
};
BRUME_JSON(SavedQuery, id, name, connKey, database, sql, createdAt, updatedAt)

struct ConnectionFolder {
  std::string name;
  int64_t sortOrder = 0;
  int64_t createdAt = 0;
};
BRUME_JSON(ConnectionFolder, name, sortOrder, createdAt)

struct ChangeEntry {
  int64_t id = 0;
  std::string connKey;
  std::string connName;
  std::string database;
  std::string env;
  std::string protection;
  std::string source;
  int64_t revertOf = 0;
  int64_t revertedBy = 0;
  std::string status;
  std::string summary;
  bool undoable = false;
  std::string error;    // encrypted at rest
  std::string payload;  // encrypted at rest; never part of the JSON
  int64_t createdAt = 0;
};
BRUME_JSON(ChangeEntry, id, connKey, connName, database, env, protection, source, revertOf, revertedBy, status, summary,
           undoable, error, createdAt)

// ---- Protection levels. ----

// True for "", "open", "confirm" and "locked" (case-sensitive).
bool ValidProtection(std::string_view level);
// "locked" 2, "confirm" 1, anything else 0.
int ProtectionRank(std::string_view level);
// The level itself when set; otherwise by environment: staging confirm, production locked,
// anything else open.
std::string EffectiveProtection(std::string_view level, std::string_view env);

// A new record identifier: 12 lower-case hexadecimal characters.
inline std::string NewID() { return brume::NewID(); }
// An id as given by a caller, in the form records are stored under: blanks around it dropped
// and letters lower-cased, so that " AB12 " names the record ab12 rather than a new one.
std::string CanonicalID(std::string_view id);

// Checks a connection icon: empty, "lucide:<name>" or a small PNG/JPEG/WebP data URL.
Result<void> ValidateIcon(std::string_view icon);

// Unix milliseconds now.
int64_t NowMillis();

namespace internal {
class Db;
class Conn;
}  // namespace internal

class Store {
 public:
  // Opens or creates the database at path (a plain file path), brings the schema up to
  // date and loads the secret cipher for the folder holding the file.
  static Result<std::shared_ptr<Store>> Open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Result<void> Close();

  const Cipher& GetCipher() const { return *cipher_; }
  // Set when Open had to make a new key while secrets were stored under the old one.
  const KeyNotice& GetKeyNotice() const { return key_notice_; }
  // The notice for the interface, handed out once per run (later calls: an empty notice).
  KeyNotice TakeKeyNotice() { return key_notice_taken_.exchange(true) ? KeyNotice{} : key_notice_; }

  // Saved connections.
  Result<std::vector<Connection>> ListConnections(const Context& ctx);
  Result<Connection> GetConnection(const Context& ctx, std::string_view id);
  Result<Connection> SaveConnection(const Context& ctx, Connection conn);
  Result<void> ReorderConnections(const Context& ctx, const std::vector<std::string>& ids);
  Result<void> DeleteConnection(const Context& ctx, std::string_view id);

  // Local instances and their snapshots.
  Result<std::vector<Instance>> ListInstances(const Context& ctx);
  Result<Instance> GetInstance(const Context& ctx, std::string_view id);
  Result<Instance> SaveInstance(const Context& ctx, Instance inst);
  Result<void> DeleteInstance(const Context& ctx, std::string_view id);
  Result<std::vector<Snapshot>> ListSnapshots(const Context& ctx, std::string_view instance_id);
  Result<Snapshot> GetSnapshot(const Context& ctx, std::string_view id);
  Result<void> SaveSnapshot(const Context& ctx, const Snapshot& snap);
  Result<void> DeleteSnapshot(const Context& ctx, std::string_view id);

  // Query history (newest 5000 kept).
  Result<void> AddHistory(const Context& ctx, HistoryEntry entry);
  Result<std::vector<HistoryEntry>> ListHistory(const Context& ctx, std::string_view search, int64_t limit);
  Result<void> ClearHistory(const Context& ctx);

  // Favourite tables.
  Result<std::vector<Favorite>> ListFavorites(const Context& ctx, std::string_view conn_key, std::string_view database);
  Result<bool> ToggleFavorite(const Context& ctx, std::string_view conn_key, std::string_view database,
                              std::string_view schema, std::string_view table);
  Result<void> DeleteFavoritesFor(const Context& ctx, std::string_view conn_key);

  // Saved queries.
  Result<std::vector<SavedQuery>> ListSavedQueries(const Context& ctx, std::string_view conn_key);
  Result<SavedQuery> SaveQuery(const Context& ctx, SavedQuery query);
  Result<void> DeleteSavedQuery(const Context& ctx, std::string_view id);
  Result<void> DeleteSavedQueriesFor(const Context& ctx, std::string_view conn_key);

  // Connection folders.
  Result<std::vector<ConnectionFolder>> ListFolders(const Context& ctx);
  Result<ConnectionFolder> CreateFolder(const Context& ctx, std::string_view name);
  Result<void> RenameFolder(const Context& ctx, std::string_view old_name, std::string_view new_name);
  Result<void> DeleteFolder(const Context& ctx, std::string_view name);
  Result<void> MoveConnectionToFolder(const Context& ctx, std::string_view connection_id, std::string_view folder);
  Result<void> ReorderFolders(const Context& ctx, const std::vector<std::string>& names);

  // Change log of applied writes.
  Result<int64_t> AddChange(const Context& ctx, ChangeEntry entry);
  Result<std::vector<ChangeEntry>> ListChanges(const Context& ctx, std::string_view conn_key, int64_t limit);
  Result<ChangeEntry> GetChange(const Context& ctx, int64_t id);
  Result<void> MarkReverted(const Context& ctx, int64_t id, int64_t reverted_by);
  Result<void> DeleteChangesFor(const Context& ctx, std::string_view conn_key);
  // Deletes entries created before the given time; the number deleted.
  Result<int64_t> PruneChanges(const Context& ctx, std::chrono::system_clock::time_point before);

 private:
  Store(std::unique_ptr<internal::Db> db, std::shared_ptr<Cipher> cipher);
  // The connection for one operation; waits for the running one to finish.
  Result<internal::Conn> Lock(const Context& ctx);

  std::shared_ptr<Cipher> cipher_;  // set once by Open
  KeyNotice key_notice_;            // set once by Open
  std::atomic<bool> key_notice_taken_{false};

  // The one connection; every statement and transaction holds db_->mu while it runs.
  std::unique_ptr<internal::Db> db_;
};

}  // namespace brume::store
