// PostgreSQL roles, their database privileges and the quick schema grants.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "base/encoding.h"
#include "db/dialect.h"
#include "sqltext/sqltext_scan.h"
#include "tools/users.h"

namespace brume::db {
namespace {

// The order here is tied to the SELECT in GetPostgresUserDetail, where entry i labels result
// column i + 1. The spellings matter too: BuildPostgresUpdateUserSQL looks these words up in sets
// filled by ReadPGPrivilege, so both must use the same text.
const char* const kDBPrivileges[] = {"CONNECT", "CREATE", "TEMPORARY"};

std::string Ident(std::string_view name) { return Dialect("postgres").QuoteIdent(name); }
std::string Text(std::string_view value) { return Dialect("postgres").Literal(std::string(value)); }

// The database privileges a request may name, as the set of privileges each stands for.
Result<std::vector<std::string>> ReadPGPrivilege(const std::string& given) {
  // Aliases are folded to one spelling so that later set comparisons match: " temp " is trimmed
  // and uppercased to TEMP, then becomes TEMPORARY. ALL expands to the three single privileges,
  // which lets it be compared one privilege at a time.
  static const std::map<std::string, std::vector<std::string>> accepted{{"CONNECT", {"CONNECT"}},
                                                                        {"CREATE", {"CREATE"}},
                                                                        {"TEMPORARY", {"TEMPORARY"}},
                                                                        {"TEMP", {"TEMPORARY"}},
                                                                        {"ALL", {"CONNECT", "CREATE", "TEMPORARY"}}};
  auto it = accepted.find(scan::ToUpper(TrimSpace(given)));
  if (it == accepted.end()) return Failf("unsupported PostgreSQL database privilege {:?}", given);
  return it->second;
}

}  // namespace

// PostgreSQL prints booleans as t or f in text form. Whatever is not one of the accepted words
// counts as false, including the empty string that callers substitute for NULL.
bool PgBool(std::string_view text) {
  std::string l = scan::ToLower(text);
  return l == "t" || l == "true" || l == "1";
}

Result<std::vector<DBUser>> ListPostgresUsers(const Context& ctx, Client& client) {
  // Cells are read by position below, so the column order must stay in step with the cell()
  // indexes. COALESCE turns a missing expiry into an empty string.
  auto rows = BRUME_TRY(UserRows(ctx, client,
                                 "SELECT rolname, rolsuper, rolcanlogin, rolcreatedb, rolcreaterole, rolreplication, "
                                 "rolbypassrls, rolconnlimit, COALESCE(rolvaliduntil::text, '') FROM "
                                 "pg_catalog.pg_roles ORDER BY rolname",
                                 2000, "could not read pg_roles"));
  // Maps a member's name to the roles it belongs to. A failure of this second query is tolerated:
  // the roles are still listed, with empty memberships.
  std::map<std::string, std::vector<std::string>> members;
  if (auto m = UserRows(ctx, client,
                        "SELECT m.rolname, r.rolname FROM pg_catalog.pg_auth_members am JOIN pg_catalog.pg_roles m ON "
                        "am.member = m.oid JOIN pg_catalog.pg_roles r ON am.roleid = r.oid ORDER BY m.rolname, "
                        "r.rolname",
                        5000, "")) {
    for (const auto& row : *m) {
      if (row.size() >= 2) members[row[0].value_or("")].push_back(row[1].value_or(""));
    }
  }
  std::vector<DBUser> out;
  for (const auto& row : rows) {
    // Guards cell(8), the highest index used below.
    if (row.size() < 9) continue;
    auto cell = [&](size_t i) { return row[i].value_or(""); };
    DBUser u;
    u.name = cell(0);
    u.superuser = PgBool(cell(1));
    u.canLogin = PgBool(cell(2));
    u.createDb = PgBool(cell(3));
    u.createRole = PgBool(cell(4));
    u.replication = PgBool(cell(5));
    u.bypassRls = PgBool(cell(6));
    std::string limit = cell(7);
    int64_t n = 0;
    // The catalog reports -1 for a role without a connection limit, and that value is kept as it
    // is. Text that does not parse becomes 0.
    if (std::from_chars(limit.data(), limit.data() + limit.size(), n).ec != std::errc()) n = 0;
    u.connLimit = n;
    u.validUntil = cell(8);
    u.memberOf = members[u.name];
    // PostgreSQL reserves the pg_ prefix for its own predefined roles.
    u.isSystem = u.name.starts_with("pg_");
    out.push_back(std::move(u));
  }
  return out;
}

// One pass over ListPostgresUsers splits the roles: the exact name match becomes the user, and the
// others become the roles it could join. An unknown name is an error, while failures to read
// databases or privileges just leave those lists empty.
Result<DBUserDetail> GetPostgresUserDetail(const Context& ctx, Client& client, std::string_view name) {
  auto roles = BRUME_TRY(ListPostgresUsers(ctx, client));
  DBUserDetail d;
  bool found = false;
  for (auto& r : roles) {
    if (r.name == name) {
      d.user = r;
      found = true;
    } else {
      d.availableRoles.push_back(r.name);
    }
  }
  if (!found) return Failf("role {:?} not found", name);
  if (auto dbs = client.ListDatabases(ctx)) d.databases = std::move(*dbs);
  // has_database_privilege takes the role name as a text value, so it is quoted as a literal and
  // not as an identifier. The function reports effective rights, including those that come from
  // PUBLIC or an inherited role.
  const std::string role = Text(name);
  std::string sql = fmt::format(
      "SELECT d.datname,\n\t\thas_database_privilege({0}, d.datname, 'CONNECT'),\n"
      "\t\thas_database_privilege({0}, d.datname, 'CREATE'),\n\t\thas_database_privilege({0}, d.datname, 'TEMP')\n"
      "\t\tFROM pg_catalog.pg_database d\n\t\tWHERE NOT d.datistemplate\n\t\tORDER BY d.datname",
      role);
  if (auto rows = UserRows(ctx, client, sql, 2000, "")) {
    for (const auto& row : *rows) {
      if (row.size() < 4) continue;
      DBPrivilegeEntry e{row[0].value_or(""), {}, false, ""};
      // Column 0 is the database name, hence the offset. A row of app, t, f, t yields CONNECT and
      // TEMPORARY.
      for (size_t i = 0; i < 3; ++i) {
        if (PgBool(row[i + 1].value_or(""))) e.privileges.emplace_back(kDBPrivileges[i]);
      }
      if (!e.privileges.empty()) d.grants.push_back(std::move(e));
    }
  }
  d.availablePrivileges = {"CONNECT", "CREATE", "TEMPORARY"};
  return d;
}

// The role must arrive already quoted, whereas the schema is quoted here. The preset is matched
// exactly in lower case, and an unknown one yields no statements. Every template takes the schema
// first and the role second.
std::vector<std::string> BuildPostgresSchemaPresetSQL(std::string_view quoted_role, std::string_view schema,
                                                      std::string_view preset) {
  std::vector<const char*> forms;
  if (preset == "readonly") {
    // USAGE on the schema is needed before its tables can be reached. The grant on ALL TABLES
    // covers only tables that exist now; the default privileges cover later ones, created by the
    // role that runs the statement.
    forms = {"GRANT USAGE ON SCHEMA {} TO {};", "GRANT SELECT ON ALL TABLES IN SCHEMA {} TO {};",
             "ALTER DEFAULT PRIVILEGES IN SCHEMA {} GRANT SELECT ON TABLES TO {};"};
  } else if (preset == "readwrite") {
    // Sequences need their own grants, since inserting into a serial column calls nextval on its
    // sequence.
    forms = {"GRANT USAGE ON SCHEMA {} TO {};",
             "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA {} TO {};",
             "GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA {} TO {};",
             "ALTER DEFAULT PRIVILEGES IN SCHEMA {} GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO {};",
             "ALTER DEFAULT PRIVILEGES IN SCHEMA {} GRANT USAGE, SELECT ON SEQUENCES TO {};"};
  } else if (preset == "all") {
    forms = {"GRANT ALL PRIVILEGES ON SCHEMA {} TO {};", "GRANT ALL PRIVILEGES ON ALL TABLES IN SCHEMA {} TO {};",
             "GRANT ALL PRIVILEGES ON ALL SEQUENCES IN SCHEMA {} TO {};"};
  } else if (preset == "revoke") {
    forms = {"REVOKE ALL PRIVILEGES ON ALL TABLES IN SCHEMA {} FROM {};",
             "REVOKE ALL PRIVILEGES ON ALL SEQUENCES IN SCHEMA {} FROM {};",
             "REVOKE ALL PRIVILEGES ON SCHEMA {} FROM {};"};
  }
  std::vector<std::string> out;
  out.reserve(forms.size());
  const std::string s = Ident(schema);
  for (const char* f : forms) out.push_back(fmt::format(fmt::runtime(f), s, quoted_role));
  return out;
}

Result<std::string> BuildPostgresCreateUserSQL(const UserCreateRequest& r) {
  std::string name(TrimSpace(r.name));
  if (name.empty()) return Fail("role name is required");
  // Starting with LOGIN or NOLOGIN means the WITH clause below is never empty.
  std::vector<std::string> opts{r.canLogin ? "LOGIN" : "NOLOGIN"};
  if (r.superuser) opts.emplace_back("SUPERUSER");
  if (r.createDb) opts.emplace_back("CREATEDB");
  if (r.createRole) opts.emplace_back("CREATEROLE");
  if (r.replication) opts.emplace_back("REPLICATION");
  if (r.bypassRls) opts.emplace_back("BYPASSRLS");
  // Both 0 and -1 leave the clause out, so the new role gets the server default of no limit.
  if (r.connLimit != 0 && r.connLimit != -1) opts.push_back(fmt::format("CONNECTION LIMIT {}", r.connLimit));
  if (!r.password.empty()) opts.push_back("PASSWORD " + Text(r.password));
  const std::string role = Ident(name);
  // CREATE ROLE must come first because the statements appended after it name the role.
  std::vector<std::string> out{fmt::format("CREATE ROLE {} WITH {};", role, JoinWith(opts, " "))};
  std::string preset = scan::ToLower(TrimSpace(r.preset));
  if (!preset.empty()) {
    std::string db(TrimSpace(r.database));
    if (!db.empty() && db != "*") out.push_back(fmt::format("GRANT CONNECT ON DATABASE {} TO {};", Ident(db), role));
    for (auto& s : BuildPostgresSchemaPresetSQL(role, "public", preset)) out.push_back(std::move(s));
  }
  return JoinWith(out, "\n");
}

// Compares the role's present state with the request and emits only the differences, so a request
// that changes nothing gives an empty string. The current detail must describe the same role, or
// the REVOKE and GRANT lines would be worked out from the wrong starting point.
Result<std::string> BuildPostgresUpdateUserSQL(const DBUserDetail& current, const UserUpdateRequest& r) {
  std::string name(TrimSpace(r.name));
  if (name.empty()) return Fail("role name is required");
  const std::string role = Ident(name);
  const DBUser& now = current.user;
  std::vector<std::string> opts, out;
  if (r.updateAttrs) {
    auto flag = [&](bool want, bool have, const char* word) {
      // Each attribute has a negated form made with NO: dropping LOGIN gives NOLOGIN, and an
      // unchanged flag adds nothing.
      if (want != have) opts.push_back(want ? word : std::string("NO") + word);
    };
    flag(r.canLogin, now.canLogin, "LOGIN");
    flag(r.superuser, now.superuser, "SUPERUSER");
    flag(r.createDb, now.createDb, "CREATEDB");
    flag(r.createRole, now.createRole, "CREATEROLE");
    flag(r.replication, now.replication, "REPLICATION");
    flag(r.bypassRls, now.bypassRls, "BYPASSRLS");
    if (r.connLimit != now.connLimit) opts.push_back(fmt::format("CONNECTION LIMIT {}", r.connLimit));
    std::string until(TrimSpace(r.validUntil));
    if (until != TrimSpace(now.validUntil)) {
      // Clearing the expiry has to be written out as infinity, because omitting the clause would
      // keep the old date.
      opts.push_back(until.empty() ? "VALID UNTIL 'infinity'" : "VALID UNTIL " + Text(until));
    }
  }
  // Kept outside updateAttrs so a password can be changed alone; an empty one leaves the present
  // password in place.
  if (!r.password.empty()) opts.push_back("PASSWORD " + Text(r.password));
  if (!opts.empty()) out.push_back(fmt::format("ALTER ROLE {} WITH {};", role, JoinWith(opts, " ")));

  if (r.updateAttrs) {
    // Sets remove duplicates and make the difference simple: with have {a, b} and want {b, c}, a
    // is revoked, c is granted and b is untouched.
    std::set<std::string> have, want;
    for (const auto& m : now.memberOf) {
      if (!m.empty()) have.insert(m);
    }
    for (const auto& m : r.memberOf) {
      if (!m.empty()) want.insert(m);
    }
    for (const auto& m : have) {
      if (!want.contains(m)) out.push_back(fmt::format("REVOKE {} FROM {};", Ident(m), role));
    }
    for (const auto& m : want) {
      // PostgreSQL rejects a role as a member of itself.
      if (!have.contains(m) && m != name) out.push_back(fmt::format("GRANT {} TO {};", Ident(m), role));
    }
  }

  if (r.updateGrants) {
    std::map<std::string, std::set<std::string>> have, want;
    for (const auto& e : current.grants) {
      for (const auto& p : e.privileges) {
        if (!p.empty()) have[e.database].insert(p);
      }
    }
    for (const auto& e : r.grants) {
      std::string db(TrimSpace(e.database));
      if (db.empty() || db == "*") continue;
      std::set<std::string> privs;
      for (const auto& p : e.privileges) {
        // An unsupported privilege returns the error from here, so no partial script is produced.
        // Repeated entries for one database are merged into a single set.
        for (auto& one : BRUME_TRY(ReadPGPrivilege(p))) privs.insert(one);
      }
      if (!privs.empty()) want[db].insert(privs.begin(), privs.end());
    }
    // The union also visits databases present on one side only; one missing from the request has
    // its listed privileges revoked. Names are gathered beforehand because the lookups below
    // insert empty entries into both maps.
    std::set<std::string> dbs;
    for (const auto& [k, _] : have) dbs.insert(k);
    for (const auto& [k, _] : want) dbs.insert(k);
    for (const auto& db : dbs) {
      std::vector<std::string> grant, revoke;
      for (const char* p : kDBPrivileges) {
        // If the role has CONNECT and CREATE and the request names CONNECT and TEMP, CREATE is
        // revoked and TEMPORARY is granted.
        bool w = want[db].contains(p), h = have[db].contains(p);
        if (w && !h) grant.emplace_back(p);
        if (h && !w) revoke.emplace_back(p);
      }
      if (!revoke.empty()) {
        out.push_back(fmt::format("REVOKE {} ON DATABASE {} FROM {};", JoinWith(revoke, ", "), Ident(db), role));
      }
      if (!grant.empty()) {
        out.push_back(fmt::format("GRANT {} ON DATABASE {} TO {};", JoinWith(grant, ", "), Ident(db), role));
      }
    }
  }

  // The preset is applied last and does not depend on updateAttrs or updateGrants. A blank schema
  // name falls back to public.
  std::string preset = scan::ToLower(TrimSpace(r.pgSchemaPreset));
  if (!preset.empty()) {
    std::string schema(TrimSpace(r.pgSchemaName));
    for (auto& s : BuildPostgresSchemaPresetSQL(role, schema.empty() ? "public" : schema, preset)) {
      out.push_back(std::move(s));
    }
  }
  return JoinWith(out, "\n");
}

}  // namespace brume::db
