// MySQL and MariaDB accounts and their database-level grants.
#include <re2/re2.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/encoding.h"
#include "sqltext/sqltext_scan.h"
#include "tools/users.h"

namespace brume::db {
namespace {

// The first group is lazy and stops at the first ON, the second is the target up to the next
// space. A line without ON, such as the grant of a role, does not match, nor does a routine grant,
// whose target has the word PROCEDURE or FUNCTION and a space before the name.
const RE2& GrantRE() {
  static const RE2 re(R"((?i)^GRANT\s+(.+?)\s+ON\s+([^\s]+)\s+TO\s+.+)");
  return re;
}
// What a request may name: the editable list plus both spellings of ALL. Adding a name to
// MysqlPrivileges makes it accepted here as well as offered to the user.
const std::set<std::string>& KnownPrivileges() {
  static const std::set<std::string> known = [] {
    std::set<std::string> s(MysqlPrivileges().begin(), MysqlPrivileges().end());
    s.insert({"ALL PRIVILEGES", "ALL"});
    return s;
  }();
  return known;
}

// Some names are compared whole, others by prefix, so "mysql.sys" is a system account while
// "mysql" alone is not.
bool IsSystemAccount(std::string_view name) {
  return name == "rdsadmin" || name == "cloudsqladmin" || name == "azure_superuser" || name.starts_with("mysql.") ||
         name.starts_with("mariadb.");
}

// A null cell counts as no.
bool Yes(const Cell& cell) { return scan::ToUpper(cell.value_or("")) == "Y"; }

// Name and host are quoted separately, as in 'app'@'%'. MySQL would read a single literal 'app@%'
// as a user name containing the "@".
std::string Account(std::string_view name, std::string_view host) {
  return MysqlString(name) + "@" + MysqlString(host);
}

// Upper-cased, trimmed, "ALL" read as "ALL PRIVILEGES", each once, sorted: the form both
// sides are compared in, without judging the names.
std::vector<std::string> Canonical(const std::vector<std::string>& privileges) {
  // The set both sorts and removes duplicates: " select", "ALL" and "all privileges" become "ALL
  // PRIVILEGES" and "SELECT".
  std::set<std::string> out;
  for (const auto& p : privileges) {
    std::string u = scan::ToUpper(TrimSpace(p));
    if (u.empty()) continue;
    out.insert(u == "ALL" ? "ALL PRIVILEGES" : u);
  }
  return {out.begin(), out.end()};
}

}  // namespace

const std::vector<std::string>& MysqlPrivileges() {
  static const std::vector<std::string> list{"SELECT",
                                             "INSERT",
                                             "UPDATE",
                                             "DELETE",
                                             "CREATE",
                                             "ALTER",
                                             "DROP",
                                             "INDEX",
                                             "REFERENCES",
                                             "EXECUTE",
                                             "CREATE TEMPORARY TABLES",
                                             "LOCK TABLES",
                                             "CREATE VIEW",
                                             "SHOW VIEW",
                                             "CREATE ROUTINE",
                                             "ALTER ROUTINE",
                                             "TRIGGER",
                                             "EVENT"};
  return list;
}

// A quote is doubled, so O'Neil becomes 'O''Neil'. A backslash is doubled too, as one at the end
// of the text would otherwise take the closing quote with it.
std::string MysqlString(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\'')
      out += "''";
    else
      out += c;
  }
  return out + "'";
}

// The wildcards "_" and "%" are escaped so that a grant on my_app does not also cover myXapp.
std::string MysqlGrantTarget(std::string_view database) {
  // The bare "*" is how a global entry is stored, so it must not be quoted as a database name. Any
  // other name is quoted: my_app gives `my\_app`.*, which UnquoteMySQLIdent turns back into
  // my_app.
  if (database.empty() || database == "*") return "*.*";
  std::string out = "`";
  for (char c : database) {
    if (c == '`')
      out += "``";
    else if (c == '_' || c == '%')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "`.*";
}

Result<std::vector<DBUser>> ListMySQLUsers(const Context& ctx, Client& client) {
  auto first = BRUME_TRY(client.Execute(ctx,
                                        "SELECT User, Host, COALESCE(plugin, ''), COALESCE(account_locked, 'N'), "
                                        "COALESCE(Super_priv, 'N'), COALESCE(Create_priv, 'N'), "
                                        "COALESCE(Create_user_priv, 'N'), COALESCE(Repl_slave_priv, 'N') "
                                        "FROM mysql.user ORDER BY User, Host",
                                        2000));
  if (first.empty()) return Fail("no result returned from mysql.user");
  std::vector<Row> rows = first[0].rows;
  // Execute can succeed and still carry the server's error in the result. Any such error leads to
  // the second statement, and if that fails too, its error is the one returned.
  if (!first[0].error.empty()) {
    // Servers without the account_locked column.
    rows = BRUME_TRY(UserRows(ctx, client,
                              "SELECT User, Host, COALESCE(plugin, ''), 'N', COALESCE(Super_priv, 'N'), "
                              "COALESCE(Create_priv, 'N'), COALESCE(Create_user_priv, 'N'), "
                              "COALESCE(Repl_slave_priv, 'N') FROM mysql.user ORDER BY User, Host",
                              2000, "could not read mysql.user"));
  }
  std::vector<DBUser> out;
  for (const auto& row : rows) {
    // The cells are read by position, so a shorter row is skipped. Both statements must keep the
    // same eight columns in the same order, which is why the second selects a constant 'N' in
    // place of account_locked.
    if (row.size() < 8) continue;
    DBUser u;
    u.name = row[0].value_or("");
    u.host = row[1].value_or("");
    u.plugin = row[2].value_or("");
    u.locked = Yes(row[3]);
    u.superuser = Yes(row[4]);
    // These flags come from the global privilege columns of mysql.user, so a CREATE right on a
    // single database does not set createDb.
    u.createDb = Yes(row[5]);
    u.createRole = Yes(row[6]);
    u.replication = Yes(row[7]);
    u.canLogin = !u.locked;
    u.connLimit = -1;
    u.isSystem = IsSystemAccount(u.name);
    out.push_back(std::move(u));
  }
  return out;
}

Result<DBUserDetail> GetMySQLUserDetail(const Context& ctx, Client& client, std::string_view name,
                                        std::string_view host) {
  // The host is compared as text with the stored pattern. An empty one means the account at "%",
  // not any account of that name.
  std::string h = host.empty() ? "%" : std::string(host);
  auto users = BRUME_TRY(ListMySQLUsers(ctx, client));
  auto it = std::find_if(users.begin(), users.end(), [&](const DBUser& u) { return u.name == name && u.host == h; });
  if (it == users.end()) return Failf("user {}@{} not found", name, h);
  DBUserDetail d;
  d.user = *it;
  // A failure here is tolerated and leaves the list empty, whereas a failure of SHOW GRANTS below
  // fails the whole read.
  if (auto dbs = client.ListDatabases(ctx)) d.databases = std::move(*dbs);
  auto rows =
      BRUME_TRY(UserRows(ctx, client, fmt::format("SHOW GRANTS FOR {}", Account(name, h)), 2000, "SHOW GRANTS failed"));
  for (const auto& row : rows) {
    std::string line(TrimSpace(row.empty() ? "" : row[0].value_or("")));
    if (!line.empty()) d.rawGrants.push_back(std::move(line));
  }
  d.grants = ParseMySQLShowGrants(d.rawGrants);
  d.availablePrivileges = MysqlPrivileges();
  return d;
}

// Turns GRANT SELECT, INSERT ON `shop\_eu`.* TO ... into an entry for shop_eu with those two
// privileges. BuildMySQLUpdateUserSQL compares these entries with the requested ones, so names and
// spellings must match what it produces.
std::vector<DBPrivilegeEntry> ParseMySQLShowGrants(const std::vector<std::string>& lines) {
  std::vector<DBPrivilegeEntry> out;
  for (const auto& raw : lines) {
    std::string line(TrimSpace(raw)), privs, target;
    if (!RE2::FullMatch(line, GrantRE(), &privs, &target)) continue;
    auto [database, table] = SplitMySQLGrantTarget(TrimSpace(target));
    // Grants on a single table are left out; they stay visible only in rawGrants.
    if (table != "*") continue;
    auto list = SplitMySQLPrivList(TrimSpace(privs));
    if (list.size() == 1 && scan::ToUpper(TrimSpace(list[0])) == "USAGE") continue;
    std::vector<std::string> names;
    for (const auto& p : list) {
      std::string u = scan::ToUpper(TrimSpace(p));
      if (u.empty() || u == "USAGE") continue;
      names.push_back(u == "ALL" ? "ALL PRIVILEGES" : u);
    }
    if (names.empty()) continue;
    // The server can spread one level over several lines, for instance two lines ON *.* for global
    // privileges. They are merged, so that each database has one entry and the update can key its
    // map by it.
    auto entry =
        std::find_if(out.begin(), out.end(), [&](const DBPrivilegeEntry& e) { return e.database == database; });
    if (entry == out.end()) entry = out.insert(out.end(), DBPrivilegeEntry{database, {}, false, line});
    // One line with the option is enough; later lines without it do not clear it.
    if (scan::ToUpper(line).find("WITH GRANT OPTION") != std::string::npos) entry->grantOption = true;
    for (auto& n : names) {
      // Keeps the order of first appearance, without duplicates.
      if (std::find(entry->privileges.begin(), entry->privileges.end(), n) == entry->privileges.end()) {
        entry->privileges.push_back(std::move(n));
      }
    }
  }
  return out;
}

std::pair<std::string, std::string> SplitMySQLGrantTarget(std::string_view target) {
  bool quoted = false;
  for (size_t i = 0; i < target.size(); ++i) {
    // A dot inside backticks belongs to the name: `a.b`.* splits into a.b and "*". A doubled
    // backtick flips the state twice and so leaves it as it was.
    if (target[i] == '`') quoted = !quoted;
    if (target[i] == '.' && !quoted) {
      // The table part keeps its quoting, since the caller only compares it with "*".
      return {UnquoteMySQLIdent(target.substr(0, i)), std::string(target.substr(i + 1))};
    }
  }
  return {UnquoteMySQLIdent(target), "*"};
}

// Undoes MysqlGrantTarget in two passes, first the backtick quoting, then the escapes of the
// wildcards. Without the second pass my\_app from SHOW GRANTS would not equal the my_app of a
// request, and the update would revoke one and grant the other.
std::string UnquoteMySQLIdent(std::string_view text) {
  std::string s(TrimSpace(text));
  if (s.size() > 1 && s.front() == '`' && s.back() == '`') {
    std::string inner;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      inner += s[i];
      // Skips the second of two backticks, so `a``b` gives a`b. The bound keeps the closing
      // backtick from being taken as half of a pair.
      if (s[i] == '`' && i + 2 < s.size() && s[i + 1] == '`') ++i;
    }
    s = std::move(inner);
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a backslash before "_" or "%" is dropped; others stay part of the name.
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '_' || s[i + 1] == '%')) continue;
    out += s[i];
  }
  return out;
}

// Commas inside parentheses do not split, so "SELECT (a, b), INSERT" gives "SELECT (a, b)" and
// "INSERT". Pieces between two commas may be empty; ParseMySQLShowGrants drops those.
std::vector<std::string> SplitMySQLPrivList(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      out.emplace_back(TrimSpace(piece));
      piece.clear();
      continue;
    }
    piece += c;
  }
  if (!piece.empty()) out.emplace_back(TrimSpace(piece));
  return out;
}

std::vector<std::string> MysqlPresetPrivileges(std::string_view preset) {
  std::string p = scan::ToLower(TrimSpace(preset));
  if (p == "readonly") return {"SELECT"};
  if (p == "readwrite") return {"SELECT", "INSERT", "UPDATE", "DELETE"};
  if (p == "all") return {"ALL PRIVILEGES"};
  // An unknown or blank preset is no error: BuildMySQLCreateUserSQL then writes no GRANT.
  return {};
}

Result<std::string> BuildMySQLCreateUserSQL(const UserCreateRequest& request) {
  std::string name(TrimSpace(request.name)), host(TrimSpace(request.host));
  if (name.empty()) return Fail("username is required");
  if (host.empty()) host = "%";
  std::vector<std::string> out;
  // The account is created before the GRANT that names it, because the statements run in order and
  // current MySQL servers do not create an account through GRANT.
  out.push_back(request.password.empty() ? fmt::format("CREATE USER {};", Account(name, host))
                                         : fmt::format("CREATE USER {} IDENTIFIED BY {};", Account(name, host),
                                                       MysqlString(request.password)));
  auto privs = MysqlPresetPrivileges(request.preset);
  if (!privs.empty()) {
    std::string db(TrimSpace(request.database));
    // A preset without a database falls to "*", so "readonly" then gives SELECT on *.*, every
    // database of the server.
    out.push_back(fmt::format("GRANT {} ON {} TO {};", JoinWith(privs, ", "), MysqlGrantTarget(db.empty() ? "*" : db),
                              Account(name, host)));
  }
  out.emplace_back("FLUSH PRIVILEGES;");
  return JoinWith(out, "\n");
}

Result<std::vector<std::string>> NormalizeMySQLPrivileges(const std::vector<std::string>& privileges) {
  std::set<std::string> out;
  for (const auto& given : privileges) {
    std::string p = scan::ToUpper(TrimSpace(given));
    if (p.empty()) continue;
    if (p == "ALL") p = "ALL PRIVILEGES";
    if (!KnownPrivileges().contains(p)) return Failf("unsupported MySQL privilege {:?}", given);
    // ALL covers the rest, so it is returned alone. The is_all test in BuildMySQLUpdateUserSQL
    // relies on this one-element form.
    if (p == "ALL PRIVILEGES") return std::vector<std::string>{p};
    out.insert(p);
  }
  return std::vector<std::string>(out.begin(), out.end());
}

bool SamePrivilegeEntry(const DBPrivilegeEntry& a, const DBPrivilegeEntry& b) {
  if (a.database != b.database || a.grantOption != b.grantOption || a.privileges.size() != b.privileges.size()) {
    return false;
  }
  // Sorted copies are compared because entries read from the server keep the order of SHOW GRANTS,
  // while normalized ones are alphabetical.
  auto x = a.privileges, y = b.privileges;
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

Result<std::string> BuildMySQLUpdateUserSQL(const DBUserDetail& current, const UserUpdateRequest& request) {
  std::string name(TrimSpace(request.name)), host(TrimSpace(request.host));
  if (name.empty()) return Fail("username is required");
  // The account's own host comes before "%", so that a request without a host changes the account
  // that was read and not another of the same name.
  if (host.empty()) host = current.user.host.empty() ? "%" : current.user.host;
  const std::string account = Account(name, host);
  std::vector<std::string> out;
  if (!request.password.empty()) {
    out.push_back(fmt::format("ALTER USER {} IDENTIFIED BY {};", account, MysqlString(request.password)));
  }
  // Compared with the state read earlier, so an unchanged lock writes no statement.
  if (request.updateAttrs && request.locked != current.user.locked) {
    out.push_back(fmt::format("ALTER USER {} ACCOUNT {};", account, request.locked ? "LOCK" : "UNLOCK"));
  }
  if (request.updateGrants) {
    // Both sides are keyed by database, with "*" for the global level. If a request names a
    // database twice, the later entry replaces the earlier.
    std::map<std::string, DBPrivilegeEntry> have, want;
    for (const auto& e : current.grants) have[e.database] = e;
    for (const auto& e : request.grants) {
      std::string db(TrimSpace(e.database));
      if (db.empty()) continue;
      DBPrivilegeEntry entry{db, {}, e.grantOption, ""};
      // An entry sent back as it was read is carried over unjudged: a global entry may hold
      // privileges outside the editable set (RELOAD, PROCESS ...) that must not block edits
      // of the others.
      auto now = have.find(db);
      if (now != have.end() && now->second.grantOption == e.grantOption &&
          Canonical(now->second.privileges) == Canonical(e.privileges)) {
        // Taking over the entry as read makes the two sides equal, so the comparison below finds
        // nothing to write for this database.
        want[db] = now->second;
        continue;
      }
      entry.privileges = BRUME_TRY(NormalizeMySQLPrivileges(e.privileges));
      // An entry left without privileges is treated like an absent one: what the account holds on
      // that database is revoked.
      if (!entry.privileges.empty()) want[db] = std::move(entry);
    }
    // The union of both sides is needed: a database only in have is to be revoked, one only in
    // want to be granted. The set also gives the statements a stable order.
    std::set<std::string> keys;
    for (const auto& [k, _] : have) keys.insert(k);
    for (const auto& [k, _] : want) keys.insert(k);
    for (const auto& key : keys) {
      auto h = have.find(key);
      auto w = want.find(key);
      if (h != have.end() && w != want.end() && SamePrivilegeEntry(h->second, w->second)) continue;
      const std::string target = MysqlGrantTarget(key);
      // Only the difference is written: what is no longer wanted is revoked and what is new
      // is granted, so a statement that fails leaves the account with what it had.
      const std::vector<std::string> none;
      const auto& held = h != have.end() ? h->second.privileges : none;
      const auto& wanted = w != want.end() ? w->second.privileges : none;
      const bool held_option = h != have.end() && h->second.grantOption;
      const bool wanted_option = w != want.end() && w->second.grantOption;
      auto is_all = [](const std::vector<std::string>& p) { return p.size() == 1 && p[0] == "ALL PRIVILEGES"; };
      std::vector<std::string> revoke, grant;
      if (is_all(wanted)) {
        if (!is_all(held)) grant = wanted;  // ALL covers what is held
      } else if (is_all(held)) {
        // ALL stands for privileges the server knows best, some outside the editable set: the
        // level is emptied and the wanted ones given again.
        revoke = held;
        grant = wanted;
      } else {
        // Holding SELECT and INSERT while SELECT and UPDATE are wanted gives REVOKE INSERT and
        // GRANT UPDATE; SELECT is not touched.
        for (const auto& p : held) {
          if (std::find(wanted.begin(), wanted.end(), p) == wanted.end()) revoke.push_back(p);
        }
        for (const auto& p : wanted) {
          if (std::find(held.begin(), held.end(), p) == held.end()) grant.push_back(p);
        }
      }
      // The REVOKE must come before the GRANT. When ALL is replaced by a few privileges, the other
      // order would take away those just given.
      if (!revoke.empty())
        out.push_back(fmt::format("REVOKE {} ON {} FROM {};", JoinWith(revoke, ", "), target, account));
      // MySQL does not count the grant option among ALL PRIVILEGES, so it needs a REVOKE of its
      // own.
      if (held_option && !wanted_option) {
        out.push_back(fmt::format("REVOKE GRANT OPTION ON {} FROM {};", target, account));
      }
      if (!grant.empty()) {
        // The option is added only when it is new; one already held is not removed by the REVOKE
        // of privileges above.
        out.push_back(fmt::format("GRANT {} ON {} TO {}{};", JoinWith(grant, ", "), target, account,
                                  wanted_option && !held_option ? " WITH GRANT OPTION" : ""));
      } else if (wanted_option && !held_option) {
        // The option cannot be granted without naming a privilege. USAGE stands for none, so it
        // carries the option and changes nothing else.
        out.push_back(fmt::format("GRANT USAGE ON {} TO {} WITH GRANT OPTION;", target, account));
      }
    }
  }
  // Tested before FLUSH PRIVILEGES is added, so that a request without changes gives empty text
  // and not a lone FLUSH.
  if (out.empty()) return std::string();
  out.emplace_back("FLUSH PRIVILEGES;");
  return JoinWith(out, "\n");
}

}  // namespace brume::db
