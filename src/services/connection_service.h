// ConnectionService: the bound service of the connection catalogue. Its feature files:
// connection_catalogue.cpp (connections, folders, deletion, tests), connection_dialogs.cpp
// (file pickers), connection_icons.cpp (custom icons, icons.h), connection_backup.cpp
// (encrypted backups); connection_approve.cpp holds the approval steps shared with the
// other services.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "db/conn_config.h"
#include "db/ssh/agent.h"
#include "docker/docker.h"
#include "importer/importer.h"
#include "store/store.h"

namespace brume::db {
class Manager;
}
namespace brume::auth {
class Authenticator;
}
namespace brume::shell {
class App;
class Dialogs;
}  // namespace brume::shell

namespace brume::services {

// ---- Backup records (JSON keys as named). ----

struct BackupExportResult {
  std::string path;
  int64_t connectionCount = 0;
  int64_t folderCount = 0;
  bool includesSecrets = false;
  int64_t sizeBytes = 0;
};
BRUME_JSON(BackupExportResult, path, connectionCount, folderCount, includesSecrets, sizeBytes)

struct BackupConnectionSummary {
  std::string name;
  std::string kind;
  std::string env;
  std::string target;
  std::string groupName;
  bool has_secret = false;
  bool duplicate = false;
  std::string existing_id;  // left out of the JSON when empty
};
void to_json(Json& j, const BackupConnectionSummary& v);
void from_json(const Json& j, BackupConnectionSummary& v);

struct BackupPreview {
  int64_t exportedAt = 0;  // Unix seconds
  bool includesSecrets = false;
  std::vector<std::string> folders;
  std::vector<BackupConnectionSummary> connections;
  int64_t duplicateCount = 0;
};
BRUME_JSON(BackupPreview, exportedAt, includesSecrets, folders, connections, duplicateCount)

struct BackupImportResult {
  int64_t imported = 0;
  int64_t overwritten = 0;
  int64_t skipped = 0;
  int64_t folders = 0;
};
BRUME_JSON(BackupImportResult, imported, overwritten, skipped, folders)

struct ImportResult {
  std::vector<store::Connection> imported;  // secrets blanked
  int64_t skipped = 0;
};
BRUME_JSON(ImportResult, imported, skipped)

// A new metadata key over stored secrets, for the notice shown once at start.
struct KeyNoticeView {
  bool new_key = false;
  int64_t unreadable_passwords = 0;
  std::string moved_key_file;
};
void to_json(Json& j, const KeyNoticeView& v);

struct ConnectionService {
  store::Store* store_ = nullptr;
  db::Manager* sessions_ = nullptr;            // the session manager
  const auth::Authenticator* auth_ = nullptr;  // may be absent: counts as not available
  shell::App* app_ = nullptr;
  shell::Dialogs* dialogs_ = nullptr;  // native open and save dialogs

  // ---- Connections and folders (connection_catalogue.cpp). ----
  // Secrets are blanked in the list; the single read returns them.
  Result<std::vector<store::Connection>> ListConnections(const Context& ctx);
  Result<store::Connection> GetConnection(const Context& ctx, const std::string& id);
  // Lowering a locked connection where nothing can authenticate needs its name as confirmation.
  Result<store::Connection> SaveConnection(const Context& ctx, const store::Connection& conn,
                                           const std::optional<std::string>& confirmation);
  bool CanAuthenticate() const;
  Result<void> DeleteConnection(const Context& ctx, const std::string& id);
  Result<int64_t> DeleteConnections(const Context& ctx, const std::vector<std::string>& ids, const std::string& method,
                                    const std::string& typed);
  Result<void> ReorderConnections(const Context& ctx, const std::vector<std::string>& ids);
  Result<std::vector<store::ConnectionFolder>> ListFolders(const Context& ctx);
  Result<store::ConnectionFolder> CreateFolder(const Context& ctx, const std::string& name);
  Result<void> RenameFolder(const Context& ctx, const std::string& old_name, const std::string& new_name);
  Result<void> DeleteFolder(const Context& ctx, const std::string& name);
  Result<void> MoveConnectionToFolder(const Context& ctx, const std::string& connection_id, const std::string& folder);
  Result<void> ReorderFolders(const Context& ctx, const std::vector<std::string>& names);
  // Opens a throw-away session on the unsaved record (at most 20 seconds) and closes it.
  Result<void> TestConnection(const Context& ctx, const store::Connection& conn);

  // ---- File pickers (connection_dialogs.cpp); empty text when cancelled. ----
  Result<std::string> PickSQLiteFile(const Context& ctx);
  Result<std::string> NewSQLiteFile(const Context& ctx);
  Result<std::string> PickDuckDBFile(const Context& ctx);
  Result<std::string> NewDuckDBFile(const Context& ctx);
  Result<std::string> PickKeyFile(const Context& ctx);
  Result<std::string> PickCertFile(const Context& ctx, const std::string& title);

  // ---- SSH agents and host keys (connection_ssh.cpp). ----
  // The agent sockets found, or null when there is none.
  Json DetectSSHAgents();
  Result<std::string> PickSSHAgentSocket(const Context& ctx);
  Result<void> TrustSSHHostKey(const std::string& host, const std::string& remote_addr,
                               const std::string& public_key_base64);

  // ---- Custom icons (connection_icons.cpp). ----
  Result<std::string> PickConnectionIcon(const Context& ctx);
  // connection_key_notice.cpp: the key-custody notice, handed out once per run.
  Result<KeyNoticeView> TakeKeyNotice();

  // ---- Encrypted backups (connection_backup.cpp). ----
  Result<std::string> PickBackupExportPath(const Context& ctx);
  Result<std::string> PickBackupImportPath(const Context& ctx);
  Result<BackupExportResult> ExportConnectionsBackup(const Context& ctx, const std::string& path,
                                                     const std::string& passphrase, bool include_secrets,
                                                     const std::vector<std::string>& ids);
  Result<BackupPreview> InspectConnectionsBackup(const Context& ctx, const std::string& path,
                                                 const std::string& passphrase);
  Result<BackupImportResult> ImportConnectionsBackup(const Context& ctx, const std::string& path,
                                                     const std::string& passphrase, const std::string& mode);

  // ---- Containers (connection_docker.cpp). ----
  // Never fails: no engine gives an empty, unavailable result.
  docker::DiscoveryResult ListDockerContainers(const Context& ctx);
  // An unsaved connection to the container, with its password.
  Result<store::Connection> DockerConnectionDraft(const Context& ctx, const std::string& container_id);

  // ---- Imports from other tools (connection_import.cpp). ----
  std::vector<importer::Source> DetectImportSources(const Context& ctx);
  Result<std::vector<importer::Candidate>> ScanImportSource(const Context& ctx, const std::string& source_id,
                                                            const std::string& path);
  Result<std::string> PickImportFile(const Context& ctx);
  Result<ImportResult> ImportConnections(const Context& ctx, const std::vector<store::Connection>& connections);

  // Deletes one connection and what is keyed by its session (no confirmation).
  Result<void> DeleteOne(const Context& ctx, const std::string& id);
  // The stored record a save under this id replaces, for the approval of its level; none for
  // an empty or unknown id.
  std::optional<store::Connection> StoredForApproval(const Context& ctx, const std::string& id);
  // Closes the session "conn:" + id, when there is a session manager.
  void CloseSession(const std::string& id);
};

// ---- Functions shared with the other services. ----

// The approval step of protected actions: asks the authenticator when it is present and
// available. Unavailable authentication approves; a cancelled prompt gives "brume:auth-cancelled
// Authentication was cancelled; nothing was changed"; other failures are returned.
Result<void> Approve(const Context& ctx, const auth::Authenticator* authenticator, std::string_view reason);

// The approval of a write on a locked connection: like approve, but where nothing can
// authenticate the user types the connection's name instead (typed); without it, or with
// another text, it fails with "brume:needs-confirmation" and a sentence saying what to type.
Result<void> ApproveLocked(const Context& ctx, const auth::Authenticator* authenticator, std::string_view reason,
                           std::string_view name, std::string_view typed);

// The typed text equals the name, as the delete confirmation compares: runs of white space
// as one space, surrounding white space ignored, case folded.
bool MatchesTypedName(std::string_view typed, std::string_view name);

// Asks for approval ("Lower protection on " + name) when the new effective level ranks below
// the old one; succeeds at once otherwise. Lowering from "locked" is approved as a locked write
// is (ApproveLocked, with typed as the name typed where nothing can authenticate).
Result<void> ApproveLowering(const Context& ctx, const auth::Authenticator* authenticator, std::string_view name,
                             std::string_view old_level, std::string_view new_level, std::string_view typed);

// The one check of every path that replaces a stored connection (the form, a backup import):
// ApproveLowering from the stored record's effective level to the new record's.
Result<void> ApproveLevelChange(const Context& ctx, const auth::Authenticator* authenticator,
                                const store::Connection& stored, const store::Connection& next, std::string_view typed);

// The session settings of a saved (or unsaved) connection.
db::Config ConfigFromConnection(const store::Connection& conn);

// Empties the database password and the SSH password and passphrase.
void BlankSecrets(store::Connection& conn);

// The session key of a container session.
std::string DockerKey(std::string_view container_id);

// The typed confirmation of deleting these connections.
bool MatchesDeleteConfirmation(const std::vector<store::Connection>& connections, std::string_view typed);

// ---- Backup matching (connection_backup.cpp). ----

using ConnectionLookup = std::map<std::string, store::Connection>;

// The identity of a connection for duplicate matching.
std::string BackupConnSig(const store::Connection& conn);
// The lookup key of a name: trimmed and case-folded.
std::string BackupNameKey(std::string_view name);
// The saved connection a backed-up one duplicates: same signature, else same name and kind.
std::optional<store::Connection> MatchExistingConnection(const ConnectionLookup& by_sig,
                                                         const ConnectionLookup& by_name,
                                                         const store::Connection& conn);
// "<name> (imported)", "<name> (imported 2)", ...: the first not taken in the name lookup.
std::string UniqueBackupName(std::string_view name, const ConnectionLookup& by_name);
// Where a connection points, for the backup preview.
std::string BackupConnTarget(const store::Connection& conn);

}  // namespace brume::services
