// Local instances and their snapshots.
#include "store/sqlite.h"
#include "store/store.h"
#include "store/util.h"

namespace brume::store {

namespace {

// Reads and writes the instances and snapshots tables as structs. Each method takes the connection
// lock first and keeps it until it returns, so a list is read without another user of the same
// connection in between. The select constants and the Scan functions form a pair joined only by
// column position: a column added to one must be added at the same place in the other. Instance
// passwords are encrypted on the way in and revealed on the way out, while snapshot rows are
// stored as given.
constexpr std::string_view kSelectInstance =
    "SELECT id, name, engine, version, bin_dir, port, database, username, password_enc, autostart, created_at, "
    "protection FROM instances";

constexpr std::string_view kSelectSnapshot =
    "SELECT id, instance_id, name, database, file, size, created_at FROM snapshots";

// The row must already stand on a result, as after a Step that returned true. An error from Reveal
// returns at once, so the caller gets no half-filled Instance. Autostart is true for exactly 1,
// not for other non-zero values.
Result<Instance> ScanInstance(const internal::Stmt& row, const Cipher& cipher, internal::Secrets mode) {
  Instance inst;
  inst.id = row.Text(0);
  inst.name = row.Text(1);
  inst.engine = row.Text(2);
  inst.version = row.Text(3);
  inst.binDir = row.Text(4);
  inst.port = static_cast<int>(row.Int(5));
  inst.database = row.Text(6);
  inst.user = row.Text(7);
  inst.password = BRUME_TRY(internal::Reveal(cipher, row.Text(8), mode));
  inst.autostart = row.Int(9) == 1;
  inst.createdAt = row.Int(10);
  inst.protection = row.Text(11);
  return inst;
}

Snapshot ScanSnapshot(const internal::Stmt& row) {
  return Snapshot{row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.Text(4), row.Int(5), row.Int(6)};
}

}  // namespace

Result<std::vector<Instance>> Store::ListInstances(const Context& ctx) {
  auto conn = BRUME_TRY(Lock(ctx));
  auto stmt = BRUME_TRY(conn.Prepare(std::string(kSelectInstance) + " ORDER BY created_at"));
  std::vector<Instance> out;
  while (BRUME_TRY(conn.Done(stmt.Step()))) {
    // An error from a single row would end the whole listing, so the mode passed to Reveal matters
    // more here than in GetInstance, which passes kRequired.
    out.push_back(BRUME_TRY(ScanInstance(stmt, *cipher_, internal::Secrets::kBlankOnFailure)));
  }
  return out;
}

Result<Instance> Store::GetInstance(const Context& ctx, std::string_view id) {
  auto conn = BRUME_TRY(Lock(ctx));
  auto stmt = BRUME_TRY(conn.Prepare(std::string(kSelectInstance) + " WHERE id=?"));
  stmt.Bind(id);
  // A failed step has already returned its own error through BRUME_TRY; kErrNotFound means just
  // that the query ran and matched no row.
  if (!BRUME_TRY(conn.Done(stmt.Step()))) return Fail(kErrNotFound);
  return ScanInstance(stmt, *cipher_, internal::Secrets::kRequired);
}

// Takes the instance by value so that a generated id and creation time reach the caller in the
// returned copy.
Result<Instance> Store::SaveInstance(const Context& ctx, Instance inst) {
  if (inst.id.empty()) inst.id = NewID();
  if (inst.createdAt == 0) inst.createdAt = NowMillis();
  if (!ValidProtection(inst.protection)) return Fail("unknown protection level " + Quote(inst.protection));
  // Encrypting before Lock keeps the connection free for others meanwhile, and a failure leaves
  // the table untouched.
  std::string password_enc = BRUME_TRY(cipher_->Encrypt(inst.password));
  auto conn = BRUME_TRY(Lock(ctx));
  // An existing id becomes an update. The update list leaves out engine and created_at, so both
  // keep the values of the first insert; a new column that should be editable has to be named in
  // that list too.
  BRUME_CHECK(
      conn.Run("INSERT INTO instances (id,name,engine,version,bin_dir,port,database,username,password_enc,autostart,"
               "created_at,protection) VALUES (?,?,?,?,?,?,?,?,?,?,?,?) "
               "ON CONFLICT(id) DO UPDATE SET name=excluded.name, version=excluded.version, bin_dir=excluded.bin_dir, "
               "port=excluded.port, database=excluded.database, username=excluded.username, "
               "password_enc=excluded.password_enc, autostart=excluded.autostart, protection=excluded.protection",
               inst.id, inst.name, inst.engine, inst.version, inst.binDir, inst.port, inst.database, inst.user,
               password_enc, inst.autostart, inst.createdAt, inst.protection));
  return inst;
}

Result<void> Store::DeleteInstance(const Context& ctx, std::string_view id) {
  auto conn = BRUME_TRY(Lock(ctx));
  // The schema declares no foreign key from snapshots to instances, so nothing cascades and the
  // rows are removed here. With this statement first, a failure of either one leaves the instance
  // row in place and the delete can be repeated.
  BRUME_CHECK(conn.Run("DELETE FROM snapshots WHERE instance_id=?", id));
  return conn.Run("DELETE FROM instances WHERE id=?", id);
}

Result<std::vector<Snapshot>> Store::ListSnapshots(const Context& ctx, std::string_view instance_id) {
  auto conn = BRUME_TRY(Lock(ctx));
  auto stmt = BRUME_TRY(conn.Prepare(std::string(kSelectSnapshot) + " WHERE instance_id=? ORDER BY created_at DESC"));
  stmt.Bind(instance_id);
  std::vector<Snapshot> out;
  while (BRUME_TRY(conn.Done(stmt.Step()))) out.push_back(ScanSnapshot(stmt));
  return out;
}

Result<Snapshot> Store::GetSnapshot(const Context& ctx, std::string_view id) {
  auto conn = BRUME_TRY(Lock(ctx));
  auto stmt = BRUME_TRY(conn.Prepare(std::string(kSelectSnapshot) + " WHERE id=?"));
  stmt.Bind(id);
  if (!BRUME_TRY(conn.Done(stmt.Step()))) return Fail(kErrNotFound);
  return ScanSnapshot(stmt);
}

Result<void> Store::SaveSnapshot(const Context& ctx, const Snapshot& s) {
  auto conn = BRUME_TRY(Lock(ctx));
  // A plain INSERT: a second save with the same id fails on the primary key instead of replacing
  // the row. Unlike SaveInstance, no id or time is filled in.
  return conn.Run("INSERT INTO snapshots (id,instance_id,name,database,file,size,created_at) VALUES (?,?,?,?,?,?,?)",
                  s.id, s.instanceId, s.name, s.database, s.file, s.size, s.createdAt);
}

Result<void> Store::DeleteSnapshot(const Context& ctx, std::string_view id) {
  auto conn = BRUME_TRY(Lock(ctx));
  // Removes just the row; the file it names is not touched here.
  return conn.Run("DELETE FROM snapshots WHERE id=?", id);
}

}  // namespace brume::store
