// Opening a PostgreSQL client: connection settings, TLS attempts and the pool.
#include "db/postgres/postgres.h"

#include <fmt/format.h>

#include "db/postgres/pg_client.h"
#include "db/tls.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

// libpq consults ~/.postgresql/root.crt when no root file is named; a name that cannot
// exist keeps "verify nothing" from turning into a check against that file.
constexpr const char* kNoRootsFile = "/nonexistent/brume/no-root-certificates";

PgParams TLSParams(const TLSSettings& s) {
  PgParams p;
  switch (s.verify) {
    case TLSVerify::kFull: p.emplace_back("sslmode", "verify-full"); break;
    case TLSVerify::kChain: p.emplace_back("sslmode", "verify-ca"); break;
    case TLSVerify::kNone: p.emplace_back("sslmode", "require"); break;
  }
  if (s.verify == TLSVerify::kNone) {
    p.emplace_back("sslrootcert", kNoRootsFile);
  } else {
    p.emplace_back("sslrootcert", s.ca_file.empty() ? SystemRootsFile() : s.ca_file);
  }
  if (!s.cert_file.empty()) {
    p.emplace_back("sslcert", s.cert_file);
    p.emplace_back("sslkey", s.key_file);
  }
  p.emplace_back("ssl_min_protocol_version", "TLSv1.2");
  return p;
}

PgParams Join(const PgParams& a, const PgParams& b) {
  PgParams out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

Result<std::vector<PgParams>> ApplyPGSSL(const PgParams& base, const std::string& host, const std::string& ssl_mode,
                                         const store::TLSConfig& tls) {
  std::string mode = ssl_mode.empty() ? "prefer" : ssl_mode;
  static const char* k_modes[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
  if (std::find(std::begin(k_modes), std::end(k_modes), mode) == std::end(k_modes)) {
    return Failf("sslmode: invalid sslmode value: \"{}\"", mode);
  }
  if (!tls.HasCustomCerts() || scan::ToLower(mode) == "disable") {
    return std::vector<PgParams>{Join(base, {{"sslmode", mode}})};
  }
  auto built = BRUME_TRY(BuildTLSConfig(host, mode, tls.ca_cert_path, tls.client_cert_path, tls.client_key_path));
  PgParams plain = Join(base, {{"sslmode", "disable"}});
  PgParams secure = Join(base, TLSParams(*built));
  if (mode == "allow") return std::vector<PgParams>{plain, secure};
  if (mode == "prefer") return std::vector<PgParams>{secure, plain};
  return std::vector<PgParams>{secure};
}

Result<std::unique_ptr<PgClient>> OpenPostgres(const Context& ctx, const DialFunc& dial, const Config& cfg) {
  std::string host = cfg.host.empty() ? "127.0.0.1" : cfg.host;
  int port = cfg.port == 0 ? 5432 : cfg.port;
  std::string database = cfg.database.empty() ? "postgres" : cfg.database;
  PgParams base = {
      {"host", host},
      {"port", std::to_string(port)},
      {"user", cfg.user},
      {"password", cfg.password},
      {"dbname", database},
      {"application_name", "Brume"},
      {"client_encoding", "UTF8"},
      // Only the TLS modes decide about encryption (no GSSAPI attempt first).
      {"gssencmode", "disable"},
  };
  auto attempts = BRUME_TRY(ApplyPGSSL(base, host, cfg.ssl_mode, cfg.tls));

  auto opener = [attempts, dial, host, port](const Context& c) -> Result<std::shared_ptr<PgConn>> {
    if (!dial) return PgConn::Connect(c, attempts, std::chrono::seconds(10));
    // Through a tunnel: connect to its local end; the host name stays for TLS checks and
    // is never looked up here.
    auto endpoint = BRUME_TRY(dial(c, host, port));
    std::vector<PgParams> routed = attempts;
    for (auto& params : routed) {
      for (auto& [k, v] : params) {
        if (k == "port") v = std::to_string(endpoint.port);
      }
      params.emplace_back("hostaddr", endpoint.host);
    }
    auto conn = PgConn::Connect(c, routed, std::chrono::seconds(10));
    if (conn) return conn;
    // libpq names the tunnel's loopback end; the user knows the server by its own address.
    std::string text = conn.error().Message();
    auto replace = [&text](const std::string& from, const std::string& to) {
      for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    };
    replace(fmt::format(" ({}), port {}", endpoint.host, endpoint.port), fmt::format(", port {}", port));
    replace(fmt::format("\"{}\", port {}", endpoint.host, endpoint.port), fmt::format("\"{}\", port {}", host, port));
    replace(fmt::format(", port {} failed", port), fmt::format(", port {} (through the SSH tunnel) failed", port));
    return Fail(conn.error().WithMessage(std::move(text)));
  };
  auto pool = std::make_unique<PgPool>(opener, PoolLimits{6, std::chrono::minutes(5)});
  auto client = std::make_unique<PgClient>(std::move(pool), database);
  if (auto ping = client->Ping(ctx); !ping) {
    client->Close();
    return Fail(ping.error());
  }
  return client;
}

}  // namespace brume::db
