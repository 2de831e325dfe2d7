// Saved connections and folders of ConnectionService: reading, saving with protection
// approval, deleting with confirmation, ordering and connection tests.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "auth/authenticator.h"
#include "base/port.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "db/session_manager.h"
#include "services/connection_service.h"
#include "services/registry.h"
#include "store/store.h"

namespace brume::services {

namespace {

// Reads and changes the saved connections and folders held by the store, and tests unsaved ones. A
// save passes port checks and, when it replaces a stored record, the level approval before the
// store is written; then the session under that id is closed. Deleting several first resolves the
// ids, then verifies the user, then removes each connection with the records keyed by its session.
// Sessions and those records share the key "conn:" plus the id, so both places must keep the same
// form. The folder and ordering calls go straight to the store.
constexpr auto kTestTimeout = std::chrono::seconds(20);

std::string Trimmed(std::string_view text) { return std::string(TrimUnicodeSpace(text)); }

}  // namespace

// Copies the password and the SSH settings too, so the result holds secrets. A record from
// ListConnections has them blanked and would give a config without its password.
db::Config ConfigFromConnection(const store::Connection& c) {
  return db::Config{
      .kind = c.kind,
      .host = c.host,
      .port = c.port,
      .user = c.user,
      .password = c.password,
      .database = c.database,
      .file_path = c.filePath,
      .ssl_mode = c.sslMode,
      .tls = c.tls,
      .ssh = c.ssh,
      .params = c.params,
      .srv = c.srv,
  };
}

// Works in place: a record blanked before a save would reach the store with empty secrets, so
// blank only what is about to be returned.
void BlankSecrets(store::Connection& c) {
  c.password.clear();
  c.ssh.password.clear();
  c.ssh.passphrase.clear();
}

// The prefix differs from the "conn:" of saved connections, so a container and a connection with
// equal ids get separate session keys.
std::string DockerKey(std::string_view container_id) { return "docker:" + std::string(container_id); }

bool MatchesTypedName(std::string_view typed, std::string_view name) {
  // Splitting and rejoining drops outer white space and narrows inner runs: "  prod   DB " becomes
  // "prod DB" and matches the name "Prod db".
  std::string normalized = fmt::format("{}", fmt::join(SplitFields(typed), " "));
  std::string_view expected = TrimUnicodeSpace(name);
  // Empty text on either side never matches, so a connection without a database name can't be
  // confirmed by typing nothing.
  return !normalized.empty() && !expected.empty() && EqualFold(normalized, expected);
}

bool MatchesDeleteConfirmation(const std::vector<store::Connection>& connections, std::string_view typed) {
  if (connections.empty()) return false;
  if (connections.size() == 1) {
    const store::Connection& c = connections.front();
    return MatchesTypedName(typed, c.name) || MatchesTypedName(typed, c.database);
  }
  // The number is the size of the list: three connections need "delete 3 connections".
  return MatchesTypedName(typed, fmt::format("delete {} connections", connections.size()));
}

void ConnectionService::CloseSession(const std::string& id) {
  if (sessions_ != nullptr) sessions_->Close("conn:" + id);
}

Result<std::vector<store::Connection>> ConnectionService::ListConnections(const Context& ctx) {
  auto list = BRUME_TRY(store_->ListConnections(ctx));
  for (store::Connection& c : list) BlankSecrets(c);
  return list;
}

Result<store::Connection> ConnectionService::GetConnection(const Context& ctx, const std::string& id) {
  return store_->GetConnection(ctx, id);
}

std::optional<store::Connection> ConnectionService::StoredForApproval(const Context& ctx, const std::string& id) {
  if (id.empty()) return std::nullopt;
  auto found = store_->GetConnection(ctx, id);
  if (found) return std::move(*found);
  if (found.error().Is(store::kErrNotFound)) return std::nullopt;
  // A stored secret that cannot be decrypted must not let the level drop unasked: the list
  // reads the record without it.
  if (auto list = store_->ListConnections(ctx)) {
    // The match is exact, which is why SaveConnection makes the id canonical before calling.
    auto it = std::find_if(list->begin(), list->end(), [&](const auto& c) { return c.id == id; });
    if (it != list->end()) return std::move(*it);
  }
  return std::nullopt;
}

Result<store::Connection> ConnectionService::SaveConnection(const Context& ctx, const store::Connection& given,
                                                            const std::optional<std::string>& confirmation) {
  // The stored record is looked up, approved and replaced under the id it is stored as.
  store::Connection conn = given;
  conn.id = store::CanonicalID(given.id);
  // Ports are checked first, so the user isn't asked to approve a record that would then be
  // refused for its port.
  BRUME_CHECK(CheckPortRange(conn.port));
  BRUME_CHECK_CTX(CheckPortRange(conn.ssh.port), "SSH");
  if (auto stored = StoredForApproval(ctx, conn.id)) {
    // Runs before the write: a refused or cancelled approval returns here and leaves the stored
    // record as it was.
    BRUME_CHECK(ApproveLevelChange(ctx, auth_, *stored, conn, confirmation.value_or("")));
  }
  store::Connection saved = BRUME_TRY(store_->SaveConnection(ctx, conn));
  // A session opened with the old settings mustn't outlive them. The id comes from the saved
  // record because the given one may be empty.
  CloseSession(saved.id);
  return saved;
}

bool ConnectionService::CanAuthenticate() const { return auth_ != nullptr && auth_->Available(); }

Result<void> ConnectionService::DeleteOne(const Context& ctx, const std::string& id) {
  CloseSession(id);
  // If this fails, the function returns here and the favourites, saved queries and changes of the
  // connection stay.
  BRUME_CHECK(store_->DeleteConnection(ctx, id));
  const std::string key = "conn:" + id;
  // The connection is gone either way: every leftover is removed, and the first failure told.
  auto favourites = store_->DeleteFavoritesFor(ctx, key);
  auto saved = store_->DeleteSavedQueriesFor(ctx, key);
  auto changes = store_->DeleteChangesFor(ctx, key);
  if (!favourites) return favourites;
  if (!saved) return saved;
  return changes;
}

Result<void> ConnectionService::DeleteConnection(const Context& ctx, const std::string& id) {
  return DeleteOne(ctx, id);
}

Result<int64_t> ConnectionService::DeleteConnections(const Context& ctx, const std::vector<std::string>& ids,
                                                     const std::string& method, const std::string& typed) {
  std::vector<store::Connection> found;
  std::set<std::string> seen;
  for (const std::string& raw : ids) {
    std::string id = Trimmed(raw);
    // Blank and repeated ids are dropped, so {"a", " a ", ""} gives one lookup and the count used
    // in the confirmation stays right.
    if (id.empty() || !seen.insert(id).second) continue;
    auto conn = store_->GetConnection(ctx, id);
    if (!conn) {
      // One already gone is passed over; another error ends the call while nothing has been
      // deleted yet.
      if (conn.error().Is(store::kErrNotFound)) continue;
      return Fail(conn.error());
    }
    found.push_back(std::move(*conn));
  }
  if (found.empty()) return 0;

  const bool one = found.size() == 1;
  const std::string verification = Trimmed(method);
  if (verification == "typed") {
    // Compares against the connections found, not the ids sent: with three ids and one unknown,
    // the phrase is "delete 2 connections".
    if (!MatchesDeleteConfirmation(found, typed)) {
      std::string phrase = one ? found.front().name : fmt::format("delete {} connections", found.size());
      return Fail("type " + Quote(phrase) + " to confirm deletion");
    }
  } else if (verification == "auth") {
    if (!CanAuthenticate()) {
      return Fail("Password verification isn't available here — switch to typing the confirmation instead");
    }
    std::string reason = one ? "Delete saved connection " + Quote(found.front().name)
                             : fmt::format("Delete {} saved connections", found.size());
    if (auto answer = auth_->Authenticate(ctx, reason); !answer) {
      if (answer.error().Is(auth::kErrCancelled)) {
        // The new error still carries kErrCancelled, so a caller can tell a cancelled prompt from
        // a failure without reading the text.
        return Fail(
            Error("brume:auth-cancelled Authentication was cancelled; nothing was deleted", &auth::kErrCancelled));
      }
      if (answer.error().Is(auth::kErrUnavailable)) {
        return Fail(Error("Password verification isn't available here — switch to typing the confirmation instead",
                          &auth::kErrUnavailable));
      }
      return Fail(answer.error());
    }
  } else {
    return Fail("verification is required to delete connections");
  }

  int64_t deleted = 0;
  for (const store::Connection& c : found) {
    // The first failure ends the loop; connections deleted before it stay deleted.
    BRUME_CHECK(DeleteOne(ctx, c.id));
    ++deleted;
  }
  return deleted;
}

Result<void> ConnectionService::ReorderConnections(const Context& ctx, const std::vector<std::string>& ids) {
  return store_->ReorderConnections(ctx, ids);
}

Result<std::vector<store::ConnectionFolder>> ConnectionService::ListFolders(const Context& ctx) {
  return store_->ListFolders(ctx);
}

Result<store::ConnectionFolder> ConnectionService::CreateFolder(const Context& ctx, const std::string& name) {
  return store_->CreateFolder(ctx, name);
}

Result<void> ConnectionService::RenameFolder(const Context& ctx, const std::string& old_name,
                                             const std::string& new_name) {
  return store_->RenameFolder(ctx, old_name, new_name);
}

Result<void> ConnectionService::DeleteFolder(const Context& ctx, const std::string& name) {
  return store_->DeleteFolder(ctx, name);
}

Result<void> ConnectionService::MoveConnectionToFolder(const Context& ctx, const std::string& connection_id,
                                                       const std::string& folder) {
  return store_->MoveConnectionToFolder(ctx, connection_id, folder);
}

Result<void> ConnectionService::ReorderFolders(const Context& ctx, const std::vector<std::string>& names) {
  return store_->ReorderFolders(ctx, names);
}

Result<void> ConnectionService::TestConnection(const Context& ctx, const store::Connection& conn) {
  auto [test_ctx, cancel] = WithTimeout(ctx, kTestTimeout);
  Result<void> result = db::Test(test_ctx, ConfigFromConnection(conn));
  // The result is kept first so that the timeout context is released on success and failure alike.
  cancel();
  return result;
}

// The strings are the names callers use over the bridge. The compiler checks the member pointers
// but not these, so a renamed method needs its string kept or the callers changed with it.
BRUME_BOUND_METHODS(connection_catalogue) {
  auto* c = s.connection;
  const char* k_service = "ConnectionService";
  shell::Bind(bridge, k_service, "ListConnections", c, &ConnectionService::ListConnections);
  shell::Bind(bridge, k_service, "GetConnection", c, &ConnectionService::GetConnection);
  shell::Bind(bridge, k_service, "SaveConnection", c, &ConnectionService::SaveConnection);
  shell::Bind(bridge, k_service, "CanAuthenticate", c, &ConnectionService::CanAuthenticate);
  shell::Bind(bridge, k_service, "DeleteConnection", c, &ConnectionService::DeleteConnection);
  shell::Bind(bridge, k_service, "DeleteConnections", c, &ConnectionService::DeleteConnections);
  shell::Bind(bridge, k_service, "ReorderConnections", c, &ConnectionService::ReorderConnections);
  shell::Bind(bridge, k_service, "ListFolders", c, &ConnectionService::ListFolders);
  shell::Bind(bridge, k_service, "CreateFolder", c, &ConnectionService::CreateFolder);
  shell::Bind(bridge, k_service, "RenameFolder", c, &ConnectionService::RenameFolder);
  shell::Bind(bridge, k_service, "DeleteFolder", c, &ConnectionService::DeleteFolder);
  shell::Bind(bridge, k_service, "MoveConnectionToFolder", c, &ConnectionService::MoveConnectionToFolder);
  shell::Bind(bridge, k_service, "ReorderFolders", c, &ConnectionService::ReorderFolders);
  shell::Bind(bridge, k_service, "TestConnection", c, &ConnectionService::TestConnection);
}

}  // namespace brume::services
