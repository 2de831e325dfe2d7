// Encrypted backups of the connection catalogue: export, preview and import with a choice
// for connections that already exist.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "auth/authenticator.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "services/connection_dialogs.h"
#include "services/connection_service.h"
#include "services/registry.h"
#include "store/backup_envelope.h"
#include "store/store.h"

namespace brume::services {

namespace {

// Backups move saved connections between the store and one passphrase-encrypted file. Export
// selects connections, gets approval when passwords are included, encrypts and writes. Preview and
// import share the same reading and matching steps: the file is decrypted, lookups by signature
// and by name are built from the saved connections, and each entry is checked against them.
// Preview changes nothing, while import creates folders first and then skips, overwrites or adds
// each connection. Import also adds new connections to the lookups as it goes, so later entries of
// the file are matched against earlier ones.
constexpr std::string_view kBackupExtension = ".brume-backup";

std::string Trimmed(std::string_view text) { return std::string(TrimUnicodeSpace(text)); }

// These kinds are identified by a file path, so signatures and targets ignore host, port, user and
// database for them. The comparison is exact, in lower case.
bool IsFileKind(std::string_view kind) { return kind == "sqlite" || kind == "duckdb"; }

// Covers the same three fields that an overwriting import fills from the stored connection; a new
// kind of secret has to be added in both places.
bool HasSecret(const store::Connection& c) {
  return !c.password.empty() || !c.ssh.password.empty() || !c.ssh.passphrase.empty();
}

// Later connections with the same key replace earlier ones.
void AddToLookups(const store::Connection& c, ConnectionLookup& by_sig, ConnectionLookup& by_name) {
  by_sig[BackupConnSig(c)] = c;
  by_name[BackupNameKey(c.name)] = c;
}

// The first map is keyed by signature, the second by name. Both have the same type, so swapping
// them at a caller would still compile.
std::pair<ConnectionLookup, ConnectionLookup> BuildLookups(const std::vector<store::Connection>& saved) {
  std::pair<ConnectionLookup, ConnectionLookup> lookups;
  for (const store::Connection& c : saved) AddToLookups(c, lookups.first, lookups.second);
  return lookups;
}

// Far above any real catalogue, far below what would strain memory.
constexpr size_t kMaxBackupBytes = 64u << 20;

Result<store::DecryptedBackup> ReadBackup(const Context& ctx, const std::string& path, const std::string& passphrase) {
  // The limit is 64 << 20, or 67,108,864 bytes, and applies before any decryption is tried.
  std::string bytes = BRUME_TRY(ReadFileLimited(ctx, Trimmed(path), kMaxBackupBytes, "backup file"));
  // The result is kept unchecked so that the file's bytes are wiped below whether or not
  // decryption succeeded.
  auto decrypted = store::DecryptBackup(bytes, passphrase);
  store::ZeroBytes(bytes);
  return decrypted;
}

}  // namespace

// ---- Matching. ----

std::string BackupConnSig(const store::Connection& c) {
  // Two entries for one database file match even if their names differ, since only the kind and
  // the trimmed path count.
  if (IsFileKind(c.kind)) return fmt::format("{}|{}", c.kind, Trimmed(c.filePath));
  // Kind and host ignore case, but user and database keep theirs. Kind "MySQL", host " DB.Local ",
  // port 3306, user "app" and database "Shop" give "mysql|db.local|3306|app|Shop". Name and
  // password are left out, so changing either does not break the match.
  return fmt::format("{}|{}|{}|{}|{}", FoldCase(c.kind), FoldCase(Trimmed(c.host)), c.port, Trimmed(c.user),
                     Trimmed(c.database));
}

// Both the name lookup and its searches must fold names this way, or names differing only in case
// or outer spaces would miss each other.
std::string BackupNameKey(std::string_view name) { return FoldCase(TrimUnicodeSpace(name)); }

std::optional<store::Connection> MatchExistingConnection(const ConnectionLookup& by_sig,
                                                         const ConnectionLookup& by_name,
                                                         const store::Connection& conn) {
  // The signature goes first because it identifies the same target even after a rename.
  if (auto it = by_sig.find(BackupConnSig(conn)); it != by_sig.end()) return it->second;
  // A shared name counts only within the same kind; otherwise an overwrite could replace a
  // connection to a different type of database.
  if (auto it = by_name.find(BackupNameKey(conn.name)); it != by_name.end() && it->second.kind == conn.kind) {
    return it->second;
  }
  return std::nullopt;
}

std::string UniqueBackupName(std::string_view name, const ConnectionLookup& by_name) {
  std::string base = Trimmed(name);
  if (base.empty()) base = "Imported Connection";
  std::string candidate = base + " (imported)";
  // The candidate is already trimmed, so folding alone gives the form of the map's keys. For
  // "Prod" with "prod (imported)" taken, the first try fails and the result is "Prod (imported
  // 2)". The suffix is added even if the plain name is free.
  for (int n = 2; by_name.contains(FoldCase(candidate)); ++n) candidate = fmt::format("{} (imported {})", base, n);
  return candidate;
}

// Builds display text only; matching uses the signature instead. Host "db", port 5432 and database
// "shop" give "db:5432/shop", and with port 0 the result is "db/shop".
std::string BackupConnTarget(const store::Connection& c) {
  if (IsFileKind(c.kind)) return c.filePath.empty() ? "in-memory" : c.filePath;
  if (c.port > 0) return fmt::format("{}:{}/{}", c.host, c.port, c.database);
  return c.database.empty() ? c.host : fmt::format("{}/{}", c.host, c.database);
}

void to_json(Json& j, const BackupConnectionSummary& v) {
  j = Json{{"name", v.name},          {"kind", v.kind},           {"env", v.env},
           {"target", v.target},      {"groupName", v.groupName}, {"hasSecret", v.has_secret},
           {"duplicate", v.duplicate}};
  // Present only for entries that matched a saved connection.
  if (!v.existing_id.empty()) j["existingId"] = v.existing_id;
}

void from_json(const Json& j, BackupConnectionSummary& v) {
  v.name = j.value("name", "");
  v.kind = j.value("kind", "");
  v.env = j.value("env", "");
  v.target = j.value("target", "");
  v.groupName = j.value("groupName", "");
  v.has_secret = j.value("hasSecret", false);
  v.duplicate = j.value("duplicate", false);
  v.existing_id = j.value("existingId", "");
}

// ---- Pickers. ----

Result<std::string> ConnectionService::PickBackupExportPath(const Context& ctx) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The date takes 10 characters plus the terminator, so 16 bytes are enough for four-digit years.
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return ConnectionSaveDialog(ctx, dialogs_, "Export encrypted connections backup",
                              fmt::format("brume-connections-{}.brume-backup", date));
}

Result<std::string> ConnectionService::PickBackupImportPath(const Context& ctx) {
  return ConnectionOpenDialog(ctx, dialogs_, "Choose Brume Connections Backup", {}, false);
}

// ---- Export. ----

Result<BackupExportResult> ConnectionService::ExportConnectionsBackup(const Context& ctx, const std::string& path,
                                                                      const std::string& passphrase,
                                                                      bool include_secrets,
                                                                      const std::vector<std::string>& ids) {
  std::string destination = Trimmed(path);
  if (destination.empty()) return Fail("destination path is required");
  // The check ignores case, so "a.BRUME-BACKUP" stays as it is while "a" becomes "a.brume-backup".
  // The result reports this final path.
  if (!AsciiLower(destination).ends_with(kBackupExtension)) destination += kBackupExtension;
  if (passphrase.size() < 8) return Fail("passphrase must be at least 8 characters");

  std::vector<store::Connection> saved = BRUME_TRY(store_->ListConnections(ctx));
  std::set<std::string> wanted;
  for (const std::string& id : ids) {
    // Blank ids are dropped. An empty set means every connection, so a list of only blanks also
    // selects all.
    if (std::string trimmed = Trimmed(id); !trimmed.empty()) wanted.insert(std::move(trimmed));
  }
  std::vector<store::Connection> selected;
  for (store::Connection& c : saved) {
    // Moving out of the saved list is fine because it is not read again. Ids that match nothing
    // are ignored unless nothing at all is selected.
    if (wanted.empty() || wanted.contains(c.id)) selected.push_back(std::move(c));
  }
  if (selected.empty()) return Fail("no saved connections to export");

  if (include_secrets) {
    // Approval comes before the secrets are read again and before anything is written, so a
    // refusal leaves no file behind.
    if (auth_ != nullptr && auth_->Available()) {
      std::string reason = selected.size() == 1
                               ? "Export " + Quote(selected.front().name) + " with passwords"
                               : fmt::format("Export {} saved connections with passwords", selected.size());
      BRUME_CHECK(Approve(ctx, auth_, reason));
    }
    // The list leaves out secrets it cannot decrypt; a backup with passwords must not
    // silently lose one, so each connection is read again, failing on such a secret.
    for (store::Connection& c : selected) c = BRUME_TRY(store_->GetConnection(ctx, c.id));
  }

  std::vector<store::ConnectionFolder> folders;
  // A failed folder listing does not stop the export; the backup then holds no folders.
  if (auto listed = store_->ListFolders(ctx)) folders = std::move(*listed);
  // A partial export keeps only the folders its connections belong to. A full one keeps all listed
  // folders, including empty ones.
  if (!wanted.empty()) {
    std::set<std::string> groups;
    for (const store::Connection& c : selected) groups.insert(c.groupName);
    std::erase_if(folders, [&](const store::ConnectionFolder& f) { return !groups.contains(f.name); });
  }

  std::string file = BRUME_TRY(store::EncryptBackup(selected, folders, passphrase, include_secrets));
  BRUME_CHECK(MakeFolders(std::filesystem::path(destination).parent_path().string(), 0755));
  // Mode 0600 limits the file to its owner. The outcome is checked only after the buffer is wiped,
  // so a failed write does not skip the wipe.
  Result<void> written = WriteFileReplacing(destination, file, 0600);
  // Taken before the wipe, while the buffer still holds the encrypted file.
  const int64_t size = static_cast<int64_t>(file.size());
  store::ZeroBytes(file);
  BRUME_CHECK(written);
  return BackupExportResult{
      .path = destination,
      .connectionCount = static_cast<int64_t>(selected.size()),
      .folderCount = static_cast<int64_t>(folders.size()),
      .includesSecrets = include_secrets,
      .sizeBytes = size,
  };
}

// ---- Preview. ----

Result<BackupPreview> ConnectionService::InspectConnectionsBackup(const Context& ctx, const std::string& path,
                                                                  const std::string& passphrase) {
  store::DecryptedBackup backup = BRUME_TRY(ReadBackup(ctx, path, passphrase));
  // These lookups stay fixed during the preview, so an entry counts as a duplicate only of a saved
  // connection, not of another entry in the file.
  auto [by_sig, by_name] = BuildLookups(BRUME_TRY(store_->ListConnections(ctx)));

  BackupPreview preview{.exportedAt = backup.payload.exportedAt, .includesSecrets = backup.payload.includesSecrets};
  for (const store::ConnectionFolder& f : backup.payload.folders) {
    if (!f.name.empty()) preview.folders.push_back(f.name);
  }
  for (const store::Connection& c : backup.payload.connections) {
    BackupConnectionSummary summary{
        .name = c.name,
        .kind = c.kind,
        .env = c.env,
        .target = BackupConnTarget(c),
        .groupName = c.groupName,
        .has_secret = HasSecret(c),
    };
    if (auto existing = MatchExistingConnection(by_sig, by_name, c)) {
      summary.duplicate = true;
      summary.existing_id = existing->id;
      ++preview.duplicateCount;
    }
    preview.connections.push_back(std::move(summary));
  }
  return preview;
}

// ---- Import. ----

Result<BackupImportResult> ConnectionService::ImportConnectionsBackup(const Context& ctx, const std::string& path,
                                                                      const std::string& passphrase,
                                                                      const std::string& mode) {
  store::DecryptedBackup backup = BRUME_TRY(ReadBackup(ctx, path, passphrase));
  const std::string conflict = mode.empty() ? "skip" : mode;
  // An unknown mode is refused here, before the first folder or connection is touched.
  if (conflict != "skip" && conflict != "keep-both" && conflict != "overwrite") {
    return Fail("unknown conflict mode " + Quote(mode));
  }

  BackupImportResult result;
  std::set<std::string> present;
  // If the listing fails, the set starts empty and creation is simply tried for each name.
  if (auto listed = store_->ListFolders(ctx)) {
    for (const store::ConnectionFolder& f : *listed) present.insert(f.name);
  }
  auto ensure_folder = [&](std::string_view raw) {
    std::string name = Trimmed(raw);
    if (name.empty() || present.contains(name)) return;
    // Only folders really created are counted and remembered. A failed creation does not stop the
    // import.
    if (store_->CreateFolder(ctx, name)) {
      present.insert(name);
      ++result.folders;
    }
  };
  // Runs over the folder list itself, so folders without connections are restored too.
  for (const store::ConnectionFolder& f : backup.payload.folders) ensure_folder(f.name);

  auto [by_sig, by_name] = BuildLookups(BRUME_TRY(store_->ListConnections(ctx)));

  // A copy is taken because the id, name, secrets and protection may be changed before saving.
  for (store::Connection c : backup.payload.connections) {
    ensure_folder(c.groupName);
    std::optional<store::Connection> existing = MatchExistingConnection(by_sig, by_name, c);
    if (existing && conflict == "skip") {
      ++result.skipped;
      continue;
    }
    if (existing && conflict == "overwrite") {
      // Taking the stored id makes the save replace that connection instead of adding another.
      c.id = existing->id;
      // Without secrets in the backup, an empty field means "left out", so the stored value is
      // kept. When the backup includes secrets, an empty field is taken as the real value and
      // replaces the stored one.
      if (!backup.payload.includesSecrets) {
        if (auto stored = store_->GetConnection(ctx, c.id)) {
          if (c.password.empty()) c.password = stored->password;
          if (c.ssh.password.empty()) c.ssh.password = stored->ssh.password;
          if (c.ssh.passphrase.empty()) c.ssh.passphrase = stored->ssh.passphrase;
        }
      }
      // A file must not lower a lock unasked: unapproved, the stricter stored level stays.
      if (auto stored = StoredForApproval(ctx, c.id); stored && !ApproveLevelChange(ctx, auth_, *stored, c, "")) {
        // Refusal does not stop the import: the other settings are still overwritten, with the
        // level worked out from the stored protection and env.
        c.protection = store::EffectiveProtection(stored->protection, stored->env);
      }
      // A failed save ends the import with its error; this loop does not undo the entries saved
      // before it.
      BRUME_TRY(store_->SaveConnection(ctx, c));
      // Closed after the save, so that an open session does not go on with the replaced settings.
      CloseSession(c.id);
      ++result.overwritten;
      continue;
    }
    // The id from the file is dropped, so the save cannot hit an unrelated stored connection that
    // has the same one.
    c.id.clear();
    if (existing) c.name = UniqueBackupName(c.name, by_name);  // keep-both
    store::Connection saved = BRUME_TRY(store_->SaveConnection(ctx, c));
    // Lets later entries see this one. With "Prod" stored and two matching "Prod" entries under
    // keep-both, the first becomes "Prod (imported)" and the second "Prod (imported 2)".
    AddToLookups(saved, by_sig, by_name);
    ++result.imported;
  }
  return result;
}

BRUME_BOUND_METHODS(connection_backup) {
  auto* c = s.connection;
  const char* k_service = "ConnectionService";
  shell::Bind(bridge, k_service, "PickBackupExportPath", c, &ConnectionService::PickBackupExportPath);
  shell::Bind(bridge, k_service, "PickBackupImportPath", c, &ConnectionService::PickBackupImportPath);
  shell::Bind(bridge, k_service, "ExportConnectionsBackup", c, &ConnectionService::ExportConnectionsBackup);
  shell::Bind(bridge, k_service, "InspectConnectionsBackup", c, &ConnectionService::InspectConnectionsBackup);
  shell::Bind(bridge, k_service, "ImportConnectionsBackup", c, &ConnectionService::ImportConnectionsBackup);
}

}  // namespace brume::services
