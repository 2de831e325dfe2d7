// The MongoDB client: its connection URI, and opening, listing and the transaction probe
// against the MongoDB test peer.
#include "db/mongo/mongo_client.h"

#include <gtest/gtest.h>

#include "db/mongo/mongo_open.h"
#include "db/session_manager.h"
#include "support/servers.h"

namespace brume::db {
namespace {

using brume::testing::MongoServer;

// ASSERT_TRUE returns from this helper and not from the test that called it, so a failed setup
// command marks the test as failed while the caller carries on.
void Load(const MongoServer& server, std::string_view db, std::string_view command) {
  auto reply = server.Command(db, command);
  ASSERT_TRUE(reply) << command << ": " << reply.error().Message();
}

TEST(MongoURI, Table) {
  struct Case {
    const char* name;
    Config cfg;
    const char* want;
  };
  // Starts from a fresh Config with just kind and host set. A case that leaves the port alone
  // therefore checks the default, 27017 in the plain scheme.
  auto with = [](auto fn) {
    Config c;
    c.kind = "mongodb";
    c.host = "h";
    fn(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"defaults", with([](Config&) {}), "mongodb://h:27017/"},
      {"ipv6", with([](Config& c) {
         // The address has colons of its own, so it needs brackets to keep the port apart: ::1
         // with 27018 becomes [::1]:27018.
         c.host = "::1";
         c.port = 27018;
       }),
       "mongodb://[::1]:27018/"},
      {"empty password", with([](Config& c) { c.user = "u"; }), "mongodb://u:@h:27017/"},
      {"escaped password", with([](Config& c) {
         // Reserved characters in the password are percent-encoded: @ gives %40, : gives %3A, /
         // gives %2F and % gives %25. Left raw, the @ would end the credentials too early.
         c.user = "u";
         c.password = "p@s:s/%";
         c.database = "db";
       }),
       "mongodb://u:p%40s%3As%2F%25@h:27017/db"},
      {"srv", with([](Config& c) {
         // An SRV URI carries no port, because the hosts and ports come from DNS records.
         c.srv = true;
         c.database = "db";
       }),
       "mongodb+srv://h/db"},
      {"srv through ssh", with([](Config& c) {
         // Through SSH the SRV form is dropped for a plain host and port, and
         // directConnection=true keeps the driver on that one host instead of discovering other
         // members.
         c.srv = true;
         c.ssh.enabled = true;
         c.port = 27019;
         c.database = "db";
       }),
       "mongodb://h:27019/db?directConnection=true"},
      {"require adds tls", with([](Config& c) {
         c.params = "authSource=admin";
         c.ssl_mode = "require";
       }),
       "mongodb://h:27017/?authSource=admin&tls=true"},
      {"ssl given", with([](Config& c) {
         // An ssl option already in params settles the matter, so verify-full adds no tls=true
         // beside it.
         c.params = "ssl=false";
         c.ssl_mode = "verify-full";
       }),
       "mongodb://h:27017/?ssl=false"},
      {"prefer", with([](Config& c) { c.ssl_mode = "prefer"; }), "mongodb://h:27017/"},
      {"disable", with([](Config& c) { c.ssl_mode = "disable"; }), "mongodb://h:27017/"},
      {"ssh keeps directConnection", with([](Config& c) {
         // A directConnection given in params wins over the one SSH would add, and it appears once
         // in the result.
         c.ssh.enabled = true;
         c.params = "directConnection=false";
       }),
       "mongodb://h:27017/?directConnection=false"},
      {"tls name is exact", with([](Config& c) {
         // Option names are matched by exact case, so TLS does not count as tls and the require
         // mode still appends its own option.
         c.params = "TLS=false";
         c.ssl_mode = "require";
       }),
       "mongodb://h:27017/?TLS=false&tls=true"},
  };
  for (const auto& c : cases) EXPECT_EQ(MongoURIString(c.cfg), c.want) << c.name;
}

TEST(MongoClient, OpensListsAndProbes) {
  auto& server = MongoServer::Shared();
  // The peer is shared, so the database is dropped first. Collections left by an earlier run would
  // otherwise show up in the exact list compared below.
  Load(server, "listing", R"({"dropDatabase": 1})");
  Load(server, "listing", R"({"insert": "b", "documents": [{"x": 1}, {"x": 2}, {"x": 3}]})");
  Load(server, "listing", R"({"insert": "a", "documents": [{"x": 1}]})");
  Load(server, "listing", R"({"create": "v", "viewOn": "b", "pipeline": []})");
  Load(server, "listing", R"({"create": "series", "timeseries": {"timeField": "t"}})");
  Load(server, "listing", R"({"insert": "series", "documents": [{"t": {"$date": 0}}]})");
  // This name is absent from the expected list, so ListTables has to leave it out.
  Load(server, "listing", R"({"create": "system.views"})");

  auto client = OpenOn(server, "listing");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Kind(), "mongodb");
  EXPECT_EQ(client->Database(), "listing");
  auto tables = client->ListTables(Context::Background());
  ASSERT_TRUE(tables) << tables.error().Message();
  std::vector<std::tuple<std::string, std::string, int64_t>> got;
  for (const auto& t : *tables) got.emplace_back(t.name, t.type, t.rowEstimate);
  // The order is by name, although b was filled before a. The view reports an estimate of 0 even
  // though the collection behind it holds three documents.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, int64_t>>{
                     {"a", "collection", 1}, {"b", "collection", 3}, {"series", "timeseries", 1}, {"v", "view", 0}}));

  auto dbs = client->ListDatabases(Context::Background());
  ASSERT_TRUE(dbs);
  EXPECT_TRUE(std::find(dbs->begin(), dbs->end(), "listing") != dbs->end());
  EXPECT_TRUE(std::find(dbs->begin(), dbs->end(), "admin") == dbs->end());
  EXPECT_TRUE(std::is_sorted(dbs->begin(), dbs->end()));

  // A database that does not exist yet is listed; a system database only when it is the current one.
  auto fresh = OpenOn(server, "config");
  ASSERT_TRUE(fresh);
  dbs = fresh->ListDatabases(Context::Background());
  EXPECT_TRUE(std::find(dbs->begin(), dbs->end(), "config") != dbs->end());
  EXPECT_TRUE(std::find(dbs->begin(), dbs->end(), "local") == dbs->end());
  // An empty database name falls back to test.
  EXPECT_EQ(OpenOn(server, "")->Database(), "test");

  EXPECT_TRUE(client->Transactions(Context::Background()));
  EXPECT_TRUE(client->Transactions(Context::Background()));
}

TEST(MongoClient, StandaloneHasNoTransactionsAndAStoppedServerFailsTheOpen) {
  // Uses a server of its own because the test stops it, which would break other tests on the
  // shared peer. Transactions need a replica set or a sharded cluster, so a standalone server has
  // none.
  auto server = MongoServer::Start({.standalone = true});
  ASSERT_TRUE(server) << server.error().Message();
  auto client = OpenOn(**server, "x");
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->Transactions(Context::Background()));
  // Answered once: the probe is not repeated after the server went away.
  Config cfg = ConfigFor(**server, "x");
  (*server)->Stop();
  EXPECT_FALSE(client->Transactions(Context::Background()));
  // ConfigFor already put one option in params, so this one joins with &. The short timeout makes
  // the open give up after about 300 ms instead of the driver's much longer default.
  cfg.params += "&serverSelectionTimeoutMS=300";
  auto failed = OpenMongo(Context::Background(), nullptr, cfg);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().Message().empty());
}

TEST(MongoClient, DialsThroughTheSessionForwarder) {
  auto& server = MongoServer::Shared();
  Config cfg = ConfigFor(server, "tunnelled");
  cfg.host = "db.internal.invalid";  // only the forwarder knows how to reach it
  // Port 0 stands for the default, so the forwarder is expected to be asked for 27017.
  cfg.port = 0;
  cfg.params = "";
  cfg.ssh.enabled = true;
  std::vector<std::pair<std::string, int>> asked;
  // Records the requested address and answers with the peer's real one, so the connection works
  // even though the configured host cannot be resolved.
  DialFunc dial = [&](const Context&, const std::string& host, int port) -> Result<DialEndpoint> {
    asked.emplace_back(host, port);
    return DialEndpoint{.host = server.Host(), .port = server.Port()};
  };
  auto client = OpenMongo(Context::Background(), dial, cfg);
  ASSERT_TRUE(client) << client.error().Message();
  // The exact list also proves that the forwarder was asked a single time during the open.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{"db.internal.invalid", 27017}}));
  EXPECT_TRUE((*client)->Ping(Context::Background()));

  DialFunc refused = [](const Context&, const std::string&, int) -> Result<DialEndpoint> {
    return Fail("ssh: channel refused");
  };
  auto failed = OpenMongo(Context::Background(), refused, cfg);
  ASSERT_FALSE(failed);
  // The forwarder's own error reaches the caller unchanged, not wrapped in a driver timeout.
  EXPECT_EQ(failed.error().Message(), "ssh: channel refused");
}

TEST(MongoClient, TlsWithCustomCertificates) {
  brume::testing::TempDir dir("brume-mongo-tls");
  auto certs = brume::testing::MakeTestCertificates(dir.Path());
  ASSERT_TRUE(certs) << certs.error().Message();
  auto server = MongoServer::Start(
      {.standalone = true, .tls = brume::testing::ServerTls{certs->server_cert, certs->server_key, certs->ca_cert}});
  ASSERT_TRUE(server) << server.error().Message();
  struct Case {
    const char* name;
    const char* mode;
    bool client_cert;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"verified with a client certificate", "verify-full", true, true},
                                         {"empty mode means require", "", true, true},
                                         {"no client certificate", "verify-ca", false, false}}) {
    Config cfg = ConfigFor(**server, "x");
    // Replaces the params from ConfigFor. The timeout bounds how long the case that must fail
    // keeps the test waiting.
    cfg.params = "directConnection=true&serverSelectionTimeoutMS=2000";
    cfg.ssl_mode = c.mode;
    // The CA file is set in the failing case too, so what that case lacks is the client's
    // certificate and key.
    cfg.tls.ca_cert_path = certs->ca_cert.string();
    if (c.client_cert) {
      cfg.tls.client_cert_path = certs->client_cert.string();
      cfg.tls.client_key_path = certs->client_key.string();
    }
    auto client = OpenMongo(Context::Background(), nullptr, cfg);
    EXPECT_EQ(static_cast<bool>(client), c.ok) << c.name << ": " << (client ? "" : client.error().Message());
  }
}

TEST(MongoClient, SessionManagerHandsOutTheClientPerDatabase) {
  Manager m;
  auto& server = MongoServer::Shared();
  ASSERT_TRUE(m.Open(Context(), Target{.key = "conn:m", .name = "m", .env = "", .config = ConfigFor(server, "app")}));
  auto first = m.Mongo(Context(), "conn:m", "other");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->conn->Database(), "other");
  auto again = m.Mongo(Context(), "conn:m", "other");
  ASSERT_TRUE(again);
  // Asking twice for the same key and database yields the same connection object, not a second
  // one.
  EXPECT_EQ(first->conn.get(), again->conn.get());
  // An empty database name selects the one from the target's config.
  EXPECT_EQ(m.Mongo(Context(), "conn:m", "")->conn->Database(), "app");
  // The session exists but holds a MongoDB connection, so the accessors for other kinds report
  // kErrWrongKind.
  EXPECT_TRUE(m.Client(Context(), "conn:m", "").error().Is(kErrWrongKind));
  EXPECT_TRUE(m.Redis(Context(), "conn:m", "").error().Is(kErrWrongKind));
  m.CloseAll();
}

}  // namespace
}  // namespace brume::db
