// Accounts (MySQL, MariaDB) and roles (PostgreSQL): reading them with their database-level
// privileges, and building the statements that create, change and drop them. The builders
// only return text; it runs through the reviewed write path like any other statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "db/client.h"

namespace brume::db {

// One shape for both engines. The MySQL reader leaves bypassRls, validUntil and memberOf at their
// defaults.
struct DBUser {
  std::string name;
  std::string host;  // MySQL account host pattern
  bool superuser = false;
  // For MySQL this is derived: the opposite of locked.
  bool canLogin = false;
  bool createDb = false;
  bool createRole = false;
  bool replication = false;
  bool bypassRls = false;
  bool locked = false;
  std::string plugin;
  // -1 is PostgreSQL's value for no limit; the MySQL reader sets it for each account.
  int64_t connLimit = -1;
  std::string validUntil;
  std::vector<std::string> memberOf;
  bool isSystem = false;
};
void to_json(nlohmann::json& j, const DBUser& v);
void from_json(const nlohmann::json& j, DBUser& v);

// ParseMySQLShowGrants makes one entry per database and merges further lines for the same database
// into it.
struct DBPrivilegeEntry {
  std::string database;  // "*": every database (global)
  std::vector<std::string> privileges;
  bool grantOption = false;
  std::string raw;  // the SHOW GRANTS line that first produced the entry
};
void to_json(nlohmann::json& j, const DBPrivilegeEntry& v);
void from_json(const nlohmann::json& j, DBPrivilegeEntry& v);

struct DBUserDetail {
  DBUser user;
  std::vector<DBPrivilegeEntry> grants;
  // The trimmed, non-blank SHOW GRANTS lines on MySQL, including those that grants does not
  // represent, such as grants on single tables.
  std::vector<std::string> rawGrants;
  // On MySQL this is the fixed list of MysqlPrivileges, whatever the account holds.
  std::vector<std::string> availablePrivileges;
  std::vector<std::string> availableRoles;
  // Left empty on MySQL when the databases cannot be listed; the detail is still returned.
  std::vector<std::string> databases;
};
void to_json(nlohmann::json& j, const DBUserDetail& v);
void from_json(const nlohmann::json& j, DBUserDetail& v);

struct UserCreateRequest {
  std::string name;
  // Blank means "%", any host, on MySQL.
  std::string host;
  // When empty, the MySQL statement has no IDENTIFIED BY clause.
  std::string password;
  // The MySQL builder reads none of the fields from here to connLimit.
  bool canLogin = false;
  bool superuser = false;
  bool createDb = false;
  bool createRole = false;
  bool replication = false;
  bool bypassRls = false;
  int64_t connLimit = 0;
  // MySQL knows "readonly", "readwrite" and "all", in any case; other text gives no GRANT.
  std::string preset;
  // Used together with preset. On MySQL a blank name makes the grant global.
  std::string database;
};
BRUME_JSON(UserCreateRequest, name, host, password, canLogin, superuser, createDb, createRole, replication, bypassRls,
           connLimit, preset, database)

struct UserUpdateRequest {
  std::string name;
  // Blank falls back to the host of the account as read, then to "%".
  std::string host;
  // Empty keeps the password. The MySQL builder looks at it whatever updateAttrs says.
  std::string password;
  bool canLogin = false;
  bool superuser = false;
  bool createDb = false;
  bool createRole = false;
  bool replication = false;
  bool bypassRls = false;
  bool locked = false;
  int64_t connLimit = 0;
  std::string validUntil;
  std::vector<std::string> memberOf;
  // The whole wanted state, not a list of changes: on MySQL a database the account holds but that
  // is absent here has its privileges revoked.
  std::vector<DBPrivilegeEntry> grants;
  // On MySQL this guards only the change of locked.
  bool updateAttrs = false;
  // Must be set for grants to be looked at on MySQL; otherwise an empty list would read as a wish
  // to revoke everything.
  bool updateGrants = false;
  std::string pgSchemaPreset;
  std::string pgSchemaName;
};
BRUME_JSON(UserUpdateRequest, name, host, password, canLogin, superuser, createDb, createRole, replication, bypassRls,
           locked, connLimit, validUntil, memberOf, grants, updateAttrs, updateGrants, pgSchemaPreset, pgSchemaName)

// Engine-independent entry points; the kind is the session client's.
Result<std::vector<DBUser>> ListUsers(const Context& ctx, Client& client);
Result<DBUserDetail> GetUserDetail(const Context& ctx, Client& client, std::string_view name, std::string_view host);
// The text may hold several statements, one per line.
Result<std::string> BuildCreateUserSQL(std::string_view kind, const UserCreateRequest& request);
// Empty text: nothing to change.
Result<std::string> BuildUpdateUserSQL(std::string_view kind, const DBUserDetail& current,
                                       const UserUpdateRequest& request);
Result<std::string> BuildDropUserSQL(std::string_view kind, std::string_view name, std::string_view host);

// MySQL and MariaDB.
Result<std::vector<DBUser>> ListMySQLUsers(const Context& ctx, Client& client);
Result<DBUserDetail> GetMySQLUserDetail(const Context& ctx, Client& client, std::string_view name,
                                        std::string_view host);
std::vector<DBPrivilegeEntry> ParseMySQLShowGrants(const std::vector<std::string>& lines);
// Returns the database unquoted and the table part as written.
std::pair<std::string, std::string> SplitMySQLGrantTarget(std::string_view target);
std::string UnquoteMySQLIdent(std::string_view text);
std::vector<std::string> SplitMySQLPrivList(std::string_view text);
Result<std::string> BuildMySQLCreateUserSQL(const UserCreateRequest& request);
std::vector<std::string> MysqlPresetPrivileges(std::string_view preset);
Result<std::string> BuildMySQLUpdateUserSQL(const DBUserDetail& current, const UserUpdateRequest& request);
// Fails on a name outside the editable list, which stops the whole update text.
Result<std::vector<std::string>> NormalizeMySQLPrivileges(const std::vector<std::string>& privileges);
std::string MysqlGrantTarget(std::string_view database);
// Ignores the order of the privileges and the raw line.
bool SamePrivilegeEntry(const DBPrivilegeEntry& a, const DBPrivilegeEntry& b);
// Returns the text with its surrounding quotes.
std::string MysqlString(std::string_view text);
const std::vector<std::string>& MysqlPrivileges();

// PostgreSQL.
Result<std::vector<DBUser>> ListPostgresUsers(const Context& ctx, Client& client);
Result<DBUserDetail> GetPostgresUserDetail(const Context& ctx, Client& client, std::string_view name);
Result<std::string> BuildPostgresCreateUserSQL(const UserCreateRequest& request);
Result<std::string> BuildPostgresUpdateUserSQL(const DBUserDetail& current, const UserUpdateRequest& request);
std::vector<std::string> BuildPostgresSchemaPresetSQL(std::string_view quoted_role, std::string_view schema,
                                                      std::string_view preset);
bool PgBool(std::string_view text);

// The items with sep between them.
std::string JoinWith(const std::vector<std::string>& items, std::string_view sep);

// Catalogue reads of both engines: the first result's rows, its error as a failure.
Result<std::vector<Row>> UserRows(const Context& ctx, Client& client, std::string_view sql, int64_t limit,
                                  std::string_view no_result);

}  // namespace brume::db
