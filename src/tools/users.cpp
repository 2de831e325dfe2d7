/*
 * Turns account data into JSON and back, and routes each account operation to the MySQL or
 * PostgreSQL implementation by the kind of engine. Reads take the kind from the client, while the
 * statement builders are given it as text and touch no server. An update is built from two inputs,
 * the detail read earlier and the requested state, so GetUserDetail comes before
 * BuildUpdateUserSQL. Dropping an account is simple enough to be built here for both engines. Any
 * other kind ends in an error, never in an empty result.
 */
#include "tools/users.h"

#include <fmt/format.h>

#include "base/encoding.h"
#include "db/dialect.h"

namespace brume::db {
namespace {

// Keys the screens expect to be absent rather than empty.
void DropEmpty(nlohmann::json& j, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    // nlohmann's empty() is false for a string of any length, so strings are tested through their
    // own text. For arrays and objects it means no elements, for null it is true, and numbers and
    // booleans are never empty, so false and 0 stay.
    bool empty = it->is_string() ? it->get_ref<const std::string&>().empty() : it->empty();
    if (empty) j.erase(it);
  }
}

Error Unsupported(std::string_view kind) { return Error(fmt::format("user management is not supported for {}", kind)); }
Error UnsupportedRead(std::string_view kind) {
  return Error(fmt::format("user management is supported for PostgreSQL, MySQL, and MariaDB (not {})", kind));
}

}  // namespace

void to_json(nlohmann::json& j, const DBUser& v) {
  j = nlohmann::json::object();
  BRUME_JSON_PUT(j, v, name, host, superuser, canLogin, createDb, createRole, replication, bypassRls, locked, plugin,
                 connLimit, validUntil, memberOf, isSystem);
  // A PostgreSQL role has no host or plugin, and a MySQL account read here has no validUntil or
  // memberOf, so these keys come and go with the engine.
  DropEmpty(j, {"host", "plugin", "validUntil", "memberOf"});
}
void from_json(const nlohmann::json& j, DBUser& v) {
  BRUME_JSON_GET(j, v, name, host, superuser, canLogin, createDb, createRole, replication, bypassRls, locked, plugin,
                 connLimit, validUntil, memberOf, isSystem);
}
void to_json(nlohmann::json& j, const DBPrivilegeEntry& v) {
  j = nlohmann::json::object();
  BRUME_JSON_PUT(j, v, database, privileges, grantOption, raw);
  DropEmpty(j, {"raw"});
}
void from_json(const nlohmann::json& j, DBPrivilegeEntry& v) {
  BRUME_JSON_GET(j, v, database, privileges, grantOption, raw);
}
void to_json(nlohmann::json& j, const DBUserDetail& v) {
  j = nlohmann::json::object();
  BRUME_JSON_PUT(j, v, user, grants, rawGrants, availablePrivileges, availableRoles, databases);
  // The keys grants, availablePrivileges and databases are not listed, so they stay in the JSON as
  // empty arrays.
  DropEmpty(j, {"rawGrants", "availableRoles"});
}
void from_json(const nlohmann::json& j, DBUserDetail& v) {
  BRUME_JSON_GET(j, v, user, grants, rawGrants, availablePrivileges, availableRoles, databases);
}

std::string JoinWith(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

Result<std::vector<Row>> UserRows(const Context& ctx, Client& client, std::string_view sql, int64_t limit,
                                  std::string_view no_result) {
  auto results = BRUME_TRY(client.Execute(ctx, sql, limit));
  // Three failures are kept apart: the call itself failing, no result at all, which gives the
  // caller's no_result text, and a result that carries the server's error.
  if (results.empty()) return Fail(std::string(no_result));
  if (!results[0].error.empty()) return Fail(results[0].error);
  return std::move(results[0].rows);
}

Result<std::vector<DBUser>> ListUsers(const Context& ctx, Client& client) {
  const std::string kind = client.Kind();
  if (IsMySQLFamily(kind)) return ListMySQLUsers(ctx, client);
  if (kind == "postgres") return ListPostgresUsers(ctx, client);
  return Fail(UnsupportedRead(kind));
}

Result<DBUserDetail> GetUserDetail(const Context& ctx, Client& client, std::string_view name, std::string_view host) {
  const std::string kind = client.Kind();
  if (IsMySQLFamily(kind)) return GetMySQLUserDetail(ctx, client, name, host);
  // The host is not passed on, since a PostgreSQL role is identified by its name alone.
  if (kind == "postgres") return GetPostgresUserDetail(ctx, client, name);
  return Fail(UnsupportedRead(kind));
}

Result<std::string> BuildCreateUserSQL(std::string_view kind, const UserCreateRequest& request) {
  if (IsMySQLFamily(kind)) return BuildMySQLCreateUserSQL(request);
  if (kind == "postgres") return BuildPostgresCreateUserSQL(request);
  return Fail(Unsupported(kind));
}

Result<std::string> BuildUpdateUserSQL(std::string_view kind, const DBUserDetail& current,
                                       const UserUpdateRequest& request) {
  if (IsMySQLFamily(kind)) return BuildMySQLUpdateUserSQL(current, request);
  if (kind == "postgres") return BuildPostgresUpdateUserSQL(current, request);
  return Fail(Unsupported(kind));
}

Result<std::string> BuildDropUserSQL(std::string_view kind, std::string_view name, std::string_view host) {
  // Trimming serves only the test for a blank name; the statement uses the name as given.
  if (TrimSpace(name).empty()) return Fail("user name is required");
  if (kind == "postgres") return fmt::format("DROP ROLE {};", Dialect("postgres").QuoteIdent(name));
  if (IsMySQLFamily(kind)) {
    // MySQL names an account by two string literals, not by an identifier: "app" with an empty
    // host gives 'app'@'%'.
    return fmt::format("DROP USER {}@{};\nFLUSH PRIVILEGES;", MysqlString(name),
                       MysqlString(host.empty() ? "%" : host));
  }
  return Fail(Unsupported(kind));
}

}  // namespace brume::db
