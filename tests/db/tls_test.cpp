// TLS settings from SSL modes and certificate paths, and PostgreSQL connections over TLS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/tls.h"
#include "server_config.h"
#include "support/servers.h"

namespace brume::db {
namespace {

using testing::TempDir;

// Checks TLS at three levels: the settings BuildTLSConfig makes from a mode and paths, sessions
// opened by OpenPostgres, and a handshake driven directly through OpenSSL. The first fixture makes
// new certificates for each test and needs no server. The second starts one PostgreSQL server for
// its whole suite, and its tests vary only the client's settings. A second, unrelated authority
// supplies the CA file that has to fail the chain check. For opened sessions, the server's own
// view of the connection decides whether TLS was used.
class TLSBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("brume-tls");
    auto certs = testing::MakeTestCertificates(dir_->Path());
    // A failed ASSERT in SetUp keeps the test body from running, so the tests read certs_ without
    // checking it first.
    ASSERT_TRUE(certs) << certs.error().Message();
    certs_ = *certs;
  }
  std::unique_ptr<TempDir> dir_;
  testing::TestCertificates certs_;
};

TEST_F(TLSBuildTest, ModesAndVerification) {
  std::string ca = certs_.ca_cert.string();
  // The CA path decides the outcome for "require": with the file it gives kChain, with an empty
  // path kNone. "verify-ca" and "verify-full" keep their level either way. The row "  Verify-Full
  // " needs the mode to be trimmed and compared without case.
  struct Case {
    std::string mode, ca;
    // True when the mode yields no TLS settings: the call succeeds, but the optional inside the
    // result is empty.
    bool none;
    TLSVerify verify;
  } cases[] = {
      {"disable", ca, true, TLSVerify::kNone},      {"  Verify-Full ", ca, false, TLSVerify::kFull},
      {"verify-full", "", false, TLSVerify::kFull}, {"verify-ca", ca, false, TLSVerify::kChain},
      {"verify-ca", "", false, TLSVerify::kChain},  // against the system's roots
      {"require", ca, false, TLSVerify::kChain},    {"require", "", false, TLSVerify::kNone},
      {"", ca, false, TLSVerify::kChain},           {"prefer", "", false, TLSVerify::kNone},
      {"allow", ca, false, TLSVerify::kChain},
  };
  for (const auto& c : cases) {
    auto s = BuildTLSConfig("db.example", c.mode, c.ca, "", "");
    ASSERT_TRUE(s) << c.mode << ": " << s.error().Message();
    EXPECT_EQ(!s->has_value(), c.none) << c.mode;
    // A "disable" row stops here, as there is no config to look into, so its verify value is never
    // compared.
    if (!*s) continue;
    EXPECT_EQ((*s)->verify, c.verify) << c.mode;
    EXPECT_EQ((*s)->server_name, "db.example");
    EXPECT_EQ((*s)->ca_file, c.ca) << c.mode;
  }
}

TEST_F(TLSBuildTest, Errors) {
  // A readable PEM file with a private key and no certificate, so the failure concerns the content
  // and not the opening of the file.
  std::string key_only = (dir_->Path() / "key-only.pem").string();
  std::filesystem::copy_file(certs_.ca_key, key_only);
  auto no_pem = BuildTLSConfig("h", "verify-ca", key_only, "", "");
  ASSERT_FALSE(no_pem);
  EXPECT_EQ(no_pem.error().Message(), "CA certificate \"" + key_only + "\" contains no valid PEM certificates");

  std::string missing = (dir_->Path() / "missing.pem").string();
  auto unreadable = BuildTLSConfig("h", "require", missing, "", "");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().Message(), "read CA certificate: open " + missing + ": no such file or directory");

  // Checked before either file is read.
  for (auto [cert, key] : {std::pair{missing, std::string()}, std::pair{std::string(), missing}}) {
    // The first pass has a certificate without a key, the second a key without a certificate. The
    // file that is named does not exist, so an open error here would mean the order of the checks
    // had changed.
    auto half = BuildTLSConfig("h", "require", "", cert, key);
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().Message(), "client TLS authentication requires both a client certificate and private key");
  }

  // Both files exist and hold PEM, but each has the wrong kind of object for its role. Only the
  // prefix is compared, which leaves the detail after it free to vary.
  auto swapped = BuildTLSConfig("h", "require", "", certs_.client_key.string(), certs_.client_cert.string());
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(swapped.error().Message().starts_with("load client certificate/key: ")) << swapped.error().Message();
  // Now each file is of the right kind, but the server's key does not belong to the client's
  // certificate. Loading has to compare the two to notice.
  auto mismatched = BuildTLSConfig("h", "require", "", certs_.client_cert.string(), certs_.server_key.string());
  ASSERT_FALSE(mismatched);
  EXPECT_TRUE(mismatched.error().Message().starts_with("load client certificate/key: "));

  auto pair = BuildTLSConfig("h", "require", "", certs_.client_cert.string(), certs_.client_key.string());
  ASSERT_TRUE(pair) << pair.error().Message();
  EXPECT_EQ((*pair)->cert_file, certs_.client_cert.string());

  // "disable" reads nothing at all.
  auto off = BuildTLSConfig("h", "DISABLE", missing, missing, "");
  // The key is empty while the certificate is set, which is an error under "require". Success here
  // shows that the mode is decided before the pair is checked.
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());
}

TEST_F(TLSBuildTest, HomeRelativePaths) {
  std::filesystem::create_directories(dir_->Path() / "certs");
  std::filesystem::copy_file(certs_.ca_cert, dir_->Path() / "certs" / "ca.pem");
  const char* old_home = std::getenv("HOME");
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  std::string saved = old_home ? old_home : "";
  setenv("HOME", dir_->Path().c_str(), 1);
  // The spaces around the path have to go before the tilde is expanded, or the leading space would
  // hide it.
  auto s = BuildTLSConfig("h", "verify-ca", " ~/certs/ca.pem ", "", "");
  std::string expanded = ExpandCertPath("~/x");
  // HOME belongs to the whole process, so it is put back before the first ASSERT, which would
  // return from the test on failure. A variable that was unset is removed again, since an empty
  // HOME is not the same as none.
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ((*s)->ca_file, (dir_->Path() / "certs" / "ca.pem").string());
  EXPECT_EQ(expanded, (dir_->Path() / "x").string());
}

// A PostgreSQL server with ssl = on whose certificate names only "localhost".
class PostgresTLSTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. A failed ASSERT only returns from this function
  // and leaves server_ null, which is what SetUp checks for.
  static void SetUpTestSuite() {
    dir_ = new TempDir("brume-pgtls");
    testing::CertificateOptions options;
    options.dns_names = {"localhost"};
    options.ip_addresses = {};
    auto certs = testing::MakeTestCertificates(dir_->Path() / "good", options);
    ASSERT_TRUE(certs) << certs.error().Message();
    certs_ = *certs;
    // The names are the same but the authority is another one, so trusting its CA makes the
    // server's chain fail for that reason alone.
    auto other = testing::MakeTestCertificates(dir_->Path() / "other", options);
    ASSERT_TRUE(other) << other.error().Message();
    other_ca_ = other->ca_cert.string();
    // The CA goes to the server as well: PostgreSQL asks for a client certificate only when it has
    // a CA to check it with, and RequireWithoutCA reads the presented name back.
    auto server = testing::PostgresServer::Start(
        {.tls = testing::ServerTls{certs_.server_cert, certs_.server_key, certs_.ca_cert}});
    ASSERT_TRUE(server) << server.error().Message();
    // The raw static pointer takes over ownership, and TearDownTestSuite deletes it.
    server_ = server->release();
  }
  static void TearDownTestSuite() {
    // The server goes before the directory that holds its certificate files. After a failed setup
    // either pointer may be null, which delete accepts.
    delete server_;
    delete dir_;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // Takes the running server's settings and replaces the host and the TLS part. The host is both
  // the address to dial and the name that "verify-full" compares with the certificate.
  Config Cfg(const std::string& host, const std::string& mode, const std::string& ca = "", const std::string& cert = "",
             const std::string& key = "") {
    Config cfg = ServerConfig(*server_, "postgres");
    cfg.host = host;
    cfg.ssl_mode = mode;
    cfg.tls.ca_cert_path = ca;
    cfg.tls.client_cert_path = cert;
    cfg.tls.client_key_path = key;
    return cfg;
  }

  // Whether the session runs over TLS, and the client certificate's name.
  static std::pair<std::string, std::string> SSLState(PgClient& c) {
    // The pid filter limits the view to the backend that runs the query, so the answer is about
    // this very connection. client_dn is NULL without a client certificate, and COALESCE makes
    // that an empty string.
    auto row = c.QueryRow(Context::Background(),
                          "SELECT ssl, COALESCE(client_dn, '') FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    // ASSERT cannot be used in a function that returns a value. EXPECT records the failure, and
    // the check after it keeps an absent row from being dereferenced.
    EXPECT_TRUE(row && *row);
    if (!row || !*row) return {};
    return {(**row)[0].value_or(""), (**row)[1].value_or("")};
  }

  static TempDir* dir_;
  static testing::TestCertificates certs_;
  static std::string other_ca_;
  static testing::PostgresServer* server_;
};
TempDir* PostgresTLSTest::dir_ = nullptr;
testing::TestCertificates PostgresTLSTest::certs_;
std::string PostgresTLSTest::other_ca_;
testing::PostgresServer* PostgresTLSTest::server_ = nullptr;

TEST_F(PostgresTLSTest, VerifyFullChecksTheHostName) {
  std::string ca = certs_.ca_cert.string();
  auto good = OpenPostgres(Context::Background(), nullptr, Cfg("localhost", "verify-full", ca));
  ASSERT_TRUE(good) << good.error().Message();
  EXPECT_EQ(SSLState(**good).first, "true");

  // Only the host differs from the call above, so the certificate's name is what makes this one
  // fail.
  auto wrong = OpenPostgres(Context::Background(), nullptr, Cfg("127.0.0.1", "verify-full", ca));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Message().find("does not match host name \"127.0.0.1\""), std::string::npos)
      << wrong.error().Message();

  // verify-ca checks the chain only.
  auto chain = OpenPostgres(Context::Background(), nullptr, Cfg("127.0.0.1", "verify-ca", ca));
  ASSERT_TRUE(chain) << chain.error().Message();
  EXPECT_EQ(SSLState(**chain).first, "true");
  // This mode ignores the host name, as the call before showed, so the foreign CA is the only
  // thing left to fail on.
  auto stranger = OpenPostgres(Context::Background(), nullptr, Cfg("127.0.0.1", "verify-ca", other_ca_));
  ASSERT_FALSE(stranger);
  EXPECT_NE(stranger.error().Message().find("certificate verify failed"), std::string::npos)
      << stranger.error().Message();
  // "require" with a CA file verifies the chain too.
  auto require_ca = OpenPostgres(Context::Background(), nullptr, Cfg("127.0.0.1", "require", other_ca_));
  // Opening has to fail here and not drop to a plain connection, as "prefer" does with the same
  // CA.
  ASSERT_FALSE(require_ca);
}

TEST_F(PostgresTLSTest, RequireWithoutCA) {
  // Without a CA there is no verification, so a host that the certificate does not name is
  // accepted while the session is still encrypted.
  auto plain_require = OpenPostgres(Context::Background(), nullptr, Cfg("127.0.0.1", "require"));
  ASSERT_TRUE(plain_require) << plain_require.error().Message();
  EXPECT_EQ(SSLState(**plain_require).first, "true");

  // Only a client certificate: TLS without verifying the server, the certificate presented.
  auto client_cert =
      OpenPostgres(Context::Background(), nullptr,
                   Cfg("127.0.0.1", "require", "", certs_.client_cert.string(), certs_.client_key.string()));
  ASSERT_TRUE(client_cert) << client_cert.error().Message();
  auto [ssl, dn] = SSLState(**client_cert);
  EXPECT_EQ(ssl, "true");
  // The name is reported by the server, so the certificate did arrive there and was not just
  // loaded by the client.
  EXPECT_NE(dn.find("CN=brume"), std::string::npos) << dn;
}

TEST_F(PostgresTLSTest, FallbacksOfPreferAndDisable) {
  // prefer: TLS with the built settings first, then plain.
  auto prefer = OpenPostgres(Context::Background(), nullptr, Cfg("127.0.0.1", "prefer", other_ca_));
  ASSERT_TRUE(prefer) << prefer.error().Message();
  // The foreign CA fails the chain check of the TLS attempt. The session then comes up
  // unencrypted, and the caller gets no error.
  EXPECT_EQ(SSLState(**prefer).first, "false");
  auto empty = OpenPostgres(Context::Background(), nullptr, Cfg("127.0.0.1", "", certs_.ca_cert.string()));
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(SSLState(**empty).first, "true");
  // disable builds no TLS settings, so even an unreadable CA path is never read.
  auto off = OpenPostgres(Context::Background(), nullptr, Cfg("127.0.0.1", "disable", "/nonexistent/ca.pem"));
  ASSERT_TRUE(off) << off.error().Message();
  EXPECT_EQ(SSLState(**off).first, "false");
  // A broken CA path fails opening with the builder's text.
  auto broken = OpenPostgres(Context::Background(), nullptr, Cfg("127.0.0.1", "require", "/nonexistent/ca.pem"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "read CA certificate: open /nonexistent/ca.pem: no such file or directory");
}

// The OpenSSL context for engines that speak TLS themselves, against the same server
// (PostgreSQL's SSLRequest, then the handshake).
TEST_F(PostgresTLSTest, OpenSSLContext) {
  auto handshake = [&](const std::string& host, const std::string& mode, const std::string& ca) -> Result<void> {
    // The mode has to be one that yields settings, as "disable" would leave the optional empty for
    // the dereferences below. Both early returns come before the socket is opened, so they leave
    // no descriptor behind.
    auto settings = BRUME_TRY(BuildTLSConfig(host, mode, ca, "", ""));
    SSL_CTX* ctx = BRUME_TRY(NewSSLContext(*settings));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server_->Port()));
    // The socket dials this address whatever host is passed in. The host goes only into the
    // settings, where it affects the name check and not the route.
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // From here on failures are stored and not returned, so that the socket and the context are
    // released on each path.
    Result<void> res;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      res = Fail("connect failed");
    } else {
      unsigned char request[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
      char answer = 0;
      // PostgreSQL answers with a single byte, 'S' if it will speak TLS. No more than that byte
      // may be read here, since what follows belongs to the handshake.
      if (write(fd, request, 8) != 8 || read(fd, &answer, 1) != 1 || answer != 'S') {
        res = Fail("server refused TLS");
      } else {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // Has to precede SSL_connect, as verification settings must be in place when the handshake
        // runs. If it fails, the connect is skipped and its own error is kept.
        res = ConfigureSSL(ssl, *settings);
        if (res && SSL_connect(ssl) != 1) res = Fail("handshake failed");
        // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open and the close
        // below is still needed.
        SSL_free(ssl);
      }
    }
    close(fd);
    SSL_CTX_free(ctx);
    return res;
  };
  std::string ca = certs_.ca_cert.string();
  // The outcomes match those of the opened sessions: a wrong name fails only under "verify-full",
  // a foreign CA fails "verify-ca", and "require" without a CA accepts the server unchecked.
  EXPECT_TRUE(handshake("localhost", "verify-full", ca));
  EXPECT_FALSE(handshake("127.0.0.1", "verify-full", ca));
  EXPECT_TRUE(handshake("127.0.0.1", "verify-ca", ca));
  EXPECT_FALSE(handshake("127.0.0.1", "verify-ca", other_ca_));
  EXPECT_TRUE(handshake("127.0.0.1", "require", ""));
}

}  // namespace
}  // namespace brume::db
