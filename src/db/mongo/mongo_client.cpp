/*
 * Turns a connection configuration into a pinged libmongoc pool and runs short administrative
 * requests on it. The configuration becomes a URI and optional TLS settings, a separate single
 * client proves that the server answers, and only then is the pool handed to a shared MongoClient.
 * Each request after that takes a lease, which pops one client from the pool and pushes it back
 * when it goes out of scope. Handles made from a lease must therefore end before it does. Closing
 * removes the temporary certificate file, while the pool itself lasts until the object is
 * destroyed.
 */
#include "db/mongo/mongo_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "db/tls.h"

namespace brume::db {

namespace {

// libmongoc's own log lines (its monitors report every failed heartbeat) would flood the
// program's output: only warnings and worse are kept, on standard error.
void QuietLog(mongoc_log_level_t level, const char* domain, const char* message, void*) {
  // Levels count upwards from the most severe, so "at most WARNING" keeps errors, criticals and
  // warnings.
  if (level <= MONGOC_LOG_LEVEL_WARNING) fprintf(stderr, "libmongoc %s: %s\n", domain, message);
}

}  // namespace

// May be called before every connection and from several threads: the first call does the work and
// concurrent callers wait for it to finish.
void InitMongoc() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    mongoc_log_set_handler(QuietLog, nullptr);
    mongoc_log_trace_disable();
  });
}

namespace {

bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Percent-encodes every byte that is neither unreserved nor listed in keep. With the user-info
// list, "p@ss/1" becomes "p%40ss%2F1", so the password cannot end the user part of the URI early.
// Bytes are read as unsigned, which keeps isalnum defined and gives two hex digits for non-ASCII
// text.
std::string Escape(std::string_view text, std::string_view keep) {
  std::string out;
  for (unsigned char c : text) {
    if (Unreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Compares whole parameter names between the ampersands, so "tlsCAFile=x" does not count as "tls".
// A part without an equals sign is taken as a name in full.
bool HasParam(std::string_view query, std::string_view name) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    std::string_view part = query.substr(start, end == std::string_view::npos ? query.size() - start : end - start);
    if (part.substr(0, part.find('=')) == name) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

void AddParam(std::string& query, std::string_view param) {
  if (!query.empty()) query += '&';
  query += param;
}

// The milliseconds the context has left, capped; the cap without a deadline.
int64_t BudgetMs(const Context& ctx, int64_t cap) {
  auto left = ctx.Remaining();
  if (!left) return cap;
  // The lower bound is 1 because the server reads a maxTimeMS of 0 as no limit. With a cap of
  // 3000, 250 ms left gives 250, and a deadline already passed gives 1.
  return std::clamp<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*left).count(), 1, cap);
}

// The client certificate and key in one file, as libmongoc wants them; private to this
// process and removed with the client.
Result<std::string> CombinedPem(const std::string& cert, const std::string& key) {
  auto read = [](const std::string& path) -> Result<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Failf("cannot read {}", path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string text = BRUME_TRY(read(cert));
  // Without this newline a certificate file lacking a final one would run its END line into the
  // key's BEGIN line, and the PEM could not be parsed.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += BRUME_TRY(read(key));
  std::string path = (std::filesystem::temp_directory_path() / "brume-mongo-XXXXXX").string();
  // mkstemp replaces the X's in path itself, so the same string afterwards names the real file. It
  // creates the file anew, readable and writable by its owner only.
  int fd = mkstemp(path.data());
  if (fd < 0) return Fail("cannot create a file for the client certificate");
  // A short write counts as failure too, since half a key is of no use; the file is then removed
  // before returning.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) {
    std::filesystem::remove(path);
    return Fail("cannot write the client certificate file");
  }
  return path;
}

}  // namespace

Error MongoError(const bson_error_t& error) { return Error(error.message); }

std::string MongoURIString(const Config& cfg) {
  bool tunnel = cfg.ssh.enabled;
  // SRV lookup would yield the real servers' names and go round the tunnel, so a tunnelled
  // connection uses the plain scheme with an explicit host and port.
  bool srv = cfg.srv && !tunnel;
  std::string out = srv ? "mongodb+srv://" : "mongodb://";
  if (!cfg.user.empty()) {
    constexpr std::string_view kUserInfo = "$&+,;=";
    out += Escape(cfg.user, kUserInfo) + ":" + Escape(cfg.password, kUserInfo) + "@";
  }
  if (srv) {
    out += cfg.host;
  } else {
    // A colon in the host means an IPv6 address, which needs brackets to keep it apart from the
    // port: "::1" becomes "[::1]:27017" when the port is 0.
    std::string host = cfg.host.find(':') != std::string::npos ? "[" + cfg.host + "]" : cfg.host;
    out += fmt::format("{}:{}", host, cfg.port == 0 ? 27017 : cfg.port);
  }
  // The slash is written even for an empty database name, so the query can follow it directly.
  out += "/" + Escape(cfg.database, "$&+,/:;=@");
  std::string query = cfg.params;
  bool tls_mode = TlsSwitchOn(cfg.ssl_mode, false);
  if (tls_mode && !HasParam(query, "tls") && !HasParam(query, "ssl")) AddParam(query, "tls=true");
  // A direct connection stops the driver from discovering the other replica-set members and
  // dialling their own addresses, which the tunnel does not forward.
  if (tunnel && !HasParam(query, "directConnection")) AddParam(query, "directConnection=true");
  if (!query.empty()) out += "?" + query;
  return out;
}

// The pop blocks while every client of a full pool is leased, so a thread holding one lease should
// be wary of taking another. The database handle is made from the popped client, which relies on
// client_ being declared before db_.
MongoLease::MongoLease(mongoc_client_pool_t* pool, std::string_view database)
    : pool_(pool),
      client_(mongoc_client_pool_pop(pool)),
      db_(mongoc_client_get_database(client_, std::string(database).c_str())) {}

MongoLease::~MongoLease() {
  // The database handle belongs to the client and has to go first: once pushed, the client may
  // already be in use by another thread.
  db_.reset();
  mongoc_client_pool_push(pool_, client_);
}

// The returned handle uses the leased client, so it must be destroyed before the lease. The name
// is copied into a string because libmongoc needs a terminating NUL, which a string_view does not
// promise.
MongoCollection MongoLease::Collection(std::string_view name) const {
  return MongoCollection(mongoc_database_get_collection(db_.get(), std::string(name).c_str()));
}

Result<std::shared_ptr<MongoClient>> OpenMongo(const Context& ctx, const DialFunc& dial, const Config& cfg) {
  InitMongoc();
  // Only this copy is redirected to the forwarder; cfg keeps the configured host, which the TLS
  // set-up below still needs.
  Config target = cfg;
  if (dial) {
    // The session's forwarder stands in for the server: the URI names its loopback end.
    auto endpoint = BRUME_TRY(dial(ctx, cfg.host, cfg.port == 0 ? 27017 : cfg.port));
    target.host = endpoint.host;
    target.port = endpoint.port;
    // Makes MongoURIString use its tunnel form, without SRV and with a direct connection, even if
    // the configuration did not have the flag set.
    target.ssh.enabled = true;
  }
  bson_error_t err;
  MongoURI uri(mongoc_uri_new_with_error(MongoURIString(target).c_str(), &err));
  if (!uri) return Fail(MongoError(err));
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 15000);
  mongoc_uri_set_appname(uri.get(), "Brume");

  std::optional<TLSSettings> tls;
  std::string pem;
  // Certificate files need explicit TLS options; without them, TLS is governed by the URI alone.
  if (cfg.tls.HasCustomCerts() && TlsSwitchOn(cfg.ssl_mode, true)) {
    tls = BRUME_TRY(BuildTLSConfig(cfg.host, cfg.ssl_mode.empty() ? "require" : cfg.ssl_mode, cfg.tls.ca_cert_path,
                                   cfg.tls.client_cert_path, cfg.tls.client_key_path));
    if (tls) mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_TLS, true);
    if (tls && !tls->cert_file.empty()) pem = BRUME_TRY(CombinedPem(tls->cert_file, tls->key_file));
  }

  // Starts from libmongoc's defaults so that fields not set here stay valid. The file names are
  // borrowed from pem and tls, which must outlive the calls that hand over these options.
  mongoc_ssl_opt_t ssl = *mongoc_ssl_opt_get_default();
  if (tls) {
    ssl.pem_file = pem.empty() ? nullptr : pem.c_str();
    ssl.ca_file = tls->ca_file.empty() ? nullptr : tls->ca_file.c_str();
    ssl.weak_cert_validation = tls->verify == TLSVerify::kNone;
    // Through a tunnel the name dialled is the forwarder's, so only the chain is checked.
    ssl.allow_invalid_hostname = tls->verify != TLSVerify::kFull || static_cast<bool>(dial);
  }
  // Until SetPemFile passes the file to the client, each failing exit from here on has to remove
  // it itself.
  auto drop_pem = [&] {
    if (!pem.empty()) std::filesystem::remove(pem);
  };

  // The first ping runs on a client of its own, which gives up at the first failed attempt
  // (a refused connection fails at once) where the pool's monitors keep trying.
  MongoSingleClient probe(mongoc_client_new_from_uri(uri.get()));
  MongoPool pool(mongoc_client_pool_new(uri.get()));
  if (!probe || !pool) {
    drop_pem();
    return Fail("the MongoDB client could not be created from these settings");
  }
  mongoc_client_set_error_api(probe.get(), MONGOC_ERROR_API_VERSION_2);
  mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
  // The options must be in place before the first connection: before the probe's ping, and before
  // any client is popped from the pool.
  if (tls) {
    mongoc_client_set_ssl_opts(probe.get(), &ssl);
    mongoc_client_pool_set_ssl_opts(pool.get(), &ssl);
  }
  std::string name = cfg.database.empty() ? "test" : cfg.database;
  {
    MongoDatabase db(mongoc_client_get_database(probe.get(), name.c_str()));
    bson_t* cmd = BCON_NEW("ping", BCON_INT32(1));
    BsonReply reply;
    // The result is kept so that the command can be freed on both paths before the outcome is
    // looked at.
    auto pinged = RunMongoCommand(ctx, db.get(), cmd, reply.Get());
    bson_destroy(cmd);
    if (!pinged) {
      drop_pem();
      return Fail(pinged.error());
    }
  }
  auto client = std::make_shared<MongoClient>(std::move(pool), name);
  // From here the client owns the certificate file and removes it in Close.
  client->SetPemFile(std::move(pem));
  return client;
}

MongoClient::MongoClient(MongoPool pool, std::string name) : pool_(std::move(pool)), name_(std::move(name)) {}

MongoClient::~MongoClient() {
  Close();
  // Destroying the pool ends the server sessions, which waits for server selection when
  // the server has gone away: that wait belongs to no request.
  std::thread([pool = std::move(pool_)]() mutable { pool.reset(); }).detach();
}

void MongoClient::SetPemFile(std::string path) {
  std::lock_guard lock(close_mu_);
  pem_ = std::move(path);
}

// Can be called repeatedly, and the destructor calls it again. It leaves the pool alone, so leases
// already out keep working. The error_code form of remove keeps a file that is already gone from
// throwing.
void MongoClient::Close() {
  std::lock_guard lock(close_mu_);
  if (closed_) return;
  closed_ = true;
  if (!pem_.empty()) {
    std::error_code ec;
    std::filesystem::remove(pem_, ec);
  }
}

// The lease holds a plain pointer to the pool, so the caller must keep this MongoClient alive
// until the lease ends.
MongoLease MongoClient::Lease() const { return MongoLease(pool_.get(), name_); }

Result<void> RunMongoCommand(const Context& ctx, mongoc_database_t* db, const bson_t* command, bson_t* reply) {
  // Err() yields a success value while the context is live, so the negation means it has ended.
  // The reply is initialised here because libmongoc, which otherwise does so even on failure, is
  // not reached.
  if (auto done = ctx.Err(); !done) {
    bson_init(reply);
    return done;
  }
  bson_error_t err;
  if (!mongoc_database_command_simple(db, command, nullptr, reply, &err)) return Fail(MongoError(err));
  return {};
}

Result<void> MongoClient::Ping(const Context& ctx) {
  auto lease = Lease();
  bson_t* cmd = BCON_NEW("ping", BCON_INT32(1));
  BsonReply reply;
  auto done = RunMongoCommand(ctx, lease.Db(), cmd, reply.Get());
  bson_destroy(cmd);
  return done;
}

Result<std::vector<std::string>> MongoClient::ListDatabases(const Context& ctx) {
  std::vector<std::string> out;
  // The condition holds while the context is still live; an ended one goes straight to the
  // fallback.
  if (ctx.Err()) {
    auto lease = Lease();
    bson_t* opts = BCON_NEW("nameOnly", BCON_BOOL(true));
    bson_error_t err;
    char** names = mongoc_client_get_database_names_with_opts(lease.Client(), opts, &err);
    bson_destroy(opts);
    if (names) {
      static const std::set<std::string, std::less<>> kSystem = {"admin", "local", "config"};
      for (char** n = names; *n; n++) {
        // Server-internal databases are hidden unless the session is connected to that very one.
        if (kSystem.contains(*n) && *n != name_) continue;
        out.emplace_back(*n);
      }
      bson_strfreev(names);
      // MongoDB does not list a database until it holds something, so the current one is added by
      // hand when absent.
      if (std::find(out.begin(), out.end(), name_) == out.end()) out.push_back(name_);
      std::sort(out.begin(), out.end());
      return out;
    }
  }
  return std::vector<std::string>{name_};
}

Result<std::vector<TableInfo>> MongoClient::ListTables(const Context& ctx) {
  BRUME_CHECK(ctx.Err());
  auto lease = Lease();
  MongoCursor cursor(mongoc_database_find_collections_with_opts(lease.Db(), nullptr));
  std::vector<TableInfo> out;
  const bson_t* spec;
  while (mongoc_cursor_next(cursor.get(), &spec)) {
    bson_iter_t it;
    std::string name, type;
    if (bson_iter_init_find(&it, spec, "name") && BSON_ITER_HOLDS_UTF8(&it)) name = bson_iter_utf8(&it, nullptr);
    if (bson_iter_init_find(&it, spec, "type") && BSON_ITER_HOLDS_UTF8(&it)) type = bson_iter_utf8(&it, nullptr);
    // Names starting with "system." are the server's own collections and are left out.
    if (name.starts_with("system.")) continue;
    out.push_back(TableInfo{.schema = "", .name = name, .type = type, .rowEstimate = 0});
  }
  bson_error_t err;
  // The loop ends the same way on exhaustion and on failure; only this check tells a full list
  // from a broken one.
  if (mongoc_cursor_error(cursor.get(), &err)) return Fail(MongoError(err));
  cursor.reset();
  for (auto& table : out) {
    // Views have no stored count, so their estimate stays 0.
    if (table.type != "collection" && table.type != "timeseries") continue;
    // Running out of time here costs only estimates: the names are already complete, and the
    // remaining tables keep 0.
    if (ctx.Done()) break;
    auto coll = lease.Collection(table.name);
    bson_t* opts = BCON_NEW("maxTimeMS", BCON_INT64(BudgetMs(ctx, 3000)));
    int64_t n = mongoc_collection_estimated_document_count(coll.get(), opts, nullptr, nullptr, &err);
    bson_destroy(opts);
    table.rowEstimate = n < 0 ? 0 : n;
  }
  std::sort(out.begin(), out.end(), [](const TableInfo& a, const TableInfo& b) { return a.name < b.name; });
  return out;
}

// The first caller sends hello and concurrent callers wait for its answer. A setName marks a
// replica-set member, and the message "isdbgrid" marks a mongos router; a standalone server
// reports neither, so the result stays false.
bool MongoClient::Transactions(const Context& ctx) {
  std::call_once(probe_, [&] {
    auto lease = Lease();
    MongoDatabase admin(mongoc_client_get_database(lease.Client(), "admin"));
    bson_t* cmd = BCON_NEW("hello", BCON_INT32(1));
    BsonReply reply;
    auto done = RunMongoCommand(ctx, admin.get(), cmd, reply.Get());
    bson_destroy(cmd);
    if (!done) return;
    bson_iter_t it;
    if (bson_iter_init_find(&it, reply.Get(), "setName") && BSON_ITER_HOLDS_UTF8(&it) &&
        *bson_iter_utf8(&it, nullptr) != '\0') {
      tx_ = true;
    }
    if (bson_iter_init_find(&it, reply.Get(), "msg") && BSON_ITER_HOLDS_UTF8(&it) &&
        std::string_view(bson_iter_utf8(&it, nullptr)) == "isdbgrid") {
      tx_ = true;
    }
  });
  return tx_;
}

}  // namespace brume::db
