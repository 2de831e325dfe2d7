// Tunnels against real OpenSSH servers and a real ssh-agent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/encoding.h"
#include "base/json.h"
#include "db/mongo/mongo_client.h"
#include "db/server_config.h"
#include "db/session_manager.h"
#include "db/ssh/known_hosts.h"
#include "db/ssh/open.h"
#include "support/internal.h"
#include "support/scoped_env.h"
#include "support/servers.h"
#include "support/tcp_table.h"
#include "support/wait.h"

namespace brume::db {
namespace {

namespace fs = std::filesystem;
using testing::SSHServer;

// Two sshd (a target that takes keys and passwords, a jump host that takes keys and only
// keyboard-interactive passwords), an ssh-agent and the keys, shared by the whole suite.
struct Lab {
  // Declared first and so destroyed last: the key files outlive the agent and both servers.
  testing::TempDir dir{"brume-sshlab"};
  testing::SSHKeyPair plain, locked, agent_key, stranger;
  std::unique_ptr<testing::SSHAgentProcess> agent;
  std::unique_ptr<SSHServer> target, jump;

  // Each step goes through Must, which throws, because gtest's ASSERT macros return from the
  // function and cannot be used in a constructor. Get() catches the exception and keeps its text.
  Lab() {
    plain = Must(testing::MakeSSHKey(dir.Path(), "plain"));
    locked = Must(testing::MakeSSHKey(dir.Path(), "locked", "open sesame"));
    agent_key = Must(testing::MakeSSHKey(dir.Path(), "agent_key"));
    stranger = Must(testing::MakeSSHKey(dir.Path(), "stranger"));
    agent = Must(testing::SSHAgentProcess::Start());
    Must(agent->Add(agent_key.private_key));
    Must(agent->Add(stranger.private_key));  // not authorized: the agent offers it first or last
    // The stranger key is left out on purpose: the agent holds it, but neither server accepts it,
    // so agent logins have to get past a key that is refused.
    std::vector<std::string> keys = {plain.public_line, locked.public_line, agent_key.public_line};
    target = Must(SSHServer::Start({.authorized_keys = keys}));
    jump = Must(SSHServer::Start({.password_auth = false, .authorized_keys = keys}));
  }
  // Takes the result by value and moves the content out, since the servers and the agent come as
  // unique_ptr and cannot be copied. Result<void> has no content to return and uses the overload
  // below.
  template <class T>
  static T Must(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().Message());
    return std::move(*r);
  }
  static void Must(Result<void> r) {
    if (!r) throw std::runtime_error(r.error().Message());
  }
  // Started once; a failed start fails every test with the same message.
  static Lab& Get() {
    static std::unique_ptr<Lab> lab;
    static std::string failure;
    // A stored failure also blocks further attempts, so later tests don't repeat a slow start that
    // has already failed.
    if (!lab && failure.empty()) {
      try {
        lab = std::make_unique<Lab>();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    if (!lab) throw std::runtime_error(failure);
    return *lab;
  }
};

// The host-key line the system's known_hosts holds for a fixture server.
std::string KnownLine(const SSHServer& s) { return fmt::format("[{}]:{} {}\n", s.Host(), s.Port(), s.HostKeyLine()); }

// Gives each test its own HOME and BRUME_HOME, with the host keys of both lab servers already
// known, so connecting to them raises no trust prompt. A test that starts its own server must add
// that server's KnownLine or go through the prompt. Agent settings inherited from the environment
// are cleared or redirected, so that a developer's own agent doesn't change the results.
class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_ = &Lab::Get();
    fs::create_directories(dir_.Path() / "home" / ".ssh");
    fs::create_directories(dir_.Path() / "data");
    // The temporary stream is closed at the end of the statement, so the lines are on disk before
    // the test body opens a connection.
    std::ofstream(dir_.Path() / "data" / "known_hosts") << KnownLine(*lab_->target) << KnownLine(*lab_->jump);
  }
  // Fills in the address, user and method but no credentials; the caller adds the password, key
  // path or agent socket that the method needs.
  store::SSHConfig To(const SSHServer& s, const std::string& auth) {
    store::SSHConfig c;
    c.enabled = true;
    c.host = s.Host();
    c.port = s.Port();
    c.user = s.User();
    c.auth = auth;
    return c;
  }
  void WriteConfig(const std::string& text) { std::ofstream(dir_.Path() / "home" / ".ssh" / "config") << text; }

  Lab* lab_ = nullptr;
  // Must stay above the ScopedEnv members: members are initialized in declaration order, and three
  // of them build their values from this path.
  testing::TempDir dir_{"brume-tunnel"};
  testing::ScopedEnv home_{"HOME", (dir_.Path() / "home").string()};
  testing::ScopedEnv root_{"BRUME_HOME", (dir_.Path() / "data").string()};
  testing::ScopedEnv sock_{"SSH_AUTH_SOCK", std::nullopt};
  // Points at a folder the fixture does not create, so no agent socket can be found there.
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_.Path() / "run").string()};
  testing::ScopedEnv gnupg_{"GNUPGHOME", std::nullopt};
};

// Runs one table of logins against the lab servers. An expected error is a prefix of the message,
// since the rest may hold paths or library text. An encrypted key without a passphrase appears
// twice: with no agent in reach the user is asked for the passphrase, and with one the key is
// looked up in the agent, which doesn't hold it.
TEST_F(Tunnel, AuthenticatesEachWay) {
  auto& lab = *lab_;
  struct Case {
    std::string name;
    store::SSHConfig cfg;
    std::string error;          // empty: opens
    bool agent_in_env = false;  // SSH_AUTH_SOCK names the test agent
  };
  // Builds a case's config in one expression: To() gives the base and edit changes the copy in
  // place, so cases share no state.
  auto with = [&](const SSHServer& s, std::string auth, auto edit) {
    store::SSHConfig c = To(s, auth);
    edit(c);
    return c;
  };
  std::vector<Case> cases = {
      {"password", with(*lab.target, "password", [&](auto& c) { c.password = lab.target->Password(); }), ""},
      {"wrong password", with(*lab.target, "password", [](auto& c) { c.password = "nope"; }), "SSH handshake: "},
      {"keyboard-interactive", with(*lab.jump, "password", [&](auto& c) { c.password = lab.jump->Password(); }), ""},
      {"key", with(*lab.target, "key", [&](auto& c) { c.key_path = lab.plain.private_key; }), ""},
      {"key with passphrase",
       with(*lab.target, "key",
            [&](auto& c) {
              c.key_path = lab.locked.private_key;
              c.passphrase = "open sesame";
            }),
       ""},
      {"encrypted key without passphrase",
       with(*lab.target, "key", [&](auto& c) { c.key_path = lab.locked.private_key; }),
       "SSH key is encrypted — enter its passphrase or switch to SSH Agent"},
      {"wrong passphrase",
       with(*lab.target, "key",
            [&](auto& c) {
              c.key_path = lab.locked.private_key;
              c.passphrase = "wrong";
            }),
       "parse SSH key: "},
      {"agent", with(*lab.target, "agent", [&](auto& c) { c.agent_socket = lab.agent->Socket(); }), ""},
      {"agent, the named key",
       with(*lab.target, "agent",
            [&](auto& c) {
              c.agent_socket = lab.agent->Socket();
              // The agent holds two keys; naming one selects the key that the target accepts.
              c.identity_key = lab.agent_key.public_key;
            }),
       ""},
      {"agent without the named key",
       with(*lab.target, "agent",
            [&](auto& c) {
              c.agent_socket = lab.agent->Socket();
              // The target would accept this key, but it was not added to the agent, so the
              // failure has to come from the search in the agent and not from a refusal by the
              // server.
              c.identity_key = lab.plain.public_key;
            }),
       "SSH handshake: matching public key was not found in the running SSH agent"},
      {"missing agent socket",
       with(*lab.target, "agent", [&](auto& c) { c.agent_socket = (dir_.Path() / "nothing.sock").string(); }),
       "SSH agent socket not found: "},
      {"key file missing, agent from SSH_AUTH_SOCK by name",
       with(*lab.target, "key",
            [&](auto& c) {
              // No such file exists, so a successful login here can only have used the agent.
              c.key_path = (dir_.Path() / "missing").string();
              c.agent_socket = "$SSH_AUTH_SOCK";
            }),
       "", true},
      {"no key, the detected agent's keys", with(*lab.target, "key", [](auto&) {}), "", true},
      {"encrypted key, the agent lacks it",
       with(*lab.target, "key", [&](auto& c) { c.key_path = lab.locked.private_key; }),
       "SSH handshake: matching public key was not found in the running SSH agent", true},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the variable set for one case does not reach the next. A
    // case without the agent gets the variable unset, not empty.
    testing::ScopedEnv agent_env("SSH_AUTH_SOCK",
                                 c.agent_in_env ? std::optional<std::string>(lab.agent->Socket()) : std::nullopt);
    auto client = OpenSSH(Context(), c.cfg);
    if (c.error.empty()) {
      ASSERT_TRUE(client) << c.name << ": " << client.error().Message();
      EXPECT_TRUE((*client)->Alive()) << c.name;
      (*client)->Close();
    } else {
      ASSERT_FALSE(client) << c.name;
      EXPECT_TRUE(client.error().Message().starts_with(c.error)) << c.name << ": " << client.error().Message();
    }
  }
}

// The host is given as the alias "target"; address, port and jump host come from the config. The
// comma before "jumphost" makes an empty entry in the list, which has to be skipped.
TEST_F(Tunnel, ProxyJumpChainOfTwoHosts) {
  auto& lab = *lab_;
  WriteConfig(
      fmt::format("Host target\n  HostName 127.0.0.1\n  Port {}\n  ProxyJump ,jumphost\n"
                  "Host jumphost\n  HostName 127.0.0.1\n  Port {}\n  User {}\n  IdentityFile {}\n",
                  lab.target->Port(), lab.jump->Port(), lab.jump->User(), lab.plain.private_key.string()));
  store::SSHConfig c;
  c.enabled = true;
  c.host = "target";
  c.user = lab.target->User();
  c.auth = "key";
  c.key_path = lab.plain.private_key;
  size_t jump_logins = 0;
  // The jump server and its log are shared by the suite, so logins made by earlier tests are
  // counted first and only the difference is checked. Moving one character past each match lets
  // find() reach the next one.
  for (size_t at = 0; (at = lab.jump->Log().find("Accepted publickey", at)) != std::string::npos; at++) jump_logins++;
  auto client = OpenSSH(Context(), c);
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ((*client)->Address(), fmt::format("127.0.0.1:{}", lab.target->Port()));
  size_t after = 0;
  for (size_t at = 0; (at = lab.jump->Log().find("Accepted publickey", at)) != std::string::npos; at++) after++;
  EXPECT_EQ(after, jump_logins + 1);  // the target was reached through the jump host
  // A forwarded connection through both hops reaches the jump host's own sshd banner.
  auto end = (*client)->Forward(Context(), "127.0.0.1", lab.jump->Port());
  ASSERT_TRUE(end) << end.error().Message();
  (*client)->Close();

  // The host names itself as its jump host, so each hop would need another one first. Only the
  // depth limit ends this, and the error has to start with the hop the user asked for.
  WriteConfig(fmt::format("Host loop\n  HostName 127.0.0.1\n  IdentityFile {}\n  ProxyJump loop\n",
                          lab.plain.private_key.string()));
  c.host = "loop";
  auto deep = OpenSSH(Context(), c);
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().Message().find("SSH ProxyJump chain is too deep"), std::string::npos);
  EXPECT_TRUE(deep.error().Message().starts_with("SSH ProxyJump (loop): ")) << deep.error().Message();
}

TEST_F(Tunnel, UnknownHostAsksForTrustAndChangedKeyConnectsToNothing) {
  // Uses a server of its own, because replacing the host key below would break the shared target
  // for the other tests.
  auto server = Lab::Must(SSHServer::Start({.authorized_keys = {lab_->plain.public_line}}));
  store::SSHConfig c = To(*server, "key");
  c.key_path = lab_->plain.private_key;
  auto unknown = OpenSSH(Context(), c);
  ASSERT_FALSE(unknown);
  const std::string text = unknown.error().Message();
  ASSERT_TRUE(text.starts_with("brume:ssh-hostkey-unknown {")) << text;
  // The message is a tag, a JSON record and, after " — ", text for people. substr takes a length,
  // hence the position of the dash minus that of the brace.
  auto record = ParseJson(text.substr(text.find('{'), text.find(" — ") - text.find('{')));
  ASSERT_TRUE(record) << text;
  EXPECT_EQ((*record)["host"], fmt::format("127.0.0.1:{}", server->Port()));
  EXPECT_EQ((*record)["keyType"], "ssh-ed25519");
  EXPECT_EQ("ssh-ed25519 " + (*record)["publicKeyBase64"].get<std::string>(), server->HostKeyLine());

  // Trust is given with the values of the record itself: a host and key are accepted only if a
  // prompt offered them, and the failed OpenSSH above was that prompt.
  ASSERT_TRUE(TrustSSHHostKey((*record)["host"].get<std::string>(), (*record)["remoteAddr"].get<std::string>(),
                              (*record)["publicKeyBase64"].get<std::string>()));
  auto trusted = OpenSSH(Context(), c);
  ASSERT_TRUE(trusted) << trusted.error().Message();
  (*trusted)->Close();

  // The server is rebuilt with a new key: the session opens nothing.
  ASSERT_TRUE(server->NewHostKey());
  // The stored line still holds the old key, so the manager's attempt ends at the host key check.
  // An empty Keys() shows that the failed session was not kept under its key.
  Manager m;
  Config cfg = ServerConfig(testing::PostgresServer::Shared(), "postgres", "postgres");
  cfg.ssh = c;
  auto opened = m.Open(Context(), Target{.key = "conn:k", .name = "k", .env = "local", .config = cfg});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Message().starts_with("brume:ssh-hostkey-changed {")) << opened.error().Message();
  EXPECT_TRUE(m.Keys().empty());

  // StrictHostKeyChecking yes refuses an unknown host outright.
  std::ofstream(dir_.Path() / "data" / "known_hosts", std::ios::trunc) << "";
  // Takes effect through the config, as "Host *" also covers the plain address 127.0.0.1. The
  // error then starts as an ordinary handshake failure instead of a record that could be answered
  // with trust.
  WriteConfig("Host *\n  StrictHostKeyChecking yes\n");
  auto strict = OpenSSH(Context(), c);
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().Message().starts_with("SSH handshake: host key for")) << strict.error().Message();
}

TEST_F(Tunnel, ForwarderServesOnlyThisProcess) {
  store::SSHConfig c = To(*lab_->target, "key");
  c.key_path = lab_->plain.private_key;
  auto client = OpenSSH(Context(), c);
  ASSERT_TRUE(client) << client.error().Message();
  auto& pg = testing::PostgresServer::Shared();
  auto end = (*client)->Forward(Context(), pg.Host(), pg.Port());
  ASSERT_TRUE(end) << end.error().Message();
  // Another process connecting to the forwarder is cut off at once; a connection of ours
  // would reach PostgreSQL, which waits for the client to speak first.
  auto start = std::chrono::steady_clock::now();
  // Bash opens the port and cat reads until the connection ends. If the forwarder let it through,
  // PostgreSQL would wait for a first message and cat would hang until timeout stops it after 60
  // seconds. The 30 second bound below tells the two outcomes apart, and the 90 second limit lets
  // timeout act first.
  auto other = testing::RunProgram(
      {"/usr/bin/timeout", "60", "/bin/bash", "-c", fmt::format("exec 3<>/dev/tcp/127.0.0.1/{}; cat <&3", end->port)},
      false, std::chrono::seconds(90), dir_.Path().string());
  EXPECT_TRUE(other) << other.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // not held until the timeout
  // A target the server cannot reach fails at dial time.
  int closed_port = Lab::Must(testing::FreePort());
  auto refused = (*client)->Forward(Context(), "localhost", closed_port);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("SSH connect: ")) << refused.error().Message();
  // A caller that gave up gets its context's error, not a connection.
  auto [ctx, cancel] = WithCancel(Context());
  // Cancelled before Forward is called, so the outcome does not depend on timing.
  cancel();
  auto gave_up = (*client)->Forward(ctx, pg.Host(), pg.Port());
  ASSERT_FALSE(gave_up);
  EXPECT_TRUE(gave_up.error().Is(kCancelled)) << gave_up.error().Message();
  (*client)->Close();
  auto closed = (*client)->Forward(Context(), pg.Host(), pg.Port());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Message(), "SSH tunnel is closed");
}

// Works on its own copy of cfg, so the caller's config stays without SSH and can be used again for
// a direct connection.
Target Through(const std::string& key, Config cfg, const store::SSHConfig& ssh) {
  cfg.ssh = ssh;
  return Target{.key = key, .name = key, .env = "local", .config = cfg};
}

TEST_F(Tunnel, SessionsOfEachEngineRunThroughTheTunnel) {
  store::SSHConfig ssh = To(*lab_->target, "password");
  ssh.password = lab_->target->Password();
  struct Case {
    std::string kind;
    Config cfg;
  } cases[] = {
      {"postgres", ServerConfig(testing::PostgresServer::Shared(), "postgres", "postgres")},
      {"mariadb", ServerConfig(testing::MariaDBServer::Shared(), "mariadb", "mysql")},
  };
  Manager m;
  for (auto& c : cases) {
    // Changes the table entry itself, because the db::Test calls after the loop use cases[0].cfg
    // again.
    c.cfg.ssl_mode = "disable";
    auto session = m.Open(Context(), Through("conn:" + c.kind, c.cfg, ssh));
    ASSERT_TRUE(session) << c.kind << ": " << session.error().Message();
    auto client = m.Client(Context(), "conn:" + c.kind, "");
    ASSERT_TRUE(client) << client.error().Message();
    // Failure shows at two levels: the call as a whole, or the error field of one statement's
    // result. Both are reported with the SQL. A failed call returns an empty list, so the size
    // check on the read stops the test before it indexes a row.
    auto run = [&](const std::string& sql) {
      auto r = client->conn->Execute(Context(), sql, 1000);
      EXPECT_TRUE(r) << c.kind << ": " << sql;
      if (r) {
        for (const auto& q : *r) EXPECT_EQ(q.error, "") << c.kind << ": " << sql;
      }
      return r ? *r : std::vector<QueryResult>{};
    };
    // The database server is shared, and a run that stopped halfway may have left the table
    // behind.
    run("DROP TABLE IF EXISTS tunnel_probe");
    run("CREATE TABLE tunnel_probe (id INT PRIMARY KEY, note VARCHAR(20))");
    run("INSERT INTO tunnel_probe VALUES (1, 'through ssh')");
    auto read = run("SELECT note FROM tunnel_probe WHERE id = 1");
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].rows.size(), 1u);
    EXPECT_EQ(read[0].rows[0][0], "through ssh");
    run("DROP TABLE tunnel_probe");
  }
  // The namespace is needed: inside a fixture, plain Test names the gtest base class and not this
  // function.
  EXPECT_TRUE(db::Test(Context(), Through("test", cases[0].cfg, ssh).config));
  // A refusal names the server as the user knows it, not the tunnel's loopback end.
  Config wrong = cases[0].cfg;
  // The login fails in PostgreSQL, behind a working tunnel. The message has to carry the host and
  // port from the config, although the client really connected to the forwarder, and also keep the
  // server's own reason.
  wrong.password = "wrong";
  auto refused = db::Test(Context(), Through("test", wrong, ssh).config);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find(
                fmt::format("\"{}\", port {} (through the SSH tunnel) failed", wrong.host, wrong.port)),
            std::string::npos)
      << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("password authentication failed"), std::string::npos);
}

TEST_F(Tunnel, MongoDBSessionRunsThroughTheTunnel) {
  store::SSHConfig ssh = To(*lab_->target, "password");
  ssh.password = lab_->target->Password();
  auto& mongo = testing::MongoServer::Shared();
  ASSERT_TRUE(mongo.Command("tunnelled", R"({"insert": "notes", "documents": [{"_id": 1, "note": "through ssh"}]})"));
  Config cfg;
  cfg.kind = "mongodb";
  cfg.host = mongo.Host();
  cfg.port = mongo.Port();
  cfg.database = "tunnelled";
  Manager m;
  auto session = m.Open(Context(), Through("conn:mongo", cfg, ssh));
  ASSERT_TRUE(session) << session.error().Message();
  auto client = m.Mongo(Context(), "conn:mongo", "");
  ASSERT_TRUE(client) << client.error().Message();
  auto page = client->conn->Find(Context(), FindRequest{.collection = "notes"});
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->rows.size(), 1u);
  // Column 0 is _id, so the note is in column 1.
  EXPECT_EQ(page->rows[0][1], "through ssh");
  m.CloseAll();
}

TEST_F(Tunnel, KilledTunnelReportsAndReconnects) {
  // Stopping the shared target would cut off other tests, so this one has its own server.
  auto server = Lab::Must(SSHServer::Start({.authorized_keys = {lab_->plain.public_line}}));
  // Appends, to keep the lab's lines. Without this line the first Open would fail with a trust
  // prompt.
  std::ofstream(dir_.Path() / "data" / "known_hosts", std::ios::app) << KnownLine(*server);
  store::SSHConfig ssh = To(*server, "key");
  ssh.key_path = lab_->plain.private_key;
  Config cfg = ServerConfig(testing::PostgresServer::Shared(), "postgres", "postgres");
  cfg.ssl_mode = "disable";
  Manager m;
  ASSERT_TRUE(m.Open(Context(), Through("conn:kill", cfg, ssh)));
  // The return type is spelled out because BRUME_TRY returns the lookup's error from the lambda,
  // while the last line returns the query's result. Each call asks the manager again, which gives
  // it the chance to reconnect.
  auto query = [&]() -> Result<std::vector<QueryResult>> {
    auto client = BRUME_TRY(m.Client(Context(), "conn:kill", ""));
    return client.conn->Execute(Context(), "SELECT 42", 10);
  };
  ASSERT_TRUE(query());

  server->Stop();
  std::string error;
  // The first failures may only describe a broken database connection, so the query is repeated
  // until the text names the tunnel. The pauses add up to at most 30 seconds (600 times 50 ms).
  for (int i = 0; i < 600 && error.find("SSH tunnel to") == std::string::npos; i++) {
    auto r = query();
    error = r ? (r->empty() ? "" : r->front().error) : r.error().Message();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(error.find(fmt::format("SSH tunnel to 127.0.0.1:{} was lost", server->Port())), std::string::npos) << error;
  // Nothing listens on the stopped server's port, so the new attempt fails at the connect step.
  EXPECT_NE(error.find("reconnecting failed: SSH connect: "), std::string::npos) << error;

  // The known_hosts line is tied to the port and the host key, so the same line has to fit the
  // restarted server.
  ASSERT_TRUE(server->Restart());
  // There is no second Open: the lookup by key has to rebuild the tunnel and the database session
  // by itself.
  auto back = query();
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front().error, "");
  EXPECT_EQ(back->front().rows.at(0).at(0), "42");
}

// An SSH server that goes away while a query runs through it: the query's failure says that
// the tunnel closed, not only what the database client saw.
TEST_F(Tunnel, QueryCutByALostTunnelSaysSo) {
  auto server = Lab::Must(SSHServer::Start({.authorized_keys = {lab_->plain.public_line}}));
  std::ofstream(dir_.Path() / "data" / "known_hosts", std::ios::app) << KnownLine(*server);
  store::SSHConfig ssh = To(*server, "key");
  ssh.key_path = lab_->plain.private_key;
  auto& pg = testing::PostgresServer::Shared();
  Config cfg = ServerConfig(pg, "postgres", "postgres");
  cfg.ssl_mode = "disable";
  Manager m;
  ASSERT_TRUE(m.Open(Context(), Through("conn:cut", cfg, ssh)));
  auto found = m.Client(Context(), "conn:cut", "");
  ASSERT_TRUE(found) << found.error().Message();
  // The trailing SQL comment travels with the statement, so the probe below can find this query
  // among all others on the shared server.
  const std::string marker = "SELECT pg_sleep(120) -- cut by the tunnel";
  // Runs on a thread of its own, as Execute blocks until the query ends. The lambda refers to
  // found and marker, which outlive it: the future is declared after them, and its destructor
  // waits for the thread.
  auto running = std::async(std::launch::async, [&] { return found->conn->Execute(Context(), marker, 10); });
  auto sleeping = [&] {
    // Connects to PostgreSQL directly, so the probe doesn't depend on the tunnel under test. If
    // the connection fails, libpq reports an error status for the query, the probe answers false
    // and the wait goes on.
    PGconn* admin = PQconnectdb(pg.ConnInfo().c_str());
    PGresult* r = PQexec(admin,
                         "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%cut by the tunnel' AND "
                         "pid <> pg_backend_pid()");
    bool yes = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "1";
    PQclear(r);
    PQfinish(admin);
    return yes;
  };
  // The server may stop only once PostgreSQL is running the query; any earlier, and the cut could
  // hit the sending of it instead.
  ASSERT_TRUE(testing::WaitUntil(sleeping));
  server->Stop();
  auto r = running.get();
  std::string error = r ? (r->empty() ? "" : r->back().error) : r.error().Message();
  ASSERT_FALSE(error.empty());
  // The original error must stay in front, with the loss of the tunnel added behind it.
  std::string said = found->session->WithTunnelLoss(error);
  EXPECT_TRUE(said.starts_with(error)) << said;
  EXPECT_NE(said.find(fmt::format("(the SSH tunnel to 127.0.0.1:{} closed", server->Port())), std::string::npos)
      << said;
  // A failure with the tunnel up is left as it is.
  Manager direct_manager;
  // cfg was never given an SSH part, since Through edits a copy, so this session has no tunnel
  // whose loss could be added.
  ASSERT_TRUE(direct_manager.Open(Context(), Target{.key = "conn:direct", .name = "direct", .config = cfg}));
  auto direct = direct_manager.Client(Context(), "conn:direct", "");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->session->WithTunnelLoss("syntax error"), "syntax error");
  m.CloseAll();
}

// Connections the server at port still holds open (its side established, or waiting for
// its own close after ours).
int ServerSideConnections(int port) {
  int count = 0;
  for (const auto& s : testing::TcpSockets()) {
    // Matching the local port picks the server's ends; on the client's ends of the same
    // connections it is the remote port. The state test leaves out the listening socket.
    count += s.local_port == port && (s.state == testing::kTcpEstablished || s.state == testing::kTcpCloseWait);
  }
  return count;
}

TEST_F(Tunnel, ATestClosesTheSessionItOpened) {
  // A fresh server starts with no connections, so whatever is counted later was opened by this
  // test.
  auto server = Lab::Must(SSHServer::Start({.authorized_keys = {lab_->plain.public_line}}));
  std::ofstream(dir_.Path() / "data" / "known_hosts", std::ios::app) << KnownLine(*server);
  Config cfg = ServerConfig(testing::PostgresServer::Shared(), "postgres", "postgres");
  cfg.ssl_mode = "disable";
  store::SSHConfig password = To(*server, "password");
  password.password = server->Password();
  store::SSHConfig key = To(*server, "key");
  key.key_path = lab_->plain.private_key;
  Config wrong = cfg;
  wrong.password = "wrong";
  // The third pair logs in to SSH but is refused by the database, so closing is checked on the
  // failure path as well.
  const std::pair<Config, store::SSHConfig> cases[] = {{cfg, password}, {cfg, key}, {wrong, key}};
  for (const auto& [db_cfg, ssh] : cases) {
    auto tested = db::Test(Context(), Through("test", db_cfg, ssh).config);
    EXPECT_EQ(static_cast<bool>(tested), db_cfg.password != "wrong") << (tested ? "" : tested.error().Message());
    // The server notices a close a little later, so the count is polled for up to about 60
    // seconds. Waiting within each case keeps a leftover session from being blamed on the next
    // one.
    for (int i = 0; i < 600 && ServerSideConnections(server->Port()) > 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ServerSideConnections(server->Port()), 0) << ssh.auth << ": the SSH session stayed open";
  }
}

// A link whose server side has ended while its local side stays open reads nothing more from
// the session; what arrives after it (here the server's end) is still read, so the client
// learns of it at once rather than at its next keepalive.
TEST_F(Tunnel, AServerThatGoesAwayEndsTheClient) {
  auto server = Lab::Must(SSHServer::Start({.authorized_keys = {lab_->plain.public_line}}));
  std::ofstream(dir_.Path() / "data" / "known_hosts", std::ios::app) << KnownLine(*server);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // The port was left at 0 in bind, so the kernel chose one; this writes it back into addr for the
  // Forward call below.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // The target says hello and ends its side, then waits for the other side to end.
  std::thread target([listener] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would end the
    // whole test program.
    ssize_t sent = send(fd, "hello", 5, MSG_NOSIGNAL);
    (void)sent;
    // Ends only the sending half: the other side reads "hello" and then the end of the stream,
    // while this side can still receive.
    shutdown(fd, SHUT_WR);
    char buf[256];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
  });

  store::SSHConfig c = To(*server, "key");
  c.key_path = lab_->plain.private_key;
  auto client = OpenSSH(Context(), c);
  ASSERT_TRUE(client) << client.error().Message();
  auto end = (*client)->Forward(Context(), "127.0.0.1", ntohs(addr.sin_port));
  ASSERT_TRUE(end) << end.error().Message();
  int local = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(end->port));
  // Keeps the read loop from hanging for good if the end of the stream is never passed on.
  timeval limit{.tv_sec = 60, .tv_usec = 0};
  setsockopt(local, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ASSERT_EQ(connect(local, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::string got;
  char buf[64];
  // Stops at the end of the stream, with local left open on purpose: that is the half-ended link
  // this test needs while the server stops.
  for (ssize_t n; (n = recv(local, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, "hello");

  server->Stop();
  for (int i = 0; i < 600 && (*client)->Alive(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE((*client)->Alive()) << "the server's end was never read";
  // A keepalive would also find the dead server in time, so Alive() turning false is not enough;
  // the reason has to show that the end was read.
  EXPECT_FALSE((*client)->DeathReason().starts_with("keepalive failed")) << (*client)->DeathReason();
  (*client)->Close();
  close(local);
  // Wakes the thread if it is still waiting in accept. The listener is closed only after the join,
  // so the thread cannot use a descriptor number that has been given to something else.
  shutdown(listener, SHUT_RDWR);
  target.join();
  close(listener);
}

}  // namespace
}  // namespace brume::db
