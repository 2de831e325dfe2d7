// The session manager: every live database connection of the process, by session key
// ("conn:" + saved connection id, "docker:" + container id, "instance:" + instance id).
// A session holds at most one tunnel and one connection per database name, opened on first
// use and kept until the session closes. Services look connections up here and never open
// or close them themselves.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/client.h"
#include "db/conn_config.h"
#include "db/ssh/session_tunnel.h"

namespace brume::db {

// Fixed errors that callers may test for.
inline const Sentinel kErrNotConnected{"not connected"};
inline const Sentinel kErrWrongKind{"this connection isn't that kind of database"};

// The Redis and MongoDB clients (their own headers define them).
class RedisClient;
class MongoClient;

// What a session opens.
struct Target {
  std::string key;
  std::string name;  // display name: copied into log and history entries
  std::string env;   // "local", "staging" or "production"
  db::Config config;
};

// "brume-" + the key with every ":" replaced by "-"; every connection of the session gets it.
std::string DialName(std::string_view key);

// One open target. Its fields never change; the connections behind it are shared by every
// request of the session.
class Session {
 public:
  explicit Session(db::Target target);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string key;
  const std::string name;
  const std::string env;
  const db::Config config;

  std::string DefaultDatabase() const { return config.database; }

  // The connection of a database (empty: the default one), opened on first use. The lock
  // is held while it opens, so concurrent requests for one database share one connection.
  // A closed session opens nothing and fails with "not connected".
  Result<std::shared_ptr<db::Conn>> Client(const Context& ctx, std::string_view database);
  // Closes every connection, then the tunnel; later lookups fail.
  void Close();
  // Opens the session's SSH tunnel when its settings ask for one (never for files).
  Result<void> OpenTunnel(const Context& ctx);
  // A failure seen while the session's tunnel went away says so: the server's own words
  // ("server closed the connection unexpectedly") do not. Unchanged when no tunnel was lost.
  std::string WithTunnelLoss(std::string error);

 private:
  // The dial function of the session's tunnel, or an empty one.
  DialFunc Dialer() const;

  std::mutex mu_;
  // Guarded by mu_ (held for a whole lookup-or-open and for the close):
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<db::Conn>, std::less<>> conns_;
  std::shared_ptr<SessionTunnel> tunnel_;
};

// A connection found in a session, with the session it belongs to.
template <class T>
struct SessionConn {
  std::shared_ptr<T> conn;
  std::shared_ptr<db::Session> session;
};

class Manager {
 public:
  Manager() = default;
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Opens the tunnel and the default database and registers the session under its key. An
  // earlier session of the key is replaced and closed in a background task; when opening
  // fails the earlier one stays as it was. A DuckDB file admits one program at a time: an
  // earlier session on the same file lets go first and is opened again when the new one
  // fails. No time limit of its own: ctx bounds it.
  Result<std::shared_ptr<db::Session>> Open(const Context& ctx, db::Target target);
  // "not connected" when no session has the key.
  Result<std::shared_ptr<db::Session>> Session(std::string_view key);
  // The connection of a database in the session (empty: the default database).
  Result<SessionConn<db::Conn>> Conn(const Context& ctx, std::string_view key, std::string_view database);
  // As Conn, requiring a SQL client.
  Result<SessionConn<db::Client>> Client(const Context& ctx, std::string_view key, std::string_view database);
  // As Conn, requiring the Redis or the MongoDB client.
  Result<SessionConn<RedisClient>> Redis(const Context& ctx, std::string_view key, std::string_view database);
  Result<SessionConn<MongoClient>> Mongo(const Context& ctx, std::string_view key, std::string_view database);
  // Unregisters and closes the session; nothing when there is none.
  void Close(std::string_view key);
  // Unregisters and closes every session (at shutdown).
  void CloseAll();
  // The open sessions' keys, in no fixed order.
  std::vector<std::string> Keys();

  // Waits until the closes of replaced sessions have finished.
  void WaitClosing();

 private:
  // Puts session under its key in place of expected; false (and nothing changed) when the
  // key holds another session by now.
  [[nodiscard]] bool Replace(const std::shared_ptr<db::Session>& expected, std::shared_ptr<db::Session> session);

  std::mutex mu_;
  // Guarded by mu_, held only for map access (sessions open and close outside it):
  std::map<std::string, std::shared_ptr<db::Session>, std::less<>> sessions_;

  std::mutex closing_mu_;
  std::condition_variable closing_cv_;
  // Guarded by closing_mu_: background closes still running.
  int closing_ = 0;
};

// Opens a throw-away session (never registered) on cfg, pings its default database and
// closes it.
Result<void> Test(const Context& ctx, const Config& cfg);

// The engine client for cfg.kind; dial is the session's tunnel, or empty.
Result<std::shared_ptr<Conn>> OpenConn(const Context& ctx, std::string_view dial_name, const DialFunc& dial,
                                       const Config& cfg);
// The SQL engines of OpenConn.
Result<std::shared_ptr<db::Client>> OpenClient(const Context& ctx, std::string_view dial_name, const DialFunc& dial,
                                               const Config& cfg);

}  // namespace brume::db
