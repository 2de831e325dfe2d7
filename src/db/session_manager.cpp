/*
 * Keeps one live session per saved connection and hands out its database connections. Manager maps
 * a key to a Session, and a Session opens a connection for each database name on first use,
 * through an SSH tunnel when one is configured. The tunnel has to be opened before the first
 * connection, since dialers are built from it. Callers receive the connection together with its
 * session, so the session outlives their use of it. Replaced sessions close on background threads,
 * which the manager's destructor waits for.
 */
#include "db/session_manager.h"

#include <filesystem>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "db/duckdb/duckdb.h"
#include "db/mongo/mongo_client.h"
#include "db/mysql/mysql.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/redis/redis_client.h"
#include "db/sqlite/sqlite.h"

namespace brume::db {

// Colons become dashes: "a:b" gives "brume-a-b".
std::string DialName(std::string_view key) {
  std::string name = "brume-";
  for (char c : key) name += c == ':' ? '-' : c;
  return name;
}

Session::Session(db::Target target)
    : key(std::move(target.key)),
      name(std::move(target.name)),
      env(std::move(target.env)),
      config(std::move(target.config)) {}

// Close may already have run; a second call finds no connections and no tunnel, so it does no
// harm.
Session::~Session() { Close(); }

// Reads tunnel_ without taking mu_, because Client calls this while holding it. An empty function
// means a direct connection.
DialFunc Session::Dialer() const {
  if (!tunnel_) return {};
  // The tunnel object, not one client of it: pools dial later, after a reconnect too.
  return [tunnel = tunnel_](const Context& ctx, const std::string& host, int port) {
    return tunnel->Dial(ctx, host, port);
  };
}

namespace {

// Sessions on files never go through a tunnel, whatever their saved settings say.
bool UsesTunnel(const Config& cfg) { return cfg.ssh.enabled && cfg.kind != "sqlite" && cfg.kind != "duckdb"; }

}  // namespace

// The tunnel is stored once it is open, so a failed attempt leaves the session without one. The
// lock covers the assignment, not the slow opening.
Result<void> Session::OpenTunnel(const Context& ctx) {
  if (!UsesTunnel(config)) return {};
  auto tunnel = std::make_shared<SessionTunnel>(config.ssh);
  BRUME_CHECK(tunnel->Open(ctx));
  std::lock_guard lock(mu_);
  tunnel_ = std::move(tunnel);
  return {};
}

// Holds mu_ while dialing, so two callers asking for the same database can't open it twice. The
// price is that other callers, and Close, wait for a slow dial.
Result<std::shared_ptr<db::Conn>> Session::Client(const Context& ctx, std::string_view database) {
  std::lock_guard lock(mu_);
  // Closing is final: without this check a late caller would open a connection that nobody closes.
  if (closed_) return Fail(kErrNotConnected);
  if (tunnel_ && tunnel_->Lost()) {
    // Every connection ran through the lost tunnel: start them all again on a new one.
    for (auto& [name, conn] : conns_) conn->Close();
    conns_.clear();
    // If this fails, the old connections are already gone, and the next call tries again as long
    // as the tunnel still reports its loss.
    BRUME_CHECK(tunnel_->Reconnect(ctx));
  }
  // A DuckDB file is one database, open in one program at a time: every name is that one.
  std::string name(database.empty() || config.kind == "duckdb" ? config.database : database);
  if (auto it = conns_.find(name); it != conns_.end()) return it->second;
  // The copy changes the database name alone; an empty request was already mapped to the
  // configured one, so both share a map entry.
  db::Config cfg = config;
  cfg.database = name;
  auto conn = BRUME_TRY(OpenConn(ctx, DialName(key), Dialer(), cfg));
  conns_.emplace(std::move(name), conn);
  return conn;
}

// Adds the tunnel's own explanation on a second line, in parentheses. The pointer is copied under
// the lock and asked outside it; an empty error stays empty.
std::string Session::WithTunnelLoss(std::string error) {
  std::shared_ptr<SessionTunnel> tunnel;
  {
    std::lock_guard lock(mu_);
    tunnel = tunnel_;
  }
  if (error.empty() || !tunnel) return error;
  std::string loss = tunnel->LossText();
  if (loss.empty()) return error;
  return fmt::format("{}\n({})", error, loss);
}

void Session::Close() {
  std::lock_guard lock(mu_);
  // Set under the same lock that Client takes, so no connection can be added after the map is
  // emptied.
  closed_ = true;
  std::map<std::string, std::shared_ptr<db::Conn>, std::less<>> conns;
  conns.swap(conns_);
  for (auto& [name, conn] : conns) conn->Close();
  // Connections first, then their tunnel.
  if (auto tunnel = std::exchange(tunnel_, nullptr)) tunnel->Close();
}

Manager::~Manager() { WaitClosing(); }

namespace {

// Both configurations open the same DuckDB file (two in-memory databases are two databases).
bool SameDuckDBFile(const Config& a, const Config& b) {
  if (a.kind != "duckdb" || b.kind != "duckdb") return false;
  std::string pa = DuckDBPath(a);
  std::string pb = DuckDBPath(b);
  // An empty path means an in-memory database, which has no file to share.
  if (pa.empty() || pb.empty()) return false;
  std::error_code ea, eb;
  // Resolves links and relative parts, and works even if the file does not exist yet. If either
  // path can't be resolved, the plain texts are compared.
  auto ca = std::filesystem::weakly_canonical(pa, ea);
  auto cb = std::filesystem::weakly_canonical(pb, eb);
  return ea || eb ? pa == pb : ca == cb;
}

}  // namespace

// Swaps or removes a session provided the key still holds the expected one, compared by pointer.
// This keeps a slow caller from overwriting a session that another call installed meanwhile.
bool Manager::Replace(const std::shared_ptr<db::Session>& expected, std::shared_ptr<db::Session> session) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(expected->key);
  if (it == sessions_.end() || it->second != expected) return false;
  if (session) {
    it->second = std::move(session);
  } else {
    sessions_.erase(it);
  }
  return true;
}

// Installs the new session after its tunnel and default connection work, so a failed attempt
// normally leaves the old session in place and usable.
Result<std::shared_ptr<db::Session>> Manager::Open(const Context& ctx, db::Target target) {
  auto session = std::make_shared<db::Session>(std::move(target));
  // A second program cannot open a DuckDB file that the session being replaced holds: that
  // one lets go first. Any other target opens beside the old session, which stays until the
  // new one works.
  std::shared_ptr<db::Session> released;
  // Inside Manager, Session names the lookup method, which is why the type is written db::Session.
  if (auto current = Session(session->key); current && SameDuckDBFile((*current)->config, session->config)) {
    released = *current;
    released->Close();
  }
  auto opened = [&]() -> Result<void> {
    BRUME_CHECK(session->OpenTunnel(ctx));
    // Connections are otherwise opened on demand; opening the default one now shows wrong settings
    // here instead of at the first query.
    if (auto conn = session->Client(ctx, ""); !conn) return Fail(conn.error());
    return {};
  }();
  if (!opened) {
    session->Close();
    if (released) {
      // The session that worked comes back on its own settings.
      auto again =
          std::make_shared<db::Session>(db::Target{released->key, released->name, released->env, released->config});
      // The caller's cancellation may be what made the open fail, so the comeback ignores it and
      // gets its own 25 seconds. OpenTunnel is not needed, since DuckDB sessions have no tunnel.
      auto [reopen_ctx, cancel] = WithTimeout(ctx.WithoutCancel(), std::chrono::seconds(25));
      const bool back = again->Client(reopen_ctx, "").has_value();
      cancel();
      if (back) {
        // Another call may have put in its own session meanwhile; that one stays and this one is
        // closed.
        if (!Replace(released, again)) again->Close();
      } else {
        again->Close();
        (void)Replace(released, nullptr);  // gone whether or not another call replaced it first
      }
    }
    return Fail(opened.error());
  }
  std::shared_ptr<db::Session> old;
  {
    std::lock_guard lock(mu_);
    auto& slot = sessions_[session->key];
    // For a new key the slot was just created empty, so old is null and there is nothing to close.
    old = std::exchange(slot, session);
  }
  if (old) {
    {
      std::lock_guard lock(closing_mu_);
      // Counted before the thread starts; otherwise WaitClosing could see 0 and let the manager be
      // destroyed while the thread still uses it.
      closing_++;
    }
    // Closing can take long, so the caller gets the new session without waiting.
    std::thread([this, old = std::move(old)]() mutable {
      old->Close();
      // Drops this thread's reference before the count falls, so a destructor it triggers has
      // finished by then. Notifying under the lock keeps the waiter from destroying the condition
      // variable too early.
      old.reset();
      std::lock_guard lock(closing_mu_);
      if (--closing_ == 0) closing_cv_.notify_all();
    }).detach();
  }
  return session;
}

void Manager::WaitClosing() {
  std::unique_lock lock(closing_mu_);
  closing_cv_.wait(lock, [this] { return closing_ == 0; });
}

Result<std::shared_ptr<db::Session>> Manager::Session(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return Fail(kErrNotConnected);
  return it->second;
}

Result<SessionConn<db::Conn>> Manager::Conn(const Context& ctx, std::string_view key, std::string_view database) {
  auto session = BRUME_TRY(Session(key));
  auto conn = BRUME_TRY(session->Client(ctx, database));
  // Session's destructor closes its connections, so the connection travels with a reference to the
  // session. An explicit Close still closes it under its holder.
  return SessionConn<db::Conn>{std::move(conn), std::move(session)};
}

Result<SessionConn<db::Client>> Manager::Client(const Context& ctx, std::string_view key, std::string_view database) {
  auto found = BRUME_TRY(Conn(ctx, key, database));
  // The kind is checked after the connection is made, so asking a Redis session for a SQL client
  // still opens it before failing with kErrWrongKind.
  auto client = std::dynamic_pointer_cast<db::Client>(found.conn);
  if (!client) return Fail(kErrWrongKind);
  return SessionConn<db::Client>{std::move(client), std::move(found.session)};
}

Result<SessionConn<RedisClient>> Manager::Redis(const Context& ctx, std::string_view key, std::string_view database) {
  auto found = BRUME_TRY(Conn(ctx, key, database));
  auto client = std::dynamic_pointer_cast<RedisClient>(found.conn);
  if (!client) return Fail(kErrWrongKind);
  return SessionConn<RedisClient>{std::move(client), std::move(found.session)};
}

Result<SessionConn<MongoClient>> Manager::Mongo(const Context& ctx, std::string_view key, std::string_view database) {
  auto found = BRUME_TRY(Conn(ctx, key, database));
  auto client = std::dynamic_pointer_cast<MongoClient>(found.conn);
  if (!client) return Fail(kErrWrongKind);
  return SessionConn<MongoClient>{std::move(client), std::move(found.session)};
}

void Manager::Close(std::string_view key) {
  std::shared_ptr<db::Session> session;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    session = std::move(it->second);
    sessions_.erase(it);
  }
  // Runs outside mu_, so a slow close does not block lookups of other sessions.
  session->Close();
}

void Manager::CloseAll() {
  std::map<std::string, std::shared_ptr<db::Session>, std::less<>> all;
  {
    std::lock_guard lock(mu_);
    // Emptying the map first makes later lookups fail at once while the sessions close one after
    // another.
    all.swap(sessions_);
  }
  for (auto& [key, session] : all) session->Close();
}

std::vector<std::string> Manager::Keys() {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  keys.reserve(sessions_.size());
  for (const auto& [key, session] : sessions_) keys.push_back(key);
  return keys;
}

// Uses a session that no manager knows. On an early return its destructor does the closing.
Result<void> Test(const Context& ctx, const Config& cfg) {
  db::Session session(db::Target{.key = "test", .name = "", .env = "", .config = cfg});
  BRUME_CHECK(session.OpenTunnel(ctx));
  auto conn = session.Client(ctx, "");
  if (!conn) return Fail(conn.error());
  auto pinged = (*conn)->Ping(ctx);
  session.Close();
  return pinged;
}

// Opens the kinds that implement the SQL client interface. File databases get no dialer, in line
// with UsesTunnel.
Result<std::shared_ptr<db::Client>> OpenClient(const Context& ctx, std::string_view dial_name, const DialFunc& dial,
                                               const Config& cfg) {
  (void)dial_name;  // the C drivers reach a tunnel through dial's endpoint, not by name
  if (cfg.kind == "postgres") return std::shared_ptr<db::Client>(BRUME_TRY(OpenPostgres(ctx, dial, cfg)));
  if (cfg.kind == "mysql" || cfg.kind == "mariadb") {
    return std::shared_ptr<db::Client>(BRUME_TRY(OpenMySQL(ctx, dial, cfg)));
  }
  if (cfg.kind == "sqlite") return std::shared_ptr<db::Client>(BRUME_TRY(OpenSQLite(ctx, cfg)));
  if (cfg.kind == "duckdb") return std::shared_ptr<db::Client>(BRUME_TRY(OpenDuckDB(ctx, cfg)));
  return Failf("unsupported database kind {:?}", cfg.kind);
}

Result<std::shared_ptr<Conn>> OpenConn(const Context& ctx, std::string_view dial_name, const DialFunc& dial,
                                       const Config& cfg) {
  // Redis and MongoDB have client types of their own. Any other kind goes on to OpenClient, which
  // also rejects unknown ones.
  if (cfg.kind == "redis") return std::shared_ptr<Conn>(BRUME_TRY(RedisClient::Open(ctx, dial, cfg)));
  if (cfg.kind == "mongodb") return std::shared_ptr<Conn>(BRUME_TRY(OpenMongo(ctx, dial, cfg)));
  return std::shared_ptr<Conn>(BRUME_TRY(OpenClient(ctx, dial_name, dial, cfg)));
}

}  // namespace brume::db
