/*
 * Checks the throwaway servers end to end by starting real ones and talking to them as a client
 * would, through libpq, the MariaDB client, raw RESP over a socket and OpenSSL. The query helpers
 * turn both values and failures into text, so one string comparison covers either outcome. Plain
 * server tests for PostgreSQL, MariaDB and Redis reuse the Shared() instance, while those needing
 * TLS, a password or a shutdown start their own. The last two tests work as a pair: one
 * re-executes this program to run the other, which aborts so that cleanup is left to the watchdog.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/servers.h"

namespace brume::testing {
namespace {

namespace fs = std::filesystem;

// The first value of the first row, or the error text prefixed with "ERROR: ".
std::string PgValue(const std::string& conninfo, const char* sql) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  std::string out;
  if (PQstatus(conn) != CONNECTION_OK) {
    out = std::string("ERROR: ") + PQerrorMessage(conn);
  } else {
    PGresult* res = PQexec(conn, sql);
    out =
        PQresultStatus(res) == PGRES_TUPLES_OK ? PQgetvalue(res, 0, 0) : std::string("ERROR: ") + PQerrorMessage(conn);
    // PQgetvalue points into the result's memory, so the result is cleared only after the value
    // has been copied into out.
    PQclear(res);
  }
  PQfinish(conn);
  return out;
}

// TLS settings for MyValue: ca is the path of a CA file, and verify turns on checking of the
// server's certificate.
struct MyTls {
  std::string ca;
  bool verify = false;
};

// Returns the first column of the first row as text, or "ERROR: " and the client's message. A SQL
// NULL, an empty result and a statement without a result set all come back as "NULL".
std::string MyValue(const std::string& host, int port, const std::string& user, const std::string& password,
                    const char* sql, const std::optional<MyTls>& tls = std::nullopt) {
  MYSQL* conn = mysql_init(nullptr);
  if (tls) {
    // These options only take effect when set between mysql_init and mysql_real_connect. Enforcing
    // TLS makes the connection fail instead of falling back to plain text.
    my_bool on = 1;
    my_bool verify = tls->verify ? 1 : 0;
    mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(conn, MYSQL_OPT_SSL_CA, tls->ca.c_str());
    mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  std::string out;
  if (!mysql_real_connect(conn, host.c_str(), user.c_str(), password.c_str(), nullptr, port, nullptr, 0) ||
      mysql_query(conn, sql) != 0) {
    out = std::string("ERROR: ") + mysql_error(conn);
  } else {
    MYSQL_RES* res = mysql_store_result(conn);
    MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
    // The row belongs to the result, so its text is copied before the result is freed.
    out = row && row[0] ? row[0] : "NULL";
    if (res) mysql_free_result(res);
  }
  mysql_close(conn);
  return out;
}

// Returns a connected blocking socket that the caller must close, or -1 when nothing accepts on
// the loopback port.
int Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends RESP commands on a plain socket and returns everything read until the number of
// reply lines arrived.
std::string Resp(int fd, const std::string& request, int lines) {
  // MSG_NOSIGNAL turns a write to a closed connection into a failed expectation; SIGPIPE would
  // otherwise end the whole test program.
  EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply;
  char buf[512];
  // One recv may hold part of a reply or several replies, so newlines are counted over the whole
  // text. A bulk string takes two lines, its length and its data. Asking for more lines than the
  // server sends blocks until the connection closes.
  while (std::count(reply.begin(), reply.end(), '\n') < lines) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

// Dials every 50 ms until a connection fails, which counts as closed. A limit of 100 ms therefore
// allows about two attempts.
bool PortClosedWithin(int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = Dial(port);
    if (fd < 0) return true;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(TempDirTest, RemovedWithItsContents) {
  // Declared outside the inner scope so that the path can still be checked after the TempDir is
  // gone.
  fs::path path;
  {
    TempDir dir("brume-support");
    path = dir.Path();
    ASSERT_TRUE(fs::is_directory(path));
    std::ofstream(dir.File("a.txt")) << "x";
    fs::create_directories(path / "sub" / "deeper");
    ASSERT_TRUE(dir.GiveToServerUser()) << "server user";
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(PostgresServerTest, SharedServerAnswersWithRealPasswordChecks) {
  auto& pg = PostgresServer::Shared();
  EXPECT_EQ(pg.Host(), "127.0.0.1");
  // Integer division keeps the major version: 150004 / 10000 gives 15.
  EXPECT_EQ(PgValue(pg.ConnInfo(), "SELECT current_setting('server_version_num')::int / 10000"), "15");
  EXPECT_EQ(PgValue(pg.ConnInfo(), "SELECT current_user"), pg.User());
  EXPECT_EQ(PgValue(pg.ConnInfo(), "SELECT rolsuper::text FROM pg_roles WHERE rolname = current_user"), "true");

  // Only the password differs from a working login, so a server that trusted TCP connections
  // without checking would fail this test.
  std::string wrong =
      fmt::format("host=127.0.0.1 port={} user={} password=wrong dbname=postgres", pg.Port(), pg.User());
  EXPECT_NE(PgValue(wrong, "SELECT 1").find("password authentication failed"), std::string::npos);
  EXPECT_EQ(&PostgresServer::Shared(), &pg);
}

TEST(PostgresServerTest, TlsWithTestCertificatesAndStop) {
  TempDir certs_dir;
  auto certs = MakeTestCertificates(certs_dir.Path());
  ASSERT_TRUE(certs) << certs.error().Message();
  auto pg = PostgresServer::Start(
      {.tls = ServerTls{certs->server_cert, certs->server_key, {}}, .settings = {{"max_connections", "7"}}});
  ASSERT_TRUE(pg) << pg.error().Message();
  // verify-full checks the host as well as the signature, which works because the default
  // certificate options include 127.0.0.1.
  std::string verified = (*pg)->ConnInfo() + " sslmode=verify-full sslrootcert=" + certs->ca_cert.string();
  EXPECT_EQ(PgValue(verified, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "true");
  EXPECT_EQ(PgValue(verified, "SHOW max_connections"), "7");

  // A CA that did not sign the server's certificate is refused.
  TempDir other_dir;
  auto other = MakeTestCertificates(other_dir.Path());
  ASSERT_TRUE(other) << other.error().Message();
  std::string wrong_ca = (*pg)->ConnInfo() + " sslmode=verify-full sslrootcert=" + other->ca_cert.string();
  EXPECT_NE(PgValue(wrong_ca, "SELECT 1").find("certificate verify failed"), std::string::npos);

  // Copied now because the server object that holds them is destroyed below.
  int port = (*pg)->Port();
  fs::path data = (*pg)->DataDir();
  (*pg)->Stop();
  EXPECT_TRUE(PortClosedWithin(port, std::chrono::milliseconds(100)));
  // Destroys an already stopped server, so this also covers the destructor running after an
  // explicit Stop().
  pg->reset();
  EXPECT_FALSE(fs::exists(data));
}

TEST(MariaDBServerTest, SharedServerAnswersOverTcp) {
  auto& db = MariaDBServer::Shared();
  std::string version = MyValue(db.Host(), db.Port(), db.User(), db.Password(), "SELECT VERSION()");
  EXPECT_NE(version.find("10.11"), std::string::npos) << version;
  EXPECT_NE(version.find("MariaDB"), std::string::npos) << version;
  EXPECT_EQ(MyValue(db.Host(), db.Port(), db.User(), db.Password(), "SELECT @@character_set_server"), "utf8mb4");
  std::string wrong = MyValue(db.Host(), db.Port(), db.User(), "wrong", "SELECT 1");
  EXPECT_NE(wrong.find("Access denied"), std::string::npos) << wrong;
  EXPECT_TRUE(fs::exists(db.Socket()));
}

TEST(MariaDBServerTest, TlsRequiredAndVerified) {
  TempDir certs_dir;
  auto certs = MakeTestCertificates(certs_dir.Path());
  ASSERT_TRUE(certs) << certs.error().Message();
  auto db = MariaDBServer::Start(
      {.tls = ServerTls{certs->server_cert, certs->server_key, certs->ca_cert}, .require_secure_transport = true});
  ASSERT_TRUE(db) << db.error().Message();
  auto& s = **db;
  std::string cipher = MyValue(s.Host(), s.Port(), s.User(), s.Password(),
                               "SELECT VARIABLE_VALUE FROM "
                               "information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'",
                               MyTls{certs->ca_cert.string(), true});
  // Ssl_cipher is empty on an unencrypted session. Error text would also be non-empty, hence the
  // second check.
  EXPECT_FALSE(cipher.empty());
  EXPECT_EQ(cipher.find("ERROR"), std::string::npos) << cipher;
  std::string plain = MyValue(s.Host(), s.Port(), s.User(), s.Password(), "SELECT 1");
  EXPECT_NE(plain.find("ERROR"), std::string::npos) << "require_secure_transport must refuse plain TCP";
}

TEST(RedisServerTest, SharedServerPongs) {
  auto& redis = RedisServer::Shared();
  int fd = Dial(redis.Port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Resp(fd, "*1\r\n$4\r\nPING\r\n", 1), "+PONG\r\n");
  // Two commands in one write: SET answers with one line and GET with two, so three lines are
  // awaited.
  EXPECT_EQ(Resp(fd, "*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$1\r\nv\r\n*2\r\n$3\r\nGET\r\n$1\r\nk\r\n", 3),
            "+OK\r\n$1\r\nv\r\n");
  close(fd);
}

TEST(RedisServerTest, PasswordIsRequired) {
  auto redis = RedisServer::Start({.password = "s3cret"});
  ASSERT_TRUE(redis) << redis.error().Message();
  int fd = Dial((*redis)->Port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Resp(fd, "*1\r\n$4\r\nPING\r\n", 1).starts_with("-NOAUTH"));
  EXPECT_TRUE(Resp(fd, "*2\r\n$4\r\nAUTH\r\n$5\r\nwrong\r\n", 1).starts_with("-WRONGPASS"));
  // Authentication lasts for the connection, so the PING that was refused above now succeeds on
  // the same socket.
  EXPECT_EQ(Resp(fd, "*2\r\n$4\r\nAUTH\r\n$6\r\ns3cret\r\n*1\r\n$4\r\nPING\r\n", 2), "+OK\r\n+PONG\r\n");
  close(fd);
}

TEST(RedisServerTest, TlsHandshakeWithTestCa) {
  TempDir certs_dir;
  // The certificate carries only redis.test and no IP address, so the outcome depends on the name
  // the client asks for.
  auto certs = MakeTestCertificates(certs_dir.Path(), {.dns_names = {"redis.test"}, .ip_addresses = {}});
  ASSERT_TRUE(certs) << certs.error().Message();
  auto redis = RedisServer::Start({.tls = ServerTls{certs->server_cert, certs->server_key, {}}});
  ASSERT_TRUE(redis) << redis.error().Message();

  auto handshake = [&](const char* name) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, certs->ca_cert.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    int fd = Dial((*redis)->Port());
    SSL_set_fd(ssl, fd);
    // This sends the name to the server (SNI); the next call is the one that makes verification
    // compare it with the certificate.
    SSL_set_tlsext_host_name(ssl, name);
    SSL_set1_host(ssl, name);
    std::string reply;
    if (SSL_connect(ssl) == 1) {
      // 14 is the request's length in bytes: 4 + 4 + 6, counting each CRLF as two.
      SSL_write(ssl, "*1\r\n$4\r\nPING\r\n", 14);
      char buf[64];
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) reply.assign(buf, static_cast<size_t>(n));
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // SSL_set_fd leaves ownership of the socket with the caller, so SSL_free does not close it.
    close(fd);
    return reply;
  };
  EXPECT_EQ(handshake("redis.test"), "+PONG\r\n");
  // Same server and CA as above, so only the name mismatch can stop the handshake and leave the
  // reply empty.
  EXPECT_EQ(handshake("other.test"), "");
}

// Run in a child copy of this program by the test below: starts a server, reports its
// port, then dies without any cleanup.
TEST(WatchdogTest, DISABLED_CrashingChild) {
  const char* report = getenv("BRUME_SUPPORT_CRASH_REPORT");
  ASSERT_NE(report, nullptr);
  auto redis = RedisServer::Start();
  ASSERT_TRUE(redis) << redis.error().Message();
  // The temporary stream is flushed and closed at the end of this statement, so the report is on
  // disk before the abort.
  std::ofstream(report) << (*redis)->Port() << " " << (*redis)->Dir().string();
  // abort() skips destructors, so the server is still running when this process dies.
  std::abort();
}

TEST(WatchdogTest, ServersDieWithTheirTestProgram) {
  TempDir dir;
  std::string report = dir.File("port");
  pid_t pid = fork();
  if (pid == 0) {
    setenv("BRUME_SUPPORT_CRASH_REPORT", report.c_str(), 1);
    // The filter must match the name of the test above, and the extra flag is needed because
    // GoogleTest skips DISABLED_ tests by default.
    execl("/proc/self/exe", "test_support", "--gtest_filter=WatchdogTest.DISABLED_CrashingChild",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers inherited from the parent, and
    // the normal exit status then fails the WIFSIGNALED check.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child should have aborted";
  int port = 0;
  std::string server_dir;
  // A missing or empty report leaves port at 0, which the next assertion catches.
  std::ifstream(report) >> port >> server_dir;
  ASSERT_GT(port, 0) << "the child did not start its server";
  // The watchdog acts on its own after the child's death, so the port gets up to five seconds to
  // close.
  EXPECT_TRUE(PortClosedWithin(port, std::chrono::seconds(5)));
  // The child had no chance to remove its folder.
  if (server_dir.starts_with(fs::temp_directory_path().string())) fs::remove_all(server_dir);
}

}  // namespace
}  // namespace brume::testing
