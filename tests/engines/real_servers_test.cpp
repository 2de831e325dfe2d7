// PostgreSQL, MariaDB and Redis instances run by the supervisor from Debian's server programs.
#include <libpq-fe.h>
#include <mysql.h>

#include "base/strings.h"
#include "engines/discover.h"
#include "engines/mysql.h"
#include "engines/postgres.h"
#include "engines/resp.h"
#include "fixture.h"

namespace brume::engines::test {
namespace {

using std::chrono::seconds;

// Drives real database servers through the fixture's manager and checks them from a client's side.
// Most tests call CreateAndStart, take connection details from CredsOf, query the server with
// PgQuery, the MySQL client or Redis1, and finish with StopAndDelete. Some also call an engine
// class directly with the same credentials, to reach behaviour the manager does not expose here.
// Manager, store and emitter come from the fixture, and the emitter's status list for an instance
// grows over its life, so checks on it depend on the order of the calls.
class RealServersTest : public EnginesTest {
 protected:
  // Creates and starts an instance, checking the statuses it passes through.
  InstanceView CreateAndStart(const std::string& engine, const std::string& name, const std::string& database = "") {
    auto created = manager_->Create(
        Context::Background(), CreateRequest{.name = name, .engine = engine, .port = Port(), .database = database});
    EXPECT_TRUE(created) << created.error().Message();
    // ASSERT_ macros need a void function, so this helper records failures with EXPECT_ and still
    // returns a view. Callers must assert that its status is "running" before they use it.
    if (!created) return {};
    auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(120));
    auto started = manager_->Start(ctx, created->id);
    // The context is cancelled as soon as Start returns, while the tests go on using the server,
    // so the server's life must not hang on the context it was started with.
    cancel();
    EXPECT_TRUE(started) << started.error().Message() << "\n" << ReadFile(paths::InstanceLog(created->id));
    if (!started) return *created;
    EXPECT_EQ(started->status, "running");
    auto statuses = emitter_.Statuses(created->id);
    EXPECT_GE(statuses.size(), 4u);
    // EXPECT_GE above does not stop the function, so this guards the indexing. Four entries mean
    // that at least one more status was reported between "starting" and the final "running".
    if (statuses.size() >= 4) {
      EXPECT_EQ(statuses[0], "stopped");
      EXPECT_EQ(statuses[1], "starting");
      EXPECT_EQ(statuses.back(), "running");
    }
    return *started;
  }

  // Needs the view from the latest start, because it waits for that view's pid to vanish; a view
  // from before a restart names a process that is already gone. An ASSERT_ that fails here leaves
  // only this helper, not the calling test.
  void StopAndDelete(const InstanceView& view) {
    auto stopped = manager_->Stop(Context::Background(), view.id);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, "stopped");
    EXPECT_TRUE(WaitUntil([&] { return !PidAlive(view.pid); }));
    auto statuses = emitter_.Statuses(view.id);
    ASSERT_GE(statuses.size(), 2u);
    // Counted from the end, since the list also holds the statuses of earlier starts and stops.
    EXPECT_EQ(statuses[statuses.size() - 2], "stopping");
    EXPECT_EQ(statuses.back(), "stopped");
    ASSERT_TRUE(manager_->Delete(Context::Background(), view.id));
    EXPECT_FALSE(std::filesystem::exists(paths::Instance(view.id)));
    EXPECT_TRUE(store_->GetInstance(Context::Background(), view.id).error().Is(store::kErrNotFound));
  }

  // The instance must exist, as value() is taken unchecked. Only the first half of the returned
  // pair is needed to connect.
  Credentials CredsOf(const InstanceView& view) {
    return manager_->Credentials(Context::Background(), view.id).value().first;
  }
};

// Returns the first column of each row as text, over a new connection per call, so no session
// setting carries over to the next query. A failed connection or query also gives an empty list,
// but records a test failure, so a caller that expects no rows cannot pass by mistake.
std::vector<std::string> PgQuery(const Credentials& c, const std::string& db, const std::string& sql) {
  std::string conninfo =
      fmt::format("host=127.0.0.1 port={} user={} dbname='{}' connect_timeout=5", c.port, c.user, db);
  PGconn* conn = PQconnectdb(conninfo.c_str());
  std::vector<std::string> out;
  if (PQstatus(conn) != CONNECTION_OK) {
    ADD_FAILURE() << PQerrorMessage(conn);
    // libpq hands back a connection object even when connecting failed, and it has to be freed all
    // the same.
    PQfinish(conn);
    return out;
  }
  // PQexec accepts several statements separated by ";" and returns only the last one's result. The
  // "postgres" entry in Engines() relies on this to create, empty and fill its table in one call.
  PGresult* r = PQexec(conn, sql.c_str());
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    for (int i = 0; i < PQntuples(r); i++) out.emplace_back(PQgetvalue(r, i, 0));
  } else if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    ADD_FAILURE() << PQresultErrorMessage(r);
  }
  PQclear(r);
  PQfinish(conn);
  return out;
}

TEST_F(RealServersTest, PostgresInstance) {
  auto view = CreateAndStart("postgres", "Shop DB");
  ASSERT_EQ(view.status, "running");
  // With no database given, the name is derived from the instance's: "Shop DB" becomes "shop_db".
  EXPECT_EQ(view.database, "shop_db");
  EXPECT_TRUE(view.version.starts_with("15.")) << view.version;
  auto creds = CredsOf(view);

  // The start created the instance's database.
  EXPECT_EQ(PgQuery(creds, "shop_db", "SELECT current_database()"), std::vector<std::string>{"shop_db"});
  auto dbs = manager_->ListDatabases(Context::Background(), view.id).value();
  // The exact list also shows that the template databases every PostgreSQL server has are left
  // out.
  EXPECT_EQ(dbs, (std::vector<std::string>{"postgres", "shop_db"}));

  // A reset empties a database, "postgres" itself included, and keeps odd names exact.
  Postgres pg;
  PgQuery(creds, "postgres", "CREATE TABLE kept_until_reset (id int)");
  ASSERT_TRUE(pg.ResetDatabase(Context::Background(), creds, "postgres"));
  EXPECT_TRUE(
      PgQuery(creds, "postgres", "SELECT tablename FROM pg_tables WHERE tablename = 'kept_until_reset'").empty());
  // Nothing created this database before, so the reset has to make it. The double quote in the
  // name ends a quoted identifier unless it is doubled, as in "we""ird".
  ASSERT_TRUE(pg.ResetDatabase(Context::Background(), creds, "we\"ird"));
  dbs = pg.ListDatabases(Context::Background(), creds).value();
  EXPECT_NE(std::find(dbs.begin(), dbs.end(), "we\"ird"), dbs.end());
  // Bootstrap is a no-op on a set-up server.
  EXPECT_TRUE(pg.Bootstrap(Context::Background(), creds));
  EXPECT_TRUE(pg.Bootstrap(Context::Background(), Credentials{.port = 1, .database = "postgres"}))
      << "no connection is opened for the postgres database";

  EXPECT_EQ(ProcessName(view.pid), "postgres");
  // PostgreSQL writes its main process's pid to postmaster.pid, so equality shows that the
  // supervisor tracks the server itself and not a wrapper or a child.
  EXPECT_EQ(ReadPID(paths::Join({paths::InstanceData(view.id), "postmaster.pid"})), view.pid);
  std::string log = ReadFile(paths::InstanceLog(view.id));
  EXPECT_NE(log.find("Data directory initialized"), std::string::npos) << log;

  // Stopping with SIGINT, then a second start reuses the data folder.
  auto stopped = manager_->Stop(Context::Background(), view.id);
  ASSERT_TRUE(stopped);
  // PostgreSQL takes SIGINT as a fast shutdown: it ends open sessions instead of waiting for the
  // clients to leave.
  EXPECT_NE(ReadFile(paths::InstanceLog(view.id)).find("Stopping (interrupt)"), std::string::npos);
  auto again = manager_->Start(Context::Background(), view.id);
  ASSERT_TRUE(again) << again.error().Message();
  // Connecting to shop_db again with the old credentials proves that the port, the user and the
  // data outlived the restart.
  EXPECT_EQ(PgQuery(creds, "shop_db", "SELECT 1"), std::vector<std::string>{"1"});
  // Takes the second start's view, because view.pid belongs to the process stopped above.
  StopAndDelete(*again);
}

TEST_F(RealServersTest, PostgresDataVersionMismatch) {
  auto created =
      manager_->Create(Context::Background(), CreateRequest{.name = "pg", .engine = "postgres", .port = Port()});
  ASSERT_TRUE(created);
  // The data folder is made by hand before the first start, so Start finds a PG_VERSION file and
  // must treat the folder as already initialized. The file says 14 and the installed server is 15,
  // so the start has to fail before running the server on it.
  std::filesystem::create_directories(paths::InstanceData(created->id));
  std::ofstream(paths::Join({paths::InstanceData(created->id), "PG_VERSION"})) << "14\n";
  auto started = manager_->Start(Context::Background(), created->id);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "data directory was initialized by PostgreSQL 14 but the selected binaries are PostgreSQL 15; pick a 14.x "
            "installation in Settings");
}

TEST_F(RealServersTest, MariaDBInstance) {
  auto view = CreateAndStart("mariadb", "Blog");
  ASSERT_EQ(view.status, "running");
  EXPECT_EQ(view.user, "root");
  auto creds = CredsOf(view);
  // MariaDB's own schemas, such as mysql and information_schema, must not show up in the list.
  EXPECT_EQ(manager_->ListDatabases(Context::Background(), view.id).value(), std::vector<std::string>{"blog"});

  MYSQL* conn = mysql_init(nullptr);
  // Forcing TCP sends the connection through the instance's port, so it cannot end up on a Unix
  // socket.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
  ASSERT_NE(mysql_real_connect(conn, "127.0.0.1", "root", "", "blog", static_cast<unsigned int>(view.port), nullptr, 0),
            nullptr)
      << mysql_error(conn);
  EXPECT_EQ(mysql_query(conn, "CREATE TABLE posts (id int)"), 0) << mysql_error(conn);
  mysql_close(conn);

  MariaDB maria;
  ASSERT_TRUE(maria.ResetDatabase(Context::Background(), creds, "blog"));
  // A backtick delimits names in MariaDB, so it must be doubled inside the quoted name:
  // `odd``name`. As with PostgreSQL, the reset creates a database that did not exist.
  ASSERT_TRUE(maria.ResetDatabase(Context::Background(), creds, "odd`name"));
  auto dbs = maria.ListDatabases(Context::Background(), creds).value();
  EXPECT_EQ(dbs, (std::vector<std::string>{"blog", "odd`name"}));
  // These credentials point at a port where no instance runs, so Bootstrap can only succeed here
  // if it does not need a connection.
  EXPECT_TRUE(maria.Bootstrap(Context::Background(), Credentials{.port = 1}));

  EXPECT_EQ(ProcessName(view.pid), "mariadbd");
  // The path is worked out while the instance exists and checked again after the deletion, to show
  // that the socket file does not stay behind.
  std::string socket = MySQLSocketPath("mariadb", view.id);
  EXPECT_TRUE(std::filesystem::exists(socket));
  StopAndDelete(view);
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// Sends one command over a connection of its own; BRUME_TRY passes a failed dial on as the error.
// A new connection starts in database 0, so a "select" sent this way has no effect on the next
// call.
Result<RespValue> Redis1(const Credentials& c, const std::vector<std::string>& args) {
  auto conn = BRUME_TRY(RespConn::Dial(Context::Background(), "127.0.0.1", c.port, seconds(3), seconds(10)));
  return conn.Do(Context::Background(), args);
}

TEST_F(RealServersTest, RedisInstanceAndWholeServerSnapshots) {
  auto view = CreateAndStart("redis", "Cache", " 7 ");
  ASSERT_EQ(view.status, "running");
  // The blanks around the given database number are trimmed: " 7 " is kept as "7".
  EXPECT_EQ(view.database, "7");
  auto creds = CredsOf(view);
  ASSERT_TRUE(Redis1(creds, {"set", "greeting", "hello"}));
  // Redis has 16 numbered databases by default, and all are listed whether or not they hold keys.
  EXPECT_EQ(manager_->ListDatabases(Context::Background(), view.id).value().size(), 16u);

  Redis redis;
  // The spec is built from the stored instance, so the direct calls below work on the same data
  // folder as the manager's server.
  Spec spec = manager_->SpecFor(*store_->GetInstance(Context::Background(), view.id));
  std::string snapshot = paths::Join({paths::InstanceSnapshots(view.id), "snap.rdb"});
  ASSERT_TRUE(redis.DumpWhole(Context::Background(), spec, creds, snapshot));
  EXPECT_GT(std::filesystem::file_size(snapshot), 0u);
  // ResetDatabase empties every database whatever its name.
  ASSERT_TRUE(Redis1(creds, {"select", "3"}));
  ASSERT_TRUE(redis.ResetDatabase(Context::Background(), creds, "3"));
  // Redis1 asks about database 0, where "greeting" was stored, although the reset was given "3". A
  // count of 0 therefore shows that the reset reached beyond the named database.
  EXPECT_EQ(Redis1(creds, {"dbsize"})->integer, 0);
  ASSERT_TRUE(Redis1(creds, {"set", "later", "x"}));
  // From here the two files differ: the snapshot holds only "greeting", and the server's dump.rdb
  // only "later". The checks after the restore tell them apart by these keys.
  ASSERT_TRUE(Redis1(creds, {"save"}));

  // Redis saves its data again on a normal shutdown when save points are set, which would
  // overwrite a restored file. So the server is stopped before dump.rdb is read or replaced.
  ASSERT_TRUE(manager_->Stop(Context::Background(), view.id));
  std::string dump = paths::Join({spec.dataDir, "dump.rdb"});
  std::string before = ReadFile(dump);
  ASSERT_FALSE(before.empty());

  // A snapshot that cannot be read leaves the server's data as it was.
  auto failed = redis.RestoreWhole(Context::Background(), spec, paths::Join({spec.dataDir, "missing.rdb"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(ReadFile(dump), before);
  std::vector<std::string> entries;
  // The whole folder is compared, not just dump.rdb, so that a temporary file left by the failed
  // restore would show. Directory order is unspecified, hence the sort.
  for (const auto& e : std::filesystem::directory_iterator(spec.dataDir)) entries.push_back(e.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"dump.rdb", "redis.conf"}));

  // A good one replaces dump.rdb and clears append-only leftovers.
  std::filesystem::create_directories(paths::Join({spec.dataDir, "appendonlydir"}));
  std::ofstream(paths::Join({spec.dataDir, "appendonlydir", "appendonly.aof.1.base.rdb"})) << "old";
  ASSERT_TRUE(redis.RestoreWhole(Context::Background(), spec, snapshot));
  EXPECT_FALSE(std::filesystem::exists(paths::Join({spec.dataDir, "appendonlydir"})));
  EXPECT_EQ(ReadFile(dump), ReadFile(snapshot));

  auto again = manager_->Start(Context::Background(), view.id);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(Redis1(creds, {"get", "greeting"})->str, "hello");
  // "later" was in the replaced dump.rdb, so its absence proves that the server loaded the
  // snapshot and did not merge the two.
  EXPECT_EQ(Redis1(creds, {"exists", "later"})->integer, 0);
  EXPECT_EQ(redis.DumpCommand(spec, "0", "x").error().Message(), "Redis snapshots are whole-server RDB copies");
  StopAndDelete(*again);
}

TEST_F(RealServersTest, RedisConfigQuotesPaths) {
  testing::TempDir dir;
  Spec spec;
  spec.id = "quoted";
  spec.binDir = "/usr/bin";
  spec.port = Port();
  spec.dataDir = (dir.Path() / "a \"quoted\" \\ dir").string();
  std::string conf = RedisConfig(spec);
  EXPECT_NE(conf.find("dir \"" + dir.Path().string() + "/a \\\"quoted\\\" \\\\ dir\"\n"), std::string::npos) << conf;
  EXPECT_TRUE(conf.starts_with("bind 127.0.0.1\nprotected-mode yes\nport "));
  EXPECT_TRUE(conf.ends_with("daemonize no\nappendonly no\nsave 3600 1 300 100 60 10000\n"));
  // Quote must turn a real tab into the two characters \t, and a control byte without a short form
  // into hex, here \x01.
  EXPECT_EQ(Quote("tab\there\x01"), "\"tab\\there\\x01\"");

  // The server accepts that configuration and writes its PID file into that folder.
  auto command = Redis().ServerCommand(spec);
  ASSERT_TRUE(command);
  // Started without the manager, so nothing else stops or reaps this process; the test has to
  // signal it and wait for it at the end.
  auto pid = Spawn(*command, SpawnOptions{.new_group = true});
  ASSERT_TRUE(pid);
  Credentials creds{.port = spec.port};
  EXPECT_TRUE(WaitUntil([&] { return Redis().Ping(Context::Background(), creds).has_value(); }));
  // Waited for separately, so the test does not depend on whether the PID file or the first answer
  // to a ping comes first.
  EXPECT_TRUE(WaitUntil([&] { return ReadPID(Redis().PIDFile(spec)) == *pid; }));
  EXPECT_EQ(ProcessName(*pid), "redis-server");
  ::kill(*pid, SIGTERM);
  EXPECT_TRUE(WaitChild(*pid).Ok());
}

TEST_F(RealServersTest, ReattachedRedisIsStoppedByTheNewSupervisor) {
  auto view = CreateAndStart("redis", "Sessions");
  ASSERT_EQ(view.status, "running");
  // The second manager comes up while the server from the first is still running, and must take
  // over that process instead of starting another; the equal pid below shows it.
  auto second = Relaunch();
  auto adopted = second->Get(Context::Background(), view.id).value();
  EXPECT_EQ(adopted.status, "running");
  EXPECT_TRUE(adopted.adopted);
  EXPECT_EQ(adopted.pid, view.pid);
  ASSERT_TRUE(Redis1(second->Credentials(Context::Background(), view.id).value().first, {"ping"}));

  auto stopped = second->Stop(Context::Background(), view.id);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, "stopped");
  EXPECT_FALSE(stopped->adopted);
  EXPECT_TRUE(WaitUntil([&] { return !PidAlive(view.pid); }));
  // The second manager has its own emitter. Its list begins with "running", with no "stopped" or
  // "starting" before it, because the server was adopted and not started.
  EXPECT_EQ(emitter2_.Statuses(view.id), (std::vector<std::string>{"running", "stopping", "stopped"}));
}

TEST_F(RealServersTest, MovedBinariesAreFoundAgain) {
  // Saved straight to the store to get a folder that does not exist. The version is built from the
  // installed server's own major version, so matching binaries are there to be found elsewhere.
  auto saved = store_->SaveInstance(
      Context::Background(), store::Instance{.name = "moved",
                                             .engine = "redis",
                                             .version = RedisMajor(BinaryVersion("/usr/bin/redis-server")) + ".0",
                                             .binDir = "/nonexistent/bin",
                                             .port = Port(),
                                             .database = "0"});
  ASSERT_TRUE(saved);
  // As Create leaves it: the log folder exists.
  std::filesystem::create_directories(std::filesystem::path(paths::InstanceLog(saved->id)).parent_path());
  auto started = manager_->Start(Context::Background(), saved->id);
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_NE(started->binDir, "/nonexistent/bin");
  // The folder that was found is also written back to the store, so the next start does not have
  // to search again.
  EXPECT_EQ(store_->GetInstance(Context::Background(), saved->id)->binDir, started->binDir);
  EXPECT_NE(ReadFile(paths::InstanceLog(saved->id)).find("Binaries moved; now using Redis"), std::string::npos);

  auto other = store_->SaveInstance(Context::Background(), store::Instance{.name = "old",
                                                                           .engine = "redis",
                                                                           .version = "2.8.1",
                                                                           .binDir = "/nonexistent/bin",
                                                                           .port = Port(),
                                                                           .database = "0"});
  // No installed Redis matches 2.8, so the search finds nothing and the start fails instead of
  // falling back to another version. The message shortens 2.8.1 to 2.8.
  auto failed = manager_->Start(Context::Background(), other->id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "Redis 2.8 binaries are missing (/nonexistent/bin). Install them or pick another version in Settings");
}

namespace snapshots {

// Runs the statements in order on one connection and gathers the first column of all their rows,
// with NULL as an empty string. They come as a list because the client takes one statement per
// call unless told otherwise. The first failure ends the run, and rows read before it are still
// returned.
std::vector<std::string> MyQuery(const Credentials& c, const std::string& db, const std::vector<std::string>& sqls) {
  std::vector<std::string> out;
  MYSQL* conn = mysql_init(nullptr);
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(conn, "127.0.0.1", c.user.c_str(), "", db.c_str(), static_cast<unsigned int>(c.port), nullptr,
                          0)) {
    ADD_FAILURE() << mysql_error(conn);
    mysql_close(conn);
    return out;
  }
  for (const auto& sql : sqls) {
    if (mysql_query(conn, sql.c_str()) != 0) {
      ADD_FAILURE() << sql << ": " << mysql_error(conn);
      break;
    }
    // The result is null for statements that return no rows, such as CREATE or INSERT, and there
    // is nothing to free then.
    if (MYSQL_RES* res = mysql_store_result(conn)) {
      while (MYSQL_ROW row = mysql_fetch_row(res)) out.emplace_back(row[0] ? row[0] : "");
      mysql_free_result(res);
    }
  }
  mysql_close(conn);
  return out;
}

// One engine's way to put a value in its instance and read it back.
struct Engine {
  std::string kind;
  // Added to the snapshot's id to form its file name.
  std::string ext;
  // True when a snapshot covers all databases at once. It changes the database label the test
  // expects and skips the step with a broken SQL file.
  bool whole_server;
  // Replaces the stored value, so that get finds exactly one.
  std::function<void(const Credentials&, const std::string&)> set;
  std::function<std::string(const Credentials&)> get;
};

std::vector<Engine> Engines() {
  return {
      {"postgres", ".sql", false,
       [](const Credentials& c, const std::string& v) {
         PgQuery(c, c.database,
                 "CREATE TABLE IF NOT EXISTS kv (v text); DELETE FROM kv; INSERT INTO kv VALUES ('" + v + "')");
       },
       [](const Credentials& c) {
         auto rows = PgQuery(c, c.database, "SELECT v FROM kv");
         return rows.empty() ? std::string("<none>") : rows[0];
       }},
      {"mariadb", ".sql", false,
       [](const Credentials& c, const std::string& v) {
         MyQuery(c, c.database,
                 {"CREATE TABLE IF NOT EXISTS kv (v text)", "DELETE FROM kv", "INSERT INTO kv VALUES ('" + v + "')"});
       },
       [](const Credentials& c) {
         auto rows = MyQuery(c, c.database, {"SELECT v FROM kv"});
         return rows.empty() ? std::string("<none>") : rows[0];
       }},
      {"redis", ".rdb", true,
       [](const Credentials& c, const std::string& v) {
         ASSERT_TRUE(Redis1(c, {"set", "kv", v}));
       },
       [](const Credentials& c) {
         auto r = Redis1(c, {"get", "kv"});
         return r ? r->str : std::string("<error>");
       }},
  };
}

TEST_F(RealServersTest, SnapshotsTakenRestoredAndDeleted) {
  for (const auto& engine : Engines()) {
    SCOPED_TRACE(engine.kind);
    // Each engine gets an instance of its own, deleted at the end of its round; a failed ASSERT_
    // ends the test for the remaining engines too.
    auto view = CreateAndStart(engine.kind, "Snap " + engine.kind);
    ASSERT_EQ(view.status, "running");
    auto creds = CredsOf(view);
    auto ctx = Context::Background();

    engine.set(creds, "before");
    // A name of blanks counts as no name, so one starting with "Snapshot " is made up.
    auto snap = manager_->CreateSnapshot(ctx, view.id, "  ", "");
    ASSERT_TRUE(snap) << snap.error().Message();
    EXPECT_TRUE(snap->name.starts_with("Snapshot ")) << snap->name;
    EXPECT_EQ(snap->database, engine.whole_server ? "whole server" : view.database);
    EXPECT_EQ(snap->file, paths::Join({paths::InstanceSnapshots(view.id), snap->id + engine.ext}));
    EXPECT_GT(snap->size, 0);

    // Data changed after the snapshot is gone after the restore.
    engine.set(creds, "after");
    auto restored = manager_->RestoreSnapshot(ctx, snap->id);
    ASSERT_TRUE(restored) << restored.error().Message() << "\n" << ReadFile(paths::InstanceLog(view.id));
    EXPECT_EQ(StatusOf(*manager_, view.id), "running");
    EXPECT_EQ(engine.get(creds), "before");

    // A snapshot that cannot be read leaves the instance as it was.
    auto second = manager_->CreateSnapshot(ctx, view.id, "Second", "");
    ASSERT_TRUE(second) << second.error().Message();
    engine.set(creds, "current");
    // The file still exists but cannot be opened. This works only for an ordinary user, since root
    // ignores file permissions.
    std::filesystem::permissions(second->file, std::filesystem::perms::none);
    auto unreadable = manager_->RestoreSnapshot(ctx, second->id);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().Message(),
              fmt::format("snapshot file missing: open {}: Permission denied", second->file));
    if (!engine.whole_server) {
      // Not SQL: the restore program refuses it before the database is touched.
      std::filesystem::permissions(second->file,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      // Opening the stream empties the file first, so nothing of the real dump is left.
      std::ofstream(second->file) << "this is not a dump;\n";
      auto refused = manager_->RestoreSnapshot(ctx, second->id);
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().Message().find("syntax"), std::string::npos) << refused.error().Message();
      auto dbs = manager_->ListDatabases(ctx, view.id).value();
      // Databases with this prefix must not remain after a refused restore.
      for (const auto& db : dbs) EXPECT_FALSE(db.starts_with("brume_restore_")) << db;
    }
    // Removing a file needs rights on its folder, not on the file, so this also works for Redis,
    // where the permissions were not given back.
    std::filesystem::remove(second->file);
    auto missing = manager_->RestoreSnapshot(ctx, second->id);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Message().starts_with("snapshot file missing: open ")) << missing.error().Message();
    EXPECT_EQ(StatusOf(*manager_, view.id), "running");
    // "current" was set after both snapshots, so it is only still there if none of the failed
    // restores touched the data.
    EXPECT_EQ(engine.get(creds), "current");

    auto listed = manager_->ListSnapshots(ctx, view.id).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Second");
    // The newest snapshot comes first, and -1 stands for a file that is gone; its entry stays
    // listed.
    EXPECT_EQ(listed[0].size, -1);
    EXPECT_EQ(listed[1].size, snap->size);

    ASSERT_TRUE(manager_->DeleteSnapshot(ctx, snap->id));
    EXPECT_FALSE(std::filesystem::exists(snap->file));
    // The file of this snapshot was removed above, and deleting the entry must still succeed.
    ASSERT_TRUE(manager_->DeleteSnapshot(ctx, second->id));
    EXPECT_TRUE(manager_->ListSnapshots(ctx, view.id).value().empty());

    std::string log = ReadFile(paths::InstanceLog(view.id));
    // {:?} writes the name in quotes and escaped, as the log does.
    for (std::string line : {fmt::format("Creating snapshot {:?} of {}", snap->name, snap->database),
                             fmt::format("Snapshot {:?} saved (", snap->name),
                             fmt::format("Restoring snapshot {:?} into {}", snap->name, snap->database),
                             fmt::format("Snapshot {:?} restored", snap->name)}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }

    ASSERT_TRUE(manager_->Stop(ctx, view.id));
    auto stopped = manager_->CreateSnapshot(ctx, view.id, "x", "");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().Message(), "start the instance first");
    ASSERT_TRUE(manager_->Delete(ctx, view.id));
  }
}

TEST_F(RealServersTest, DeletingASnapshotOutsideTheDataRootKeepsItsFile) {
  auto view = CreateFake("ready");
  // The file lies beside the test's home folder, not in it, and the instance id keeps its name
  // unique.
  std::string outside = (std::filesystem::path(home_->Path()).parent_path() / ("outside-" + view.id + ".sql")).string();
  std::ofstream(outside) << "keep";
  store::Snapshot snap{.id = store::NewID(), .instanceId = view.id, .name = "odd", .database = "x", .file = outside};
  // Saved directly to the store, because CreateSnapshot puts its files in the instance's own
  // snapshots folder.
  ASSERT_TRUE(store_->SaveSnapshot(Context::Background(), snap));
  ASSERT_TRUE(manager_->DeleteSnapshot(Context::Background(), snap.id));
  EXPECT_EQ(ReadFile(outside), "keep");
  EXPECT_TRUE(manager_->ListSnapshots(Context::Background(), view.id).value().empty());
  std::filesystem::remove(outside);
}

}  // namespace snapshots

}  // namespace
}  // namespace brume::engines::test
