// Saved connections.
#include <algorithm>
#include <cctype>

#include "store/sqlite.h"
#include "store/store.h"
#include "store/util.h"

namespace brume::store {

namespace {

// ScanConnection reads these columns by index, 0 to 21. A new column belongs at the end, or the
// indexes there must move with it.
constexpr std::string_view kSelectConnection =
    "SELECT id, name, kind, env, host, port, username, password_enc, database, file_path, ssl_mode, ssh_json, "
    "created_at, updated_at, protection, params, srv, group_name, color, sort_order, icon, tls_json "
    "FROM connections";

using internal::Reveal;
using internal::Secrets;

// Builds a connection from the current row. The mode is handed to Reveal for the three secrets:
// the list uses kBlankOnFailure, and GetConnection uses kRequired.
Result<Connection> ScanConnection(const internal::Stmt& row, const Cipher& cipher, Secrets mode) {
  Connection c;
  c.id = row.Text(0);
  c.name = row.Text(1);
  c.kind = row.Text(2);
  c.env = row.Text(3);
  c.host = row.Text(4);
  c.port = static_cast<int>(row.Int(5));
  c.user = row.Text(6);
  c.password = BRUME_TRY(Reveal(cipher, row.Text(7), mode));
  c.database = row.Text(8);
  c.filePath = row.Text(9);
  c.sslMode = row.Text(10);
  std::string ssh_json = row.Text(11);
  c.createdAt = row.Int(12);
  c.updatedAt = row.Int(13);
  c.protection = row.Text(14);
  c.params = row.Text(15);
  c.srv = row.Int(16) != 0;
  c.groupName = row.Text(17);
  c.color = row.Text(18);
  c.sortOrder = row.Int(19);
  c.icon = row.Text(20);
  std::string tls_json = row.Text(21);

  // A tunnel that cannot be decoded must not turn into a direct connection.
  auto ssh_value = ParseJson(ssh_json);
  if (!ssh_value) return Wrap(ssh_value.error(), "decode ssh settings");
  c.ssh = BRUME_TRY_CTX(FromJson<SSHConfig>(*ssh_value), "decode ssh settings");
  if (auto tls_value = ParseJson(tls_json)) {
    if (auto tls = FromJson<TLSConfig>(*tls_value)) c.tls = std::move(*tls);
  }
  // The two SSH secrets are encrypted one by one inside the JSON, so they can be revealed only
  // once it has been decoded.
  c.ssh.password = BRUME_TRY(Reveal(cipher, c.ssh.password, mode));
  c.ssh.passphrase = BRUME_TRY(Reveal(cipher, c.ssh.passphrase, mode));
  return c;
}

// "Production" and " staging " are the tags they spell; anything else is local.
std::string NormalizeEnv(std::string_view env) {
  std::string tag = internal::Trim(env);
  // The unsigned char parameter matters: tolower is undefined for negative values, which plain
  // char can give for non-ASCII bytes.
  std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (tag == "local" || tag == "staging" || tag == "production") return tag;
  return "local";
}

}  // namespace

Result<std::vector<Connection>> Store::ListConnections(const Context& ctx) {
  auto conn = BRUME_TRY(Lock(ctx));
  auto stmt = BRUME_TRY(conn.Prepare(std::string(kSelectConnection) + " ORDER BY sort_order ASC, name COLLATE NOCASE"));
  std::vector<Connection> out;
  while (BRUME_TRY(conn.Done(stmt.Step()))) {
    out.push_back(BRUME_TRY(ScanConnection(stmt, *cipher_, Secrets::kBlankOnFailure)));
  }
  return out;
}

Result<Connection> Store::GetConnection(const Context& ctx, std::string_view id) {
  auto conn = BRUME_TRY(Lock(ctx));
  auto stmt = BRUME_TRY(conn.Prepare(std::string(kSelectConnection) + " WHERE id=?"));
  stmt.Bind(id);
  if (!BRUME_TRY(conn.Done(stmt.Step()))) return Fail(kErrNotFound);
  return ScanConnection(stmt, *cipher_, Secrets::kRequired);
}

// Trims and lowercases an id, so " AbC " and "abc" name the same record when saved. GetConnection,
// DeleteConnection and ReorderConnections bind the id they are given without this step.
std::string CanonicalID(std::string_view id) {
  std::string out = internal::Trim(id);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return out;
}

// Inserts a connection or updates the one with the same id. The result is the cleaned record with
// its id and times filled in and its secrets still in plain text, so the caller need not read it
// back.
Result<Connection> Store::SaveConnection(const Context& ctx, Connection c) {
  c.id = CanonicalID(c.id);
  c.name = internal::Trim(c.name);
  if (c.name.empty()) return Fail("name is required");
  c.env = NormalizeEnv(c.env);
  if (!ValidProtection(c.protection)) return Fail("unknown protection level " + Quote(c.protection));

  std::string password_enc = BRUME_TRY(cipher_->Encrypt(c.password));
  // The secrets are encrypted in a copy, because c itself is returned and must keep the readable
  // ones.
  SSHConfig ssh = c.ssh;
  ssh.password = BRUME_TRY(cipher_->Encrypt(c.ssh.password));
  ssh.passphrase = BRUME_TRY(cipher_->Encrypt(c.ssh.passphrase));
  const std::string ssh_json = Json(ssh).dump();

  c.tls.ca_cert_path = internal::Trim(c.tls.ca_cert_path);
  c.tls.client_cert_path = internal::Trim(c.tls.client_cert_path);
  c.tls.client_key_path = internal::Trim(c.tls.client_key_path);
  const std::string tls_json = Json(c.tls).dump();

  c.groupName = internal::Trim(c.groupName);
  c.color = internal::Trim(c.color);
  c.icon = internal::Trim(c.icon);
  // Checked after trimming and before the lock, so a refused icon leaves the database untouched.
  BRUME_CHECK(ValidateIcon(c.icon));

  auto conn = BRUME_TRY(Lock(ctx));
  // One reading of the clock, so a new record's two timestamps are equal.
  const int64_t now = NowMillis();
  // An empty id marks a new record. With an id given, createdAt stays as the caller passed it, and
  // it is stored only if no row has that id yet.
  if (c.id.empty()) {
    c.id = NewID();
    c.createdAt = now;
    // Zero means no position was chosen, so the record goes to the end: with a highest position of
    // 7 it gets 8, and in an empty table 1. A failed read also counts as 0 and does not stop the
    // save.
    if (c.sortOrder == 0) {
      int64_t max_order = 0;
      if (auto stmt = conn.Prepare("SELECT COALESCE(MAX(sort_order), 0) FROM connections")) {
        if (auto row = stmt->Step(); row && *row) max_order = stmt->Int(0);
      }
      c.sortOrder = max_order + 1;
    }
  }
  c.updatedAt = now;
  // The update part leaves out created_at on purpose of the upsert: an existing row keeps its
  // first creation time whatever the caller sends. A new column has to be added to the column
  // list, the placeholders, the update part and the arguments.
  BRUME_CHECK(conn.Run(
      "INSERT INTO connections (id,name,kind,env,host,port,username,password_enc,database,file_path,ssl_mode,"
      "ssh_json,created_at,updated_at,protection,params,srv,group_name,color,sort_order,icon,tls_json) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
      "ON CONFLICT(id) DO UPDATE SET name=excluded.name, kind=excluded.kind, env=excluded.env, "
      "host=excluded.host, port=excluded.port, username=excluded.username, password_enc=excluded.password_enc, "
      "database=excluded.database, file_path=excluded.file_path, ssl_mode=excluded.ssl_mode, "
      "ssh_json=excluded.ssh_json, updated_at=excluded.updated_at, protection=excluded.protection, "
      "params=excluded.params, srv=excluded.srv, group_name=excluded.group_name, color=excluded.color, "
      "sort_order=excluded.sort_order, icon=excluded.icon, tls_json=excluded.tls_json",
      c.id, c.name, c.kind, c.env, c.host, c.port, c.user, password_enc, c.database, c.filePath, c.sslMode, ssh_json,
      c.createdAt, c.updatedAt, c.protection, c.params, c.srv, c.groupName, c.color, c.sortOrder, c.icon, tls_json));
  return c;
}

// Numbers the given ids from 1 in list order. Connections not in the list keep their old position,
// so callers should pass the full list to get a complete order. If an id occurs twice, its last
// place counts: for a, b, a the result is b = 2 and a = 3.
Result<void> Store::ReorderConnections(const Context& ctx, const std::vector<std::string>& ids) {
  auto conn = BRUME_TRY(Lock(ctx));
  // One transaction, so that a failure halfway does not leave a mix of old and new positions.
  return conn.Transaction([&]() -> Result<void> {
    auto stmt = BRUME_TRY(conn.Prepare("UPDATE connections SET sort_order=? WHERE id=?"));
    int64_t position = 0;
    for (const std::string& id : ids) {
      // The statement is prepared once and reused; SQLite requires a reset before new values can
      // be bound to a statement that has run.
      stmt.Reset();
      stmt.Bind(++position, id);
      BRUME_CHECK(conn.Done(stmt.Run()));
    }
    return {};
  });
}

Result<void> Store::DeleteConnection(const Context& ctx, std::string_view id) {
  auto conn = BRUME_TRY(Lock(ctx));
  // The statement names only the connections table. Change entries, favourites and saved queries
  // are keyed by conn_key and have their own delete methods.
  return conn.Run("DELETE FROM connections WHERE id=?", id);
}

}  // namespace brume::store
