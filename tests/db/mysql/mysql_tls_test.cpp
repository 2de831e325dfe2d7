// TLS of the MySQL-family client against a MariaDB server with a certificate of a test CA.
#include <fstream>

#include "db/mysql_fixture.h"
#include "db/tls.h"

namespace brume::db::mysqltest {
namespace {

namespace fs = std::filesystem;

class MySQLTLSTest : public MySQLTest {
 protected:
  static void SetUpTestSuite() {
    MySQLTest::SetUpTestSuite();
    dir_ = new testing::TempDir("brume-mysql-tls");
    // The server's certificate names localhost and db.test but not 127.0.0.1.
    auto certs =
        testing::MakeTestCertificates(dir_->Path() / "ca", {.dns_names = {"localhost", "db.test"}, .ip_addresses = {}});
    ASSERT_TRUE(certs) << certs.error().Message();
    certs_ = *certs;
    auto other = testing::MakeTestCertificates(dir_->Path() / "other");
    ASSERT_TRUE(other) << other.error().Message();
    other_ca_ = other->ca_cert.string();
    auto server = testing::MariaDBServer::Start(
        {.tls = testing::ServerTls{certs_.server_cert, certs_.server_key, certs_.ca_cert}});
    ASSERT_TRUE(server) << server.error().Message();
    server_ = server->release();
    Admin(*server_,
          "CREATE USER 'certified'@'%' IDENTIFIED BY 'pw' REQUIRE X509; "
          "GRANT SELECT ON *.* TO 'certified'@'%'");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << "the TLS server did not start"; }

  static Config TLSCfg(const std::string& host, const std::string& mode, const std::string& ca = "") {
    Config cfg = ServerConfig(*server_, "mariadb");
    cfg.host = host;
    cfg.ssl_mode = mode;
    cfg.tls.ca_cert_path = ca;
    return cfg;
  }

  // The cipher of the session, "" for a plain connection, or "ERROR: ..." when the open
  // failed.
  static std::string Cipher(const Config& cfg, const DialFunc& dial = nullptr) {
    auto client = OpenMySQL(Context::Background(), dial, cfg);
    if (!client) return "ERROR: " + client.error().Message();
    auto r = (*client)->Execute(Context::Background(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'", 10);
    if (!r || r->empty() || !(*r)[0].error.empty() || (*r)[0].rows.empty()) return "ERROR: no status";
    return (*r)[0].rows[0].at(1).value_or("");
  }

  // Turns on the server's general log and gives the number of its login lines that match
  // a LIKE pattern. The server writes "user@host on db" once it has the user name (before
  // the password is proven, and also when it is not), and "Access denied for user ..."
  // when a wrong password was proven wrong.
  static std::string Logins(const testing::MariaDBServer& server, const std::string& like) {
    Admin(server, "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1");
    return Admin(server, "SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Connect' AND argument LIKE '" +
                             like + "'");
  }
  static void StopLog(const testing::MariaDBServer& server) {
    Admin(server, "SET GLOBAL general_log = 0; TRUNCATE TABLE mysql.general_log");
  }

  static testing::TempDir* dir_;
  static testing::TestCertificates certs_;
  static std::string other_ca_;
  static testing::MariaDBServer* server_;
};

testing::TempDir* MySQLTLSTest::dir_ = nullptr;
testing::TestCertificates MySQLTLSTest::certs_;
std::string MySQLTLSTest::other_ca_;
testing::MariaDBServer* MySQLTLSTest::server_ = nullptr;

bool IsError(const std::string& s) { return s.starts_with("ERROR: "); }

TEST_F(MySQLTLSTest, ModesWithCustomCertificates) {
  const std::string ca = certs_.ca_cert.string();
  struct Case {
    std::string host, mode, ca;
    bool ok;
    std::string error;  // part of the message when it fails
  };
  const Case cases[] = {
      // Right name passes, wrong name fails; verify-ca checks only the chain.
      {"localhost", "verify-full", ca, true, ""},
      {"127.0.0.1", "verify-full", ca, false, "certificate"},
      {"localhost", " VERIFY-FULL ", ca, true, ""},
      {"127.0.0.1", "VERIFY-FULL", ca, false, "certificate"},
      {"127.0.0.1", "verify-ca", ca, true, ""},
      {"127.0.0.1", "", ca, true, ""},  // custom certificates without a mode: verify-ca
      {"127.0.0.1", "verify-ca", other_ca_, false, "certificate"},
      {"127.0.0.1", "", other_ca_, false, "certificate"},
      // "require" with a CA checks the chain but not the name.
      {"127.0.0.1", "require", ca, true, ""},
      {"127.0.0.1", "require", other_ca_, false, "certificate"},
      {"127.0.0.1", "verify_full", ca, false, "unknown SSL mode \"verify_full\""},
      {"127.0.0.1", "verify-ca", certs_.client_key.string(), false, "contains no valid PEM certificates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " mode '" + c.mode + "' ca " + c.ca);
    std::string cipher = Cipher(TLSCfg(c.host, c.mode, c.ca));
    if (c.ok) {
      EXPECT_FALSE(IsError(cipher)) << cipher;
      EXPECT_FALSE(cipher.empty()) << "TLS must be in use";
    } else {
      EXPECT_TRUE(IsError(cipher)) << cipher;
      EXPECT_NE(cipher.find(c.error), std::string::npos) << cipher;
    }
  }
}

TEST_F(MySQLTLSTest, LargeBundleOfRoots) {
  // The system's roots with the test CA appended: the chain is found among many.
  std::ifstream system(SystemRootsFile(), std::ios::binary);
  std::ifstream test_ca(certs_.ca_cert, std::ios::binary);
  ASSERT_TRUE(system) << SystemRootsFile();
  fs::path bundle = dir_->Path() / "bundle.pem";
  std::ofstream(bundle, std::ios::binary) << system.rdbuf() << "\n" << test_ca.rdbuf();
  EXPECT_FALSE(IsError(Cipher(TLSCfg("localhost", "verify-full", bundle.string()))));
}

TEST_F(MySQLTLSTest, NamedSettingsWithoutCertificates) {
  // Empty mode: TLS when offered, unverified; "require": TLS, unverified.
  EXPECT_FALSE(Cipher(TLSCfg("127.0.0.1", "")).empty());
  EXPECT_FALSE(Cipher(TLSCfg("127.0.0.1", "prefer")).empty());
  EXPECT_FALSE(IsError(Cipher(TLSCfg("127.0.0.1", "require"))));
  EXPECT_EQ(Cipher(TLSCfg("127.0.0.1", "disable")), "");
  // verify-ca and verify-full check against the system's roots, which lack the test CA.
  for (const char* mode : {"verify-ca", "verify-full"}) {
    std::string refused = Cipher(TLSCfg("localhost", mode));
    EXPECT_TRUE(refused.starts_with("ERROR: TLS/SSL error:") && refused.find("certificate") != std::string::npos)
        << mode << ": " << refused;
  }

  // A plain server: "require" is refused rather than quietly going on without TLS.
  Config plain = Cfg();
  plain.ssl_mode = "require";
  std::string refused = Cipher(plain);
  EXPECT_NE(refused.find("TLS is required but the server does not support it"), std::string::npos) << refused;
  plain.ssl_mode = "";
  EXPECT_EQ(Cipher(plain), "");
}

TEST_F(MySQLTLSTest, RequiredTLSIsRefusedBeforeTheLogin) {
  // The shared server has no TLS. A user of its own, so that the server's general log
  // shows this test's logins only.
  Admin(Server(), "CREATE USER 'tlsprobe'@'%' IDENTIFIED BY 'probe-pw'");
  ASSERT_EQ(Logins(Server(), "%tlsprobe%"), "0");
  Config plain = Cfg("");
  plain.user = "tlsprobe";
  plain.password = "probe-pw";
  struct Case {
    std::string mode, ca;
  };
  const Case cases[] = {{"require", ""},
                        {"verify-ca", ""},
                        {"verify-full", ""},
                        {"require", certs_.ca_cert.string()},
                        {"verify-ca", certs_.ca_cert.string()},
                        {"", certs_.ca_cert.string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode '" + c.mode + "' ca " + c.ca);
    plain.ssl_mode = c.mode;
    plain.tls.ca_cert_path = c.ca;
    std::string refused = Cipher(plain);
    EXPECT_NE(refused.find("TLS is required but the server does not support it"), std::string::npos) << refused;
  }
  // The server never saw a login; a plain connection shows that the log would record one.
  EXPECT_EQ(Logins(Server(), "%tlsprobe%"), "0");
  plain.ssl_mode = "disable";
  plain.tls.ca_cert_path = "";
  EXPECT_EQ(Cipher(plain), "");
  EXPECT_EQ(Logins(Server(), "%tlsprobe%"), "1");
  StopLog(Server());
  Admin(Server(), "DROP USER 'tlsprobe'@'%'");
}

TEST_F(MySQLTLSTest, ThroughATunnelTheConfiguredHostIsChecked) {
  int port = server_->Port();
  DialFunc tunnel = [port](const Context&, const std::string& host, int) -> Result<DialEndpoint> {
    EXPECT_TRUE(host == "db.test" || host == "elsewhere.test") << host;
    return DialEndpoint{"127.0.0.1", port};
  };
  const std::string ca = certs_.ca_cert.string();
  EXPECT_FALSE(IsError(Cipher(TLSCfg("db.test", "verify-full", ca), tunnel)));
  std::string wrong = Cipher(TLSCfg("elsewhere.test", "verify-full", ca), tunnel);
  EXPECT_NE(wrong.find("TLS certificate is not valid for elsewhere.test"), std::string::npos) << wrong;
  // The name is checked before the password is proven: a wrong password sent to the
  // wrong server would be refused there; it never arrives.
  Admin(*server_, "CREATE USER 'tunnelprobe'@'%' IDENTIFIED BY 'probe-pw'");
  const std::string denied = "Access denied for user ''tunnelprobe''%";
  ASSERT_EQ(Logins(*server_, denied), "0");
  Config probe = TLSCfg("elsewhere.test", "verify-full", ca);
  probe.user = "tunnelprobe";
  probe.password = "wrong-pw";
  EXPECT_NE(Cipher(probe, tunnel).find("TLS certificate is not valid for elsewhere.test"), std::string::npos);
  EXPECT_EQ(Logins(*server_, denied), "0");
  probe.host = "db.test";
  EXPECT_NE(Cipher(probe, tunnel).find("Access denied"), std::string::npos);
  EXPECT_EQ(Logins(*server_, denied), "1");
  StopLog(*server_);
  Admin(*server_, "DROP USER 'tunnelprobe'@'%'");
  // Through a tunnel an empty mode means no TLS; "require" still asks for it.
  EXPECT_EQ(Cipher(TLSCfg("db.test", ""), tunnel), "");
  EXPECT_FALSE(Cipher(TLSCfg("db.test", "require"), tunnel).empty());
}

TEST_F(MySQLTLSTest, ClientCertificate) {
  Config cfg = TLSCfg("localhost", "verify-full", certs_.ca_cert.string());
  cfg.user = "certified";
  cfg.password = "pw";
  std::string refused = Cipher(cfg);
  EXPECT_NE(refused.find("Access denied"), std::string::npos) << refused;
  cfg.tls.client_cert_path = certs_.client_cert.string();
  std::string half = Cipher(cfg);
  EXPECT_NE(half.find("client TLS authentication requires both a client certificate and private key"),
            std::string::npos)
      << half;
  cfg.tls.client_key_path = certs_.client_key.string();
  EXPECT_FALSE(IsError(Cipher(cfg))) << Cipher(cfg);
}

}  // namespace
}  // namespace brume::db::mysqltest
