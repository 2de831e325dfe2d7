// Throwaway PostgreSQL, MariaDB and Redis servers for the integration suites.
//
// Each server runs in a temporary folder on a free loopback port and is stopped by its
// destructor. When the tests run as root the server programs run as the unprivileged user
// "brume-test" (scripts/setup creates it). A missing program or user is an error with a
// clear message, never a silent skip. Servers live in their own process group and a
// watchdog process kills them when the test program ends in any way (crash included).
//
// Usage:
//   auto& pg = brume::testing::PostgresServer::Shared();   // one per test program
//   PGconn* conn = PQconnectdb(pg.ConnInfo().c_str());
//
//   auto server = brume::testing::MariaDBServer::Start({.tls = certs});
//   ASSERT_TRUE(server) << server.error().message();
//
// Shared() throws std::runtime_error when the server cannot start (GoogleTest reports the
// message as the test's failure); Start() returns the error as a value.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace brume::testing {

// The user that server programs run as when the tests run as root.
inline constexpr const char* kServerUser = "brume-test";

// A temporary folder, removed with everything in it when destroyed.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "brume-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // path() / name as text.
  std::string File(std::string_view name) const;
  // File(name), made as an empty file when missing (an empty file is an empty SQLite
  // database; SQLite sessions open existing files only).
  std::string NewFile(std::string_view name) const;
  // Gives the folder (recursively) to the server user when running as root; a no-op
  // otherwise. Fails when the user is missing.
  Result<void> GiveToServerUser() const;

 private:
  std::filesystem::path path_;
};

// A loopback TCP port that was free a moment ago.
Result<int> FreePort();

// Certificates for TLS tests, made with the openssl program in a folder of the caller.
struct TestCertificates {
  std::filesystem::path ca_cert;
  std::filesystem::path ca_key;
  std::filesystem::path server_cert;  // signed by the CA, with the requested names
  std::filesystem::path server_key;
  std::filesystem::path client_cert;  // signed by the CA, CN = client_name
  std::filesystem::path client_key;
};

struct CertificateOptions {
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1"};
  std::string server_common_name = "localhost";
  std::string client_common_name = "brume";
};

// A fresh CA (P-256 keys, valid for a day) and a server and a client certificate signed
// by it, written into dir as ca.crt/ca.key, server.crt/server.key, client.crt/client.key.
Result<TestCertificates> MakeTestCertificates(const std::filesystem::path& dir, const CertificateOptions& options = {});

// Server certificate and key (and optionally the CA for client certificates) given to a
// server. The files are copied into the server's folder with the ownership and modes the
// server program demands.
struct ServerTls {
  std::filesystem::path cert;
  std::filesystem::path key;
  std::filesystem::path ca;  // empty: no client certificate checks
};

// A child process in its own process group, registered with the watchdog.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Runs argv (argv[0] a full path) with stdout and stderr appended to log_file, as the
  // server user when running as root (unless told otherwise: a container engine needs root).
  Result<void> Spawn(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
                     bool as_server_user = true);
  // Sends stop_signal, waits up to grace, then kills the whole process group.
  void Stop(int stop_signal, std::chrono::milliseconds grace = std::chrono::milliseconds(8000));
  // False once the process has exited.
  bool Running();
  // "exit status N" / "killed by signal N" once ended.
  std::string ExitDescription() const;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  pid_t owner_ = -1;  // the process that spawned it (forked children must not stop it)
  std::optional<std::string> exit_status_;
};

// Runs a program to completion as the server user (when root), with its output captured.
// Fails with the output when it exits non-zero.
Result<std::string> RunAsServerUser(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

// ---------------------------------------------------------------------------------------
// PostgreSQL 15

struct PostgresOptions {
  std::string user = "brume";    // the bootstrap superuser
  std::string password;          // empty: a random one
  std::optional<ServerTls> tls;  // ssl = on with these files
  // Extra postgresql.conf settings, e.g. {"max_connections", "20"}.
  std::vector<std::pair<std::string, std::string>> settings;
  // pg_hba.conf lines replacing the default ("local all all trust" and scram-sha-256 for
  // host connections from 127.0.0.1/32 and ::1/128).
  std::vector<std::string> hba;
};

class PostgresServer {
 public:
  static Result<std::unique_ptr<PostgresServer>> Start(PostgresOptions options = {});
  // One server per test program, started on first use and stopped at exit.
  static PostgresServer& Shared();
  ~PostgresServer();

  const std::string& Host() const { return host_; }  // "127.0.0.1"
  int Port() const { return port_; }
  const std::string& User() const { return options_.user; }
  const std::string& Password() const { return options_.password; }
  // A libpq conninfo for a TCP connection as the superuser.
  std::string ConnInfo(std::string_view database = "postgres") const;
  const std::filesystem::path& DataDir() const { return data_dir_; }
  const std::filesystem::path& SocketDir() const { return dir_->Path(); }
  // Fast shutdown, then a kill after a grace period. Idempotent.
  void Stop();

 private:
  PostgresServer() = default;
  Result<void> Launch();

  PostgresOptions options_;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path data_dir_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  ServerProcess process_;
};

// ---------------------------------------------------------------------------------------
// MariaDB 10.11

struct MariaDBOptions {
  std::string user = "brume";  // a user with every privilege, reachable over TCP
  std::string password;        // empty: a random one
  std::optional<ServerTls> tls;
  bool require_secure_transport = false;
  // Extra server options, e.g. "--max-connections=20".
  std::vector<std::string> args;
};

class MariaDBServer {
 public:
  static Result<std::unique_ptr<MariaDBServer>> Start(MariaDBOptions options = {});
  static MariaDBServer& Shared();
  ~MariaDBServer();

  const std::string& Host() const { return host_; }  // "127.0.0.1"
  int Port() const { return port_; }
  const std::string& User() const { return options_.user; }
  const std::string& Password() const { return options_.password; }
  const std::filesystem::path& Socket() const { return socket_; }
  const std::filesystem::path& DataDir() const { return data_dir_; }
  void Stop();

 private:
  MariaDBServer() = default;
  Result<void> Launch();

  MariaDBOptions options_;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path data_dir_;
  std::filesystem::path socket_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  ServerProcess process_;
};

// ---------------------------------------------------------------------------------------
// Redis 7

struct RedisOptions {
  std::string password;           // empty: no requirepass
  std::optional<ServerTls> tls;   // TLS only (the plain port is closed)
  std::vector<std::string> args;  // extra "--name value" arguments
};

class RedisServer {
 public:
  static Result<std::unique_ptr<RedisServer>> Start(RedisOptions options = {});
  static RedisServer& Shared();
  ~RedisServer();

  const std::string& Host() const { return host_; }  // "127.0.0.1"
  int Port() const { return port_; }
  const std::string& Password() const { return options_.password; }
  const std::filesystem::path& Dir() const { return dir_->Path(); }
  void Stop();

 private:
  RedisServer() = default;
  Result<void> Launch();

  RedisOptions options_;
  std::unique_ptr<TempDir> dir_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  ServerProcess process_;
};

// ---------------------------------------------------------------------------------------
// MongoDB: the wire-protocol peer of tests/mongo (no MongoDB server exists here)

struct MongoOptions {
  // A standalone server; otherwise started with --replSet rs0 and initiated, so that it
  // reports a replica-set member and accepts transactions.
  bool standalone = false;
  // Started with --replSet rs0 but left uninitiated (the test initiates it).
  bool uninitiated = false;
  std::optional<ServerTls> tls;  // TLS only (with standalone); with tls->ca, client certificates are required
};

class MongoServer {
 public:
  static Result<std::unique_ptr<MongoServer>> Start(MongoOptions options = {});
  // A replica-set member, one per test program.
  static MongoServer& Shared();
  ~MongoServer();

  const std::string& Host() const { return host_; }  // "127.0.0.1"
  int Port() const { return port_; }
  // "mongodb://127.0.0.1:<port>/?directConnection=true" with the database as its path.
  std::string URI(std::string_view database = "") const;
  // Runs a command (Extended JSON text) on a database with libmongoc; the reply as
  // canonical Extended JSON.
  Result<std::string> Command(std::string_view database, std::string_view command_json) const;
  void Stop();
  // The peer's process (a test may pause it with SIGSTOP).
  pid_t Pid() const { return process_.Pid(); }

 private:
  MongoServer() = default;
  Result<void> Launch();

  MongoOptions options_;
  std::unique_ptr<TempDir> dir_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  ServerProcess process_;
};

// The folder holding the peer under the name "mongod" (for the local-service driver).
std::filesystem::path MongoPeerBinDir();
// Runs a command (Extended JSON text) on a database of the MongoDB server at the loopback
// port; the reply as canonical Extended JSON.
Result<std::string> MongoCommand(int port, std::string_view database, std::string_view command_json);

}  // namespace brume::testing

// ---------------------------------------------------------------------------------------
// OpenSSH 9 (Debian's openssh-server) and ssh-agent

namespace brume::testing {

// A key pair made by ssh-keygen in dir as <name> and <name>.pub.
struct SSHKeyPair {
  std::filesystem::path private_key;
  std::filesystem::path public_key;
  std::string public_line;  // "ssh-ed25519 AAAA... comment"
};
Result<SSHKeyPair> MakeSSHKey(const std::filesystem::path& dir, std::string_view name, std::string_view passphrase = "",
                              std::string_view type = "ed25519");

struct SSHServerOptions {
  std::string password;                      // password and keyboard-interactive; empty: a random one
  bool password_auth = true;                 // PasswordAuthentication
  bool kbdint_auth = true;                   // KbdInteractiveAuthentication
  std::vector<std::string> authorized_keys;  // lines of authorized_keys
};

// sshd on a free loopback port with its own Ed25519 host key, authorized_keys and PAM stack
// (pam_wrapper's pam_matrix, so that no account of the machine is touched) in a temporary
// folder. It runs as the server user when the tests run as root; that user is the only one
// who can log in.
class SSHServer {
 public:
  static Result<std::unique_ptr<SSHServer>> Start(SSHServerOptions options = {});
  ~SSHServer();

  const std::string& Host() const { return host_; }  // "127.0.0.1"
  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return options_.password; }
  // The host key's public line ("ssh-ed25519 AAAA...").
  const std::string& HostKeyLine() const { return host_key_line_; }
  // Replaces the host key (the server then presents another key) and restarts.
  Result<void> NewHostKey();
  // What sshd logged so far (LogLevel VERBOSE: one "Accepted" line per login).
  std::string Log() const;
  // Ends the server and every connection it serves; Restart brings it back on the same port.
  void Stop();
  Result<void> Restart();

 private:
  SSHServer() = default;
  Result<void> Launch(bool same_port);
  Result<void> WriteHostKey();

  SSHServerOptions options_;
  std::unique_ptr<TempDir> dir_;
  std::string host_ = "127.0.0.1";
  std::string user_;
  std::string host_key_line_;
  int port_ = 0;
  std::unique_ptr<ServerProcess> process_;
};

// An ssh-agent listening on a socket in its own folder.
class SSHAgentProcess {
 public:
  static Result<std::unique_ptr<SSHAgentProcess>> Start();
  ~SSHAgentProcess();
  const std::string& Socket() const { return socket_; }
  // ssh-add of a key file (passphrase-less).
  Result<void> Add(const std::filesystem::path& key);

 private:
  SSHAgentProcess() = default;
  std::unique_ptr<TempDir> dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace brume::testing
