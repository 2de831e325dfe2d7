// Which containers are database servers, on which port, and with which credentials.
#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/encoding.h"
#include "base/port.h"
#include "base/unicode.h"
#include "docker/docker.h"

namespace brume::docker {
namespace {

// Tools that publish a database's port but are not servers themselves.
constexpr std::array<std::string_view, 20> kExcludedImageWords = {
    "exporter",     "pgadmin",       "adminer",   "phpmyadmin", "mongo-express", "redis-commander",
    "redisinsight", "redis-insight", "commander", "dashboard",  "backup",        "metrics",
    "monitor",      "proxy",         "client",    "cli",        "gui",           "web",
    "ui",           "studio"};

// A row matches when one entry of one list hits. The first three lists are compared with the last
// path segment, the fourth with the whole repository.
struct ImageRule {
  std::string_view kind;
  std::initializer_list<std::string_view> equals;
  std::initializer_list<std::string_view> begins;
  std::initializer_list<std::string_view> ends;
  // The leading slash requires a namespace or registry in front: "acme/postgres16" hits through
  // "/postgres", while a bare "postgres16" matches nothing.
  std::initializer_list<std::string_view> repoContains;
};

// Checked in order: mariadb before mysql, since "mariadb-" images also end in neither.
const ImageRule kImageRules[] = {
    {"mariadb", {"mariadb"}, {"mariadb-"}, {"-mariadb"}, {}},
    {"postgres",
     {"postgres", "postgresql", "postgis", "timescaledb", "timescaledb-ha", "pgvector", "paradedb"},
     {"postgres-", "postgresql-", "postgis-", "timescaledb-"},
     {"-postgres", "-postgresql"},
     {"/postgres", "/postgis", "/timescaledb", "/pgvector"}},
    {"mysql", {"mysql", "mysql-server", "percona", "percona-server"}, {"mysql-", "percona-"}, {"-mysql"}, {"/mysql"}},
    {"mongodb",
     {"mongo", "mongodb", "mongodb-community-server", "mongodb-enterprise-server"},
     {"mongo-", "mongodb-"},
     {"-mongo", "-mongodb"},
     {}},
    {"redis",
     {"redis", "redis-stack", "redis-stack-server", "valkey", "dragonfly", "keydb"},
     {"redis-", "valkey-"},
     {"-redis", "-valkey"},
     {}},
};

// The first of the variables whose trimmed value is not empty (the value as set).
std::string FirstOf(const std::map<std::string, std::string>& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    auto it = env.find(std::string(name));
    // A blank value counts as unset, so a later name gets its turn; a password that is used keeps
    // its spaces.
    if (it != env.end() && !TrimUnicodeSpace(it->second).empty()) return it->second;
  }
  return "";
}

// 0 for 127.0.0.1, 1 for every address, 2 for any other.
int AddressRank(std::string_view ip) {
  if (ip == "127.0.0.1") return 0;
  if (ip.empty() || ip == "0.0.0.0") return 1;
  return 2;
}

}  // namespace

std::string ImageRepo(std::string_view image) {
  std::string repo = AsciiLower(TrimUnicodeSpace(image));
  // The digest goes first because it holds a colon itself: in "postgres:16@sha256:ab" the last
  // colon is the digest's, and cutting there would leave the tag.
  if (auto at = repo.find('@'); at != std::string::npos) repo.resize(at);
  auto colon = repo.rfind(':');
  auto slash = repo.rfind('/');
  // A colon before the last slash belongs to a registry port, not a tag: "localhost:5000/postgres"
  // stays whole, "localhost:5000/postgres:16" loses ":16".
  if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) repo.resize(colon);
  return repo;
}

// Substring search over the whole repository, namespace included: "web" excludes
// "webapps/postgres". The words are lower case, so callers pass the result of ImageRepo.
bool IsExcludedImage(std::string_view repo) {
  return std::ranges::any_of(kExcludedImageWords, [&](std::string_view w) { return repo.find(w) != repo.npos; });
}

std::string EngineFromImage(std::string_view image) {
  std::string repo = ImageRepo(image);
  auto slash = repo.rfind('/');
  std::string name = slash == std::string::npos ? repo : repo.substr(slash + 1);
  // Exclusion comes before the rules, since "postgres-exporter" would satisfy "postgres-".
  if (name.empty() || IsExcludedImage(repo)) return "";
  for (const ImageRule& rule : kImageRules) {
    auto any = [](std::initializer_list<std::string_view> list, auto pred) { return std::ranges::any_of(list, pred); };
    if (any(rule.equals, [&](std::string_view w) { return name == w; }) ||
        any(rule.begins, [&](std::string_view w) { return name.starts_with(w); }) ||
        any(rule.ends, [&](std::string_view w) { return name.ends_with(w); }) ||
        any(rule.repoContains, [&](std::string_view w) { return repo.find(w) != repo.npos; })) {
      return std::string(rule.kind);
    }
  }
  return "";
}

std::optional<PortMatch> MatchContainer(std::string_view image, const std::vector<ApiPort>& ports) {
  std::vector<ApiPort> published;
  for (const ApiPort& p : ports) {
    std::string type = AsciiLower(p.type);
    // Without a host port there is nothing to connect to; a missing protocol is read as TCP.
    if (p.public_port > 0 && (type.empty() || type == "tcp")) published.push_back(p);
  }
  if (published.empty()) return std::nullopt;
  std::ranges::stable_sort(published, [](const ApiPort& a, const ApiPort& b) {
    int ra = AddressRank(a.ip), rb = AddressRank(b.ip);
    if (ra != rb) return ra < rb;
    return a.public_port < b.public_port;
  });
  if (std::string kind = EngineFromImage(image); !kind.empty()) {
    int wanted = DefaultPortForKind(kind);
    for (const ApiPort& p : published) {
      if (p.private_port == wanted) return PortMatch{kind, p.public_port};
    }
    // A known image may listen on a port other than its default, so the best-ranked mapping is
    // taken.
    return PortMatch{kind, published.front().public_port};
  }
  // An empty kind means excluded or unknown, and only the unknown may be guessed by port: a proxy
  // image publishing 5432 must not be listed as postgres.
  if (IsExcludedImage(ImageRepo(image))) return std::nullopt;
  for (const ApiPort& p : published) {
    // The sorted mappings decide, not the order of the cases. MariaDB under an unrecognised image
    // name comes out as mysql, through 3306.
    switch (p.private_port) {
      case 3306: return PortMatch{"mysql", p.public_port};
      case 5432: return PortMatch{"postgres", p.public_port};
      case 6379: return PortMatch{"redis", p.public_port};
      case 27017: return PortMatch{"mongodb", p.public_port};
      default: break;
    }
  }
  return std::nullopt;
}

std::map<std::string, std::string> ParseEnv(const std::vector<std::string>& env) {
  std::map<std::string, std::string> out;
  for (const std::string& entry : env) {
    auto eq = entry.find('=');
    // Splitting at the first equals sign keeps later ones in the value: "A=b=c" gives "b=c".
    // Entries without a sign or a name are dropped; a repeated name takes its last value.
    if (eq == std::string::npos || eq == 0) continue;
    out[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return out;
}

bool IsTruthy(std::string_view value) {
  std::string v = AsciiLower(TrimUnicodeSpace(value));
  return v == "1" || v == "y" || v == "on" || v == "yes" || v == "true";
}

std::string ExtractRedisRequirePass(const std::vector<std::string>& cmd) {
  for (size_t i = 0; i < cmd.size(); ++i) {
    std::string_view arg = TrimUnicodeSpace(cmd[i]);
    // The flag in last place has no value and is passed over; the following argument is returned
    // untrimmed.
    if (arg == "--requirepass" && i + 1 < cmd.size()) return cmd[i + 1];
    if (arg.starts_with("--requirepass=")) return std::string(arg.substr(14));
  }
  return "";
}

Credentials ExtractCredentials(std::string_view kind, const std::map<std::string, std::string>& env,
                               const std::vector<std::string>& cmd) {
  Credentials c;
  if (kind == "postgres") {
    c.user = FirstOf(env, {"POSTGRES_USER", "POSTGRESQL_USERNAME", "PGUSER"});
    // The default must be set before the database is chosen, which falls back to the user: with
    // nothing set, both become "postgres".
    if (c.user.empty()) c.user = "postgres";
    c.password = FirstOf(env, {"POSTGRES_PASSWORD", "POSTGRESQL_PASSWORD", "PGPASSWORD"});
    c.database = FirstOf(env, {"POSTGRES_DB", "POSTGRESQL_DATABASE", "PGDATABASE"});
    if (c.database.empty()) c.database = c.user;
  } else if (kind == "mysql" || kind == "mariadb") {
    bool maria = kind == "mariadb";
    std::string root =
        maria ? FirstOf(env, {"MARIADB_ROOT_PASSWORD", "MYSQL_ROOT_PASSWORD"}) : FirstOf(env, {"MYSQL_ROOT_PASSWORD"});
    std::string app_user = maria ? FirstOf(env, {"MARIADB_USER", "MYSQL_USER"}) : FirstOf(env, {"MYSQL_USER"});
    std::string app_password =
        maria ? FirstOf(env, {"MARIADB_PASSWORD", "MYSQL_PASSWORD"}) : FirstOf(env, {"MYSQL_PASSWORD"});
    // A root password beats the application account even when both are set.
    if (!root.empty()) {
      c.user = "root";
      c.password = root;
    } else if (!app_user.empty()) {
      c.user = app_user;
      c.password = app_password;
    } else {
      std::string allow_empty = maria ? FirstOf(env, {"MARIADB_ALLOW_EMPTY_ROOT_PASSWORD", "MYSQL_ALLOW_EMPTY_PASSWORD",
                                                      "ALLOW_EMPTY_PASSWORD"})
                                      : FirstOf(env, {"MYSQL_ALLOW_EMPTY_PASSWORD", "ALLOW_EMPTY_PASSWORD"});
      c.user = "root";
      // With neither a root password nor a user name, root is tried: with an empty password if the
      // container allows that, otherwise with whatever application password was set.
      if (!IsTruthy(allow_empty)) c.password = app_password;
    }
    c.database = maria ? FirstOf(env, {"MARIADB_DATABASE", "MYSQL_DATABASE"}) : FirstOf(env, {"MYSQL_DATABASE"});
  } else if (kind == "mongodb") {
    c.user = FirstOf(env, {"MONGO_INITDB_ROOT_USERNAME", "MONGODB_ROOT_USER", "MONGODB_USERNAME"});
    c.password = FirstOf(env, {"MONGO_INITDB_ROOT_PASSWORD", "MONGODB_ROOT_PASSWORD", "MONGODB_PASSWORD"});
    c.database = FirstOf(env, {"MONGO_INITDB_DATABASE", "MONGODB_DATABASE"});
    // MongoDB's image creates its root user in admin, so a login without a named database goes
    // there. Without a user the name stays empty.
    if (c.database.empty() && !c.user.empty()) c.database = "admin";
    // Keeps the driver on this address; a replica set would otherwise announce member names that
    // often resolve only inside the container network.
    c.params = "directConnection=true";
  } else if (kind == "redis") {
    c.user = FirstOf(env, {"REDIS_USER", "REDIS_ACL_USER"});
    c.password = FirstOf(env, {"REDIS_PASSWORD", "VALKEY_PASSWORD"});
    // The environment wins; the command line is searched only when it gives no password.
    if (c.password.empty()) c.password = ExtractRedisRequirePass(cmd);
    c.database = "0";
  }
  return c;
}

}  // namespace brume::docker
