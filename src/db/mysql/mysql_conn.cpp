#include "db/mysql/mysql_conn.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysql/plugin_auth.h>
// The connector's TLS structures (for the peer certificate of a tunnelled connection).
#define HAVE_TLS 1
using uchar = unsigned char;  // NOLINT(readability-identifier-naming): the connector's headers use this name
#include <ma_pvio.h>
#undef HAVE_TLS
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/encoding.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

constexpr unsigned kBinaryCharset = 63;
constexpr unsigned kErrQueryInterrupted = 1317;

void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// "Error 1146 (42S02): Table 'x.y' doesn't exist" for server errors; the client
// library's own text for connection errors.
std::string ErrorText(MYSQL* m) {
  unsigned code = mysql_errno(m);
  const char* message = mysql_error(m);
  if (code == 0) return message && *message ? message : "unknown MySQL error";
  if (code >= 2000 && code < 3000) return message;
  return fmt::format("Error {} ({}): {}", code, mysql_sqlstate(m), message);
}

// Client errors that leave the connection unusable.
bool ConnectionLost(unsigned code) {
  return code == 2006 /* server gone */ || code == 2013 /* lost during query */ || code == 2014 /* out of sync */ ||
         code == 2055 /* lost at system error */ || code == 1927 /* killed */;
}

// A type name for a column as the protocol describes it; binary strings are BLOB,
// VARBINARY and BINARY so that callers can tell them from text.
std::string TypeName(const MYSQL_FIELD& f) {
  const bool binary = f.charsetnr == kBinaryCharset;
  const bool is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
  auto num = [&](const char* name) { return is_unsigned ? std::string("UNSIGNED ") + name : std::string(name); };
  switch (f.type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_TINY: return num("TINYINT");
    case MYSQL_TYPE_SHORT: return num("SMALLINT");
    case MYSQL_TYPE_INT24: return num("MEDIUMINT");
    case MYSQL_TYPE_LONG: return num("INT");
    case MYSQL_TYPE_LONGLONG: return num("BIGINT");
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2: return "TIMESTAMP";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2: return "TIME";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2: return "DATETIME";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TINY_BLOB: return binary ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB: return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB: return binary ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_BLOB: return binary ? "BLOB" : "TEXT";
    default: return "UNKNOWN";
  }
}

// Values that travel as bytes: binary strings and bit fields.
bool IsBinaryValue(const MYSQL_FIELD& f) {
  if (f.type == MYSQL_TYPE_BIT || f.type == MYSQL_TYPE_GEOMETRY) return true;
  if (f.charsetnr != kBinaryCharset) return false;
  switch (f.type) {
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return true;
    default: return false;  // numbers and dates also carry charset 63
  }
}

// What Interrupt needs after the connection's owner may be gone: how to reach the server
// and which socket to shut when the server cannot be told.
struct KillTarget : std::enable_shared_from_this<KillTarget> {
  std::shared_ptr<const MySQLConnectSpec> spec;
  unsigned long thread_id = 0;
  std::atomic<bool> broken{false};
  // A blocking call of the connection is under way; epoch counts the calls.
  std::atomic<bool> busy{false};
  std::atomic<uint64_t> epoch{0};
  std::mutex mu;
  // Guarded by mu:
  int fd = -1;  // -1 once the connection is closed

  void Fire();
  void Shut() {
    std::lock_guard lock(mu);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    broken = true;
  }
};

Result<MYSQL*> Connect(const Context& ctx, const MySQLConnectSpec& spec);

// Marks a blocking call of the connection for the span of a scope.
class BusyScope {
 public:
  explicit BusyScope(KillTarget& t) : t_(t) {
    t_.epoch++;
    t_.busy = true;
  }
  ~BusyScope() { t_.busy = false; }

 private:
  KillTarget& t_;
};

void KillTarget::Fire() {
  // Stopping a statement means telling the server on another connection. When that fails,
  // or when the kill came before the statement reached the server (which then runs it in
  // full), the blocked call is released by shutting its socket.
  uint64_t fired_epoch = epoch;
  std::thread([self = shared_from_this(), fired_epoch] {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(3));
    MySQLConnectSpec spec = *self->spec;
    spec.connectTimeout = std::chrono::seconds(3);
    bool killed = false;
    if (auto side = Connect(ctx, spec)) {
      unsigned timeout = 3;
      mysql_optionsv(*side, MYSQL_OPT_READ_TIMEOUT, &timeout);
      mysql_optionsv(*side, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
      std::string kill = fmt::format("KILL QUERY {}", self->thread_id);
      killed = mysql_real_query(*side, kill.data(), kill.size()) == 0 || mysql_errno(*side) == 1094;
      mysql_close(*side);
    }
    cancel();
    // The interrupted call is the one under way when fired, or the one about to start.
    auto still_blocked = [&] { return self->busy && self->epoch <= fired_epoch + 1; };
    for (int i = 0; killed && i < 40 && still_blocked(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!killed || still_blocked()) self->Shut();
  }).detach();
}

// ---------------------------------------------------------------------------------------
// Connecting

// Waits for the socket events the non-blocking connector asked for, or for ctx to end.
int WaitFor(MYSQL* m, int status, int wake_fd, const Context& ctx) {
  pollfd fds[2] = {};
  fds[0].fd = mysql_get_socket(m);
  if (status & MYSQL_WAIT_READ) fds[0].events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) fds[0].events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) fds[0].events |= POLLPRI;
  fds[1].fd = wake_fd;
  fds[1].events = POLLIN;
  int timeout_ms = -1;
  if (status & MYSQL_WAIT_TIMEOUT) timeout_ms = static_cast<int>(mysql_get_timeout_value_ms(m));
  if (auto left = ctx.Remaining()) {
    int ctx_ms = static_cast<int>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(*left).count() + 1));
    timeout_ms = timeout_ms < 0 ? ctx_ms : std::min(timeout_ms, ctx_ms);
  }
  int n = poll(fds, 2, timeout_ms);
  if (ctx.Done()) return -1;
  if (n == 0) return MYSQL_WAIT_TIMEOUT;
  int ready = 0;
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_READ;
  if (fds[0].revents & (POLLOUT | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_WRITE;
  if (fds[0].revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
  return ready;
}

// The certificate of a tunnelled connection must name the configured host: the library
// can only check the name it dialled, which is the tunnel's loopback end.
Result<void> CheckServerName(MYSQL* m, const std::string& name) {
  MARIADB_PVIO* pvio = m->net.pvio;
  SSL* ssl = pvio && pvio->ctls ? static_cast<SSL*>(pvio->ctls->ssl) : nullptr;
  if (ssl == nullptr) return Fail("TLS is required but the connection is not encrypted");
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (cert == nullptr) return Fail("server presented no TLS certificate");
  int ok = X509_check_ip_asc(cert, name.c_str(), 0);
  if (ok < 0 || ok == 0) ok = X509_check_host(cert, name.data(), name.size(), 0, nullptr);
  X509_free(cert);
  if (ok != 1) return Failf("TLS certificate is not valid for {}", name);
  return {};
}

constexpr const char* kNoTLS = "TLS is required but the server does not support it";

// Where TLS is required, a client authentication method of our own goes first in the
// handshake. The connector itself carries on in plain text when the server offers no TLS
// (it refuses only when it also checks the host name), so the gate refuses that server
// before anything is sent. Otherwise it answers with nothing over the now encrypted link;
// the server then asks again with the account's own method, and only that answer proves
// the password. Before it, the gate checks the host name of a tunnelled connection, which
// the connector cannot be told.
constexpr const char* kTLSGate = "brume_tls_gate";

// The host name that the gate checks, for connections that are being opened.
std::mutex gate_mu;
// Guarded by gate_mu.
std::map<const MYSQL*, std::string> gate_names;

int GateFail(MYSQL* m, unsigned code, const std::string& text) {
  m->net.last_errno = code;
  std::snprintf(m->net.last_error, sizeof m->net.last_error, "%s", text.c_str());
  std::snprintf(m->net.sqlstate, sizeof m->net.sqlstate, "%s", "HY000");
  return CR_ERROR;
}

int TLSGate(MYSQL_PLUGIN_VIO* vio, MYSQL* m) {
  if ((m->server_capabilities & CLIENT_SSL) == 0) return GateFail(m, CR_SSL_CONNECTION_ERROR, kNoTLS);
  static const unsigned char kNothing = 0;
  if (vio->write_packet(vio, &kNothing, 0) != 0) return CR_ERROR;  // the connector set the error
  std::optional<std::string> name;
  {
    std::lock_guard lock(gate_mu);
    if (auto it = gate_names.find(m); it != gate_names.end()) name = it->second;
  }
  if (name) {
    if (auto checked = CheckServerName(m, *name); !checked) {
      return GateFail(m, CR_SSL_CONNECTION_ERROR, checked.error().Message());
    }
  }
  return CR_OK;
}

// As mysql/client_plugin.h declares it; that header needs one that Debian does not ship.
struct AuthPlugin {
  MYSQL_CLIENT_PLUGIN_HEADER
  int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};
constexpr int kAuthPluginType = 2;
constexpr unsigned kAuthPluginInterface = 0x0100;

AuthPlugin tls_gate_plugin = {
    kAuthPluginType,
    kAuthPluginInterface,
    kTLSGate,
    "Brume",
    "Refuses a server without TLS before authenticating",
    {1, 0, 0},
    "GPL",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    TLSGate,
};

// Keeps the gate's host name for as long as a connection is being opened.
class GateName {
 public:
  GateName(const MYSQL* m, std::string name) : m_(m) {
    std::lock_guard lock(gate_mu);
    gate_names[m_] = std::move(name);
  }
  ~GateName() {
    std::lock_guard lock(gate_mu);
    gate_names.erase(m_);
  }
  GateName(const GateName&) = delete;
  GateName& operator=(const GateName&) = delete;

 private:
  const MYSQL* m_;
};

void SetTLSOptions(MYSQL* m, const MySQLTLS& tls, bool tunnelled) {
  if (tls.use == MySQLTLS::Use::kOff) return;
  // Either call makes the library ask for TLS when the server offers it and go on in
  // plain text when it does not; the gate refuses the latter for kRequired.
  if (tls.use == MySQLTLS::Use::kPreferred) {
    mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
  } else {
    my_bool on = 1;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(m, MYSQL_DEFAULT_AUTH, kTLSGate);
  }
  mysql_optionsv(m, MARIADB_OPT_TLS_VERSION, "TLSv1.2,TLSv1.3");
  if (!tls.cert_file.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_CERT, tls.cert_file.c_str());
  if (!tls.key_file.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_KEY, tls.key_file.c_str());
  if (tls.verify != TLSVerify::kNone) {
    // With a CA the library checks the chain during the handshake, before any credential
    // is sent; the host name only when asked to.
    mysql_optionsv(m, MYSQL_OPT_SSL_CA, tls.ca_file.c_str());
    my_bool verify_name = tls.verify == TLSVerify::kFull && !tunnelled ? 1 : 0;
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_name);
  }
}

Result<MYSQL*> Connect(const Context& ctx, const MySQLConnectSpec& spec) {
  LibraryInit();
  BRUME_CHECK(ctx.Err());
  std::string host = spec.address.host;
  int port = spec.address.port;
  if (spec.dial) {
    auto endpoint = BRUME_TRY(spec.dial(ctx, host, port));
    host = endpoint.host;
    port = endpoint.port;
  }

  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return Fail("mysql: out of memory");
  static std::once_flag gate_once;
  std::call_once(gate_once,
                 [m] { mysql_client_register_plugin(m, reinterpret_cast<st_mysql_client_plugin*>(&tls_gate_plugin)); });
  unsigned timeout = static_cast<unsigned>(
      std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(spec.connectTimeout).count()));
  unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" must not mean the local socket
  my_bool off = 0;
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &off);
  // The handshake runs on the connector's own stack: room for OpenSSL reading a large
  // bundle of roots.
  size_t stack_size = size_t{256} * 1024;
  mysql_optionsv(m, MYSQL_OPT_NONBLOCK, &stack_size);
  SetTLSOptions(m, spec.tls, static_cast<bool>(spec.dial));
  std::optional<GateName> gate_name;
  if (spec.dial && spec.tls.use == MySQLTLS::Use::kRequired && spec.tls.verify == TLSVerify::kFull) {
    gate_name.emplace(m, spec.tls.server_name);
  }

  // Non-blocking, so that the caller's context can abandon a slow connect.
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  CancelHook hook = ctx.OnCancel([wake] {
    uint64_t one = 1;
    ssize_t ignored = write(wake, &one, sizeof one);
    (void)ignored;
  });
  MYSQL* ret = nullptr;
  const char* db = spec.database.empty() ? nullptr : spec.database.c_str();
  int status = mysql_real_connect_start(&ret, m, host.c_str(), spec.user.c_str(), spec.password.c_str(), db,
                                        static_cast<unsigned>(port), nullptr, CLIENT_FOUND_ROWS);
  bool abandoned = false;
  while (status != 0) {
    int ready = WaitFor(m, status, wake, ctx);
    if (ready < 0) {
      // Abandon: the closed socket makes the connector fail at once.
      abandoned = true;
      int fd = mysql_get_socket(m);
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
      ready = MYSQL_WAIT_READ | MYSQL_WAIT_WRITE;
    }
    status = mysql_real_connect_cont(&ret, m, ready);
  }
  hook.Reset();
  close(wake);
  gate_name.reset();
  if (ret == nullptr || abandoned) {
    std::string text = ErrorText(m);
    mysql_close(m);
    if (abandoned || ctx.Done()) return Fail(ctx.Err().error());
    return Fail(text);
  }
  if (spec.tls.use == MySQLTLS::Use::kRequired && mysql_get_ssl_cipher(m) == nullptr) {
    mysql_close(m);
    return Fail(kNoTLS);
  }
  // Again after the gate: a server without plugin authentication never ran it.
  if (spec.dial && spec.tls.verify == TLSVerify::kFull) {
    if (auto checked = CheckServerName(m, spec.tls.server_name); !checked) {
      mysql_close(m);
      return Fail(checked.error());
    }
  }
  return m;
}

// ---------------------------------------------------------------------------------------
// Connections and rows

class MyConn;

class MyRows final : public DriverRows {
 public:
  MyRows(MyConn& conn, MYSQL_RES* res);
  ~MyRows() override;
  const std::vector<DriverColumn>& Columns() const override { return columns_; }
  Result<bool> Next(std::vector<Value>& values) override;

 private:
  MyConn& conn_;
  MYSQL_RES* res_;
  std::vector<DriverColumn> columns_;
  std::vector<bool> binary_;
};

class MyConn final : public DriverConn {
 public:
  MyConn(MYSQL* m, std::shared_ptr<const MySQLConnectSpec> spec) : m_(m), target_(std::make_shared<KillTarget>()) {
    target_->spec = std::move(spec);
    target_->thread_id = mysql_thread_id(m);
    target_->fd = mysql_get_socket(m);
  }
  ~MyConn() override {
    {
      std::lock_guard lock(target_->mu);
      target_->fd = -1;
    }
    mysql_close(m_);
  }

  Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, std::string_view sql,
                                            const std::vector<Value>& args) override {
    BRUME_CHECK(Send(ctx, sql, args));
    MYSQL_RES* res = mysql_use_result(m_);
    if (res == nullptr) {
      if (mysql_field_count(m_) != 0) return Fail(Failure());
      res = nullptr;  // a statement without a result set: no columns, no rows
    }
    return std::unique_ptr<DriverRows>(new MyRows(*this, res));
  }

  Result<int64_t> Exec(const Context& ctx, std::string_view sql, const std::vector<Value>& args) override {
    BRUME_CHECK(Send(ctx, sql, args));
    BusyScope busy(*target_);
    if (mysql_field_count(m_) != 0) {
      MYSQL_RES* res = mysql_store_result(m_);
      if (res == nullptr) return Fail(Failure());
      mysql_free_result(res);
    }
    auto affected = static_cast<int64_t>(mysql_affected_rows(m_));
    DrainResults();
    return affected < 0 ? 0 : affected;
  }

  Result<void> Ping(const Context& ctx) override {
    BRUME_CHECK(ctx.Err());
    BusyScope busy(*target_);
    if (mysql_ping(m_) != 0) return Fail(Failure());
    return {};
  }

  Result<void> Begin(const Context& ctx, bool read_only) override {
    BRUME_TRY(Exec(ctx, read_only ? "START TRANSACTION READ ONLY" : "START TRANSACTION", {}));
    return {};
  }

  Result<void> Reset(const Context& ctx) override {
    BRUME_CHECK(ctx.Err());
    {
      BusyScope busy(*target_);
      if (mysql_reset_connection(m_) != 0) return Fail(Failure());
    }
    // The reset brings the session's character set back to the server's default.
    BRUME_TRY(Exec(ctx, "SET NAMES utf8mb4", {}));
    return {};
  }

  bool Healthy() const override {
    if (!healthy_ || target_->broken) return false;
    // An idle connection has nothing to read: a readable socket is a server that closed it
    // (KILL, wait_timeout, a restart) or said something nobody asked for.
    pollfd p{static_cast<int>(mysql_get_socket(m_)), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  bool Lost() const override { return lost_; }

  // Per statement: an id read with LAST_INSERT_ID() may be an earlier statement's.
  int64_t InsertID() const override { return static_cast<int64_t>(mysql_insert_id(m_)); }

  void Interrupt() override { target_->Fire(); }

  // The error of the last call; marks the connection when it is lost.
  std::string Failure() {
    const unsigned code = mysql_errno(m_);
    if (ConnectionLost(code)) healthy_ = false;
    lost_ = lost_ || code == 2006 || code == 2013 || code == 2055 || code == 1927;
    return ErrorText(m_);
  }

  // Reads and drops further result sets (a CALL), so the connection can be reused.
  void DrainResults() {
    while (mysql_more_results(m_)) {
      if (mysql_next_result(m_) != 0) {
        healthy_ = false;
        return;
      }
      if (MYSQL_RES* res = mysql_use_result(m_)) mysql_free_result(res);
    }
  }

  MYSQL* Handle() { return m_; }
  KillTarget& Target() { return *target_; }

 private:
  Result<void> Send(const Context& ctx, std::string_view sql, const std::vector<Value>& args) {
    BRUME_CHECK(ctx.Err());
    std::string text = BRUME_TRY(InterpolateMySQL(m_, sql, args));
    BusyScope busy(*target_);
    if (mysql_real_query(m_, text.data(), text.size()) != 0) return Fail(Failure());
    return {};
  }

  MYSQL* m_;
  std::shared_ptr<KillTarget> target_;
  bool healthy_ = true;
  bool lost_ = false;  // a call found the server gone
};

MyRows::MyRows(MyConn& conn, MYSQL_RES* res) : conn_(conn), res_(res) {
  if (res_ == nullptr) return;
  unsigned n = mysql_num_fields(res_);
  MYSQL_FIELD* fields = mysql_fetch_fields(res_);
  for (unsigned i = 0; i < n; i++) {
    columns_.push_back(DriverColumn{fields[i].name, TypeName(fields[i]), (fields[i].flags & NOT_NULL_FLAG) == 0});
    binary_.push_back(IsBinaryValue(fields[i]));
  }
}

MyRows::~MyRows() {
  // Freeing an unfinished result reads its remaining rows off the connection.
  BusyScope busy(conn_.Target());
  if (res_) mysql_free_result(res_);
  conn_.DrainResults();
}

Result<bool> MyRows::Next(std::vector<Value>& values) {
  values.clear();
  if (res_ == nullptr) return false;
  BusyScope busy(conn_.Target());
  MYSQL_ROW row = mysql_fetch_row(res_);
  if (row == nullptr) {
    if (mysql_errno(conn_.Handle()) != 0) return Fail(conn_.Failure());
    return false;
  }
  unsigned long* lengths = mysql_fetch_lengths(res_);
  values.reserve(columns_.size());
  for (size_t i = 0; i < columns_.size(); i++) {
    if (row[i] == nullptr) {
      values.emplace_back(std::monostate{});
    } else if (binary_[i]) {
      values.emplace_back(Bytes{std::string(row[i], lengths[i])});
    } else {
      values.emplace_back(std::string(row[i], lengths[i]));
    }
  }
  return true;
}

std::string Literal(MYSQL* m, const Value& v) {
  struct Visitor {
    MYSQL* m;
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const Bytes& b) const { return "X'" + HexEncode(b.data) + "'"; }
    std::string operator()(const DateTime& t) const {
      return fmt::format("'{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}'", t.year, t.month, t.day, t.hour, t.minute,
                         t.second, t.micros);
    }
    std::string operator()(const std::string& s) const {
      std::string out(s.size() * 2 + 1, '\0');
      unsigned long n = mysql_real_escape_string(m, out.data(), s.data(), s.size());
      out.resize(n);
      return "'" + out + "'";
    }
  };
  return std::visit(Visitor{m}, v);
}

}  // namespace

Result<std::string> InterpolateMySQL(st_mysql* mysql, std::string_view sql, const std::vector<Value>& args) {
  if (args.empty()) return std::string(sql);
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < sql.size();) {
    char c = sql[i];
    size_t end = i + 1;
    if (c == '\'' || c == '"' || c == '`') {
      end = scan::QuotedRunEnd(sql, i, true);
    } else if ((c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') || c == '#') {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '?') {
      if (used == args.size()) return Failf("sql: expected more than {} arguments", args.size());
      out += Literal(mysql, args[used++]);
      i++;
      continue;
    }
    out.append(sql.substr(i, end - i));
    i = end;
  }
  if (used != args.size()) return Failf("sql: expected {} arguments, got {}", used, args.size());
  return out;
}

Result<std::string> NormalizeSSLMode(std::string_view mode) {
  std::string m = scan::ToLower(scan::Trim(mode));
  static constexpr std::string_view kModes[] = {"",        "disable",   "allow",      "prefer",
                                                "require", "verify-ca", "verify-full"};
  for (auto known : kModes) {
    if (m == known) return m;
  }
  return Failf("unknown SSL mode \"{}\" (expected disable, allow, prefer, require, verify-ca or verify-full)",
               std::string(scan::Trim(mode)));
}

MySQLAddress MysqlAddress(const Config& cfg) {
  MySQLAddress a;
  a.host = cfg.host.empty() ? "127.0.0.1" : cfg.host;
  a.port = cfg.port == 0 ? 3306 : cfg.port;
  a.text = a.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", a.host, a.port)
                                                 : fmt::format("{}:{}", a.host, a.port);
  return a;
}

Result<MySQLTLS> MysqlTLSFor(const Config& cfg, bool tunnelled) {
  std::string mode = BRUME_TRY(NormalizeSSLMode(cfg.ssl_mode));
  MySQLAddress address = MysqlAddress(cfg);
  MySQLTLS tls;
  tls.server_name = address.host;
  if (!cfg.tls.HasCustomCerts() || mode == "disable") {
    if (mode == "disable") {
      tls.use = MySQLTLS::Use::kOff;
    } else if (mode == "require") {
      tls.use = MySQLTLS::Use::kRequired;
    } else if (mode == "verify-ca" || mode == "verify-full") {
      tls.use = MySQLTLS::Use::kRequired;
      tls.verify = TLSVerify::kFull;
      tls.ca_file = SystemRootsFile();
    } else {
      // Through a tunnel the link to the server is already protected.
      tls.use = tunnelled && mode.empty() ? MySQLTLS::Use::kOff : MySQLTLS::Use::kPreferred;
    }
    return tls;
  }
  auto built = BRUME_TRY(BuildTLSConfig(address.host, mode.empty() ? "verify-ca" : mode, cfg.tls.ca_cert_path,
                                        cfg.tls.client_cert_path, cfg.tls.client_key_path));
  if (!built) return tls;
  tls.use = MySQLTLS::Use::kRequired;
  tls.verify = built->verify;
  tls.ca_file = built->ca_file.empty() && built->verify != TLSVerify::kNone ? SystemRootsFile() : built->ca_file;
  tls.cert_file = built->cert_file;
  tls.key_file = built->key_file;
  tls.server_name = built->server_name;
  return tls;
}

MySQLDriver::MySQLDriver(MySQLConnectSpec spec) : spec_(std::make_shared<const MySQLConnectSpec>(std::move(spec))) {}

void MySQLDriver::Adopt(std::shared_ptr<DriverConn> conn) {
  std::lock_guard lock(mu_);
  spare_ = std::move(conn);
}

Result<std::shared_ptr<DriverConn>> MySQLDriver::Open(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (spare_) return std::move(spare_);
  }
  MYSQL* m = BRUME_TRY(Connect(ctx, *spec_));
  return std::shared_ptr<DriverConn>(std::make_shared<MyConn>(m, spec_));
}

}  // namespace brume::db
