// The account and role statement builders against tables of cases; no server.
#include <gtest/gtest.h>

#include "tools/users.h"

namespace brume::db {
namespace {

// The last member is left empty: it is the one that holds the GRANT text as the server wrote it,
// and these entries come from no server.
DBPrivilegeEntry Entry(std::string db, std::vector<std::string> privs, bool grant_option = false) {
  return DBPrivilegeEntry{std::move(db), std::move(privs), grant_option, ""};
}

// Whole texts are compared, so statement order and line breaks count. In the first case the name
// is trimmed, the absent host becomes '%', the quote in the password is doubled, "ReadWrite"
// matches in spite of its capitals, and with no database the grant goes to *.*. An unknown preset
// is no error: it adds no GRANT. Without a password, IDENTIFIED BY is left out.
TEST(UsersBuild, MySQLCreate) {
  struct Case {
    UserCreateRequest request;
    std::string sql;
  } cases[] = {
      {{.name = " app_user ", .password = "it's", .preset = "ReadWrite"},
       "CREATE USER 'app_user'@'%' IDENTIFIED BY 'it''s';\n"
       "GRANT SELECT, INSERT, UPDATE, DELETE ON *.* TO 'app_user'@'%';\nFLUSH PRIVILEGES;"},
      {{.name = "bob", .host = "localhost", .preset = "unknown"}, "CREATE USER 'bob'@'localhost';\nFLUSH PRIVILEGES;"},
      {{.name = "bob", .preset = "readonly", .database = "we`ird"},
       "CREATE USER 'bob'@'%';\nGRANT SELECT ON `we``ird`.* TO 'bob'@'%';\nFLUSH PRIVILEGES;"},
      // Wildcards in a database name are escaped so the grant covers that database only.
      {{.name = "bob", .preset = "all", .database = "my_app%"},
       "CREATE USER 'bob'@'%';\nGRANT ALL PRIVILEGES ON `my\\_app\\%`.* TO 'bob'@'%';\nFLUSH PRIVILEGES;"},
      {{.name = "back\\slash", .password = "a\\b"},
       "CREATE USER 'back\\\\slash'@'%' IDENTIFIED BY 'a\\\\b';\nFLUSH PRIVILEGES;"},
  };
  for (const auto& c : cases) {
    auto sql = BuildCreateUserSQL("mariadb", c.request);
    // ASSERT rather than EXPECT, as the next line dereferences the result and needs a value there.
    ASSERT_TRUE(sql) << sql.error().Message();
    EXPECT_EQ(*sql, c.sql);
  }
  // The name is trimmed before it is tested, so two spaces count as no name at all.
  auto blank = BuildCreateUserSQL("mysql", {.name = "  "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "username is required");
}

// Seven lines come down to three entries, in order of first appearance. USAGE adds no privilege,
// and the grants on a single table and of a role make no entry. The two lines on my\_db are merged
// into one.
TEST(UsersBuild, MySQLShowGrants) {
  auto entries = ParseMySQLShowGrants({
      "GRANT USAGE ON *.* TO `bob`@`%`",
      "GRANT RELOAD, PROCESS ON *.* TO `bob`@`%`",
      "GRANT ALL PRIVILEGES ON `shop`.* TO `bob`@`%`",
      "GRANT SELECT ON `shop`.`orders` TO `bob`@`%`",
      "GRANT SELECT, INSERT ON `my\\_db`.* TO `bob`@`%` WITH GRANT OPTION",
      "GRANT INSERT, SELECT (a, b), UPDATE ON `my\\_db`.* TO `bob`@`%`",
      "GRANT `role1` TO `bob`@`%`",
  });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].database, "*");
  EXPECT_EQ(entries[0].privileges, (std::vector<std::string>{"RELOAD", "PROCESS"}));
  EXPECT_EQ(entries[1].database, "shop");
  EXPECT_EQ(entries[1].privileges, (std::vector<std::string>{"ALL PRIVILEGES"}));
  // The server escapes the wildcard as my\_db; the entry holds the plain name. The builders put
  // the backslash back when they write a grant.
  EXPECT_EQ(entries[2].database, "my_db");
  // Just the first of the two merged lines carries the grant option, and the second does not clear
  // it.
  EXPECT_TRUE(entries[2].grantOption);
  // The second INSERT is dropped as a duplicate. SELECT (A, B) stays beside SELECT because a
  // column grant is a different privilege; its column names come out in upper case.
  EXPECT_EQ(entries[2].privileges, (std::vector<std::string>{"SELECT", "INSERT", "SELECT (A, B)", "UPDATE"}));
  // A merged entry keeps the text of its first line, not of both.
  EXPECT_EQ(entries[2].raw, "GRANT SELECT, INSERT ON `my\\_db`.* TO `bob`@`%` WITH GRANT OPTION");

  // The dot inside the backticks does not split. The database part is unquoted, while the rest
  // keeps its quotes.
  EXPECT_EQ(SplitMySQLGrantTarget("`a.b`.`t`"), (std::pair<std::string, std::string>{"a.b", "`t`"}));
  EXPECT_EQ(UnquoteMySQLIdent(" `x``y` "), "x`y");
  // Commas inside parentheses belong to a column list and do not split. The gap between two commas
  // gives an empty element, which a caller has to expect.
  EXPECT_EQ(SplitMySQLPrivList("A, B (c, d),, E"), (std::vector<std::string>{"A", "B (c, d)", "", "E"}));
}

// The builder compares the account as it is with the account as requested and writes the
// difference. When nothing differs the text is empty, without even FLUSH PRIVILEGES. Privileges
// are compared without regard to order or letter case, as the "unchanged" case shows.
TEST(UsersBuild, MySQLUpdate) {
  DBUserDetail now;
  now.user.name = "bob";
  now.user.host = "%";
  // Each entry has a part: "*" holds privileges outside the editable set, "shop" is a plain grant,
  // and "old" also has the grant option. A request has to repeat an entry to keep it: "drop one,
  // add one with all" leaves out "old" and gets its SELECT and its grant option revoked.
  now.grants = {Entry("*", {"RELOAD", "PROCESS"}), Entry("shop", {"SELECT"}), Entry("old", {"SELECT"}, true)};
  // For "swap one privilege", shop goes from SELECT to UPDATE, which gives one REVOKE and one
  // GRANT. A grant option given alone is carried by GRANT USAGE, which adds no privilege of its
  // own. ALL absorbs what is listed beside it, so SELECT with "all" becomes ALL PRIVILEGES, yet an
  // unknown name next to ALL is still an error.
  struct Case {
    const char* name;
    UserUpdateRequest request;
    std::string sql;  // or the error
    bool fails = false;
  } cases[] = {
      {"unchanged",
       {.name = "bob",
        .grants = {Entry("*", {"process", "reload"}), Entry("shop", {"select"}), Entry("old", {"SELECT"}, true)},
        .updateAttrs = true,
        .updateGrants = true},
       ""},
      // The global entry holds privileges the editor does not know; it is carried over as it is.
      {"add insert",
       {.name = "bob",
        .grants = {Entry("*", {"RELOAD", "PROCESS"}), Entry("shop", {"SELECT", "INSERT"}),
                   Entry("old", {"SELECT"}, true)},
        .updateGrants = true},
       "GRANT INSERT ON `shop`.* TO 'bob'@'%';\nFLUSH PRIVILEGES;"},
      // Only what changes is written: what goes is revoked, what comes is granted.
      {"swap one privilege",
       {.name = "bob",
        .grants = {Entry("*", {"RELOAD", "PROCESS"}), Entry("shop", {"UPDATE"}), Entry("old", {"SELECT"}, true)},
        .updateGrants = true},
       "REVOKE SELECT ON `shop`.* FROM 'bob'@'%';\nGRANT UPDATE ON `shop`.* TO 'bob'@'%';\nFLUSH PRIVILEGES;"},
      {"grant option given alone",
       {.name = "bob",
        .grants = {Entry("*", {"RELOAD", "PROCESS"}), Entry("shop", {"SELECT"}, true), Entry("old", {"SELECT"}, true)},
        .updateGrants = true},
       "GRANT USAGE ON `shop`.* TO 'bob'@'%' WITH GRANT OPTION;\nFLUSH PRIVILEGES;"},
      {"grant option taken, privilege added",
       {.name = "bob",
        .grants = {Entry("*", {"RELOAD", "PROCESS"}), Entry("shop", {"SELECT"}), Entry("old", {"SELECT", "DELETE"})},
        .updateGrants = true},
       "REVOKE GRANT OPTION ON `old`.* FROM 'bob'@'%';\nGRANT DELETE ON `old`.* TO 'bob'@'%';\nFLUSH PRIVILEGES;"},
      {"everything on a database",
       {.name = "bob",
        .grants = {Entry("*", {"RELOAD", "PROCESS"}), Entry("shop", {"SELECT", "ALL"}), Entry("old", {"SELECT"}, true)},
        .updateGrants = true},
       "GRANT ALL PRIVILEGES ON `shop`.* TO 'bob'@'%';\nFLUSH PRIVILEGES;"},
      {"drop one, add one with all",
       {.name = "bob",
        .grants = {Entry("*", {"RELOAD", "PROCESS"}), Entry("shop", {"SELECT"}), Entry("my_app", {"SELECT", "all"})},
        .updateGrants = true},
       "GRANT ALL PRIVILEGES ON `my\\_app`.* TO 'bob'@'%';\nREVOKE SELECT ON `old`.* FROM 'bob'@'%';\n"
       "REVOKE GRANT OPTION ON `old`.* FROM 'bob'@'%';\nFLUSH PRIVILEGES;"},
      {"changed unknown privilege",
       {.name = "bob", .grants = {Entry("*", {"RELOAD"}), Entry("shop", {"SELECT"})}, .updateGrants = true},
       "unsupported MySQL privilege \"RELOAD\"",
       true},
      {"unknown before all",
       {.name = "bob", .grants = {Entry("x", {"FLY", "ALL"})}, .updateGrants = true},
       "unsupported MySQL privilege \"FLY\"",
       true},
      {"password and lock",
       {.name = "bob", .password = "n'w", .locked = true, .updateAttrs = true},
       "ALTER USER 'bob'@'%' IDENTIFIED BY 'n''w';\nALTER USER 'bob'@'%' ACCOUNT LOCK;\nFLUSH PRIVILEGES;"},
      {"grants ignored without the flag", {.name = "bob", .grants = {}}, ""},
      {"blank name", {.name = " "}, "username is required", true},
  };
  for (const auto& c : cases) {
    // The same starting state goes into each case, so the cases do not build on one another.
    auto sql = BuildUpdateUserSQL("mysql", now, c.request);
    if (c.fails) {
      ASSERT_FALSE(sql) << c.name;
      EXPECT_EQ(sql.error().Message(), c.sql) << c.name;
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a result that holds a value.
      ASSERT_TRUE(sql) << c.name << ": " << sql.error().Message();
      EXPECT_EQ(*sql, c.sql) << c.name;
    }
  }
}

// From ALL PRIVILEGES down to a few: ALL names privileges the server knows (some outside the
// editable set), so the level is emptied and the wanted ones given.
TEST(UsersBuild, MySQLUpdateFromAll) {
  DBUserDetail now;
  now.user.name = "bob";
  now.user.host = "%";
  now.grants = {Entry("shop", {"ALL PRIVILEGES"})};
  auto sql =
      BuildUpdateUserSQL("mysql", now, {.name = "bob", .grants = {Entry("shop", {"SELECT"})}, .updateGrants = true});
  ASSERT_TRUE(sql) << sql.error().Message();
  // The order matters: with the GRANT first, the REVOKE would take the new SELECT away as well.
  EXPECT_EQ(*sql,
            "REVOKE ALL PRIVILEGES ON `shop`.* FROM 'bob'@'%';\nGRANT SELECT ON `shop`.* TO 'bob'@'%';\n"
            "FLUSH PRIVILEGES;");
}

// An empty host becomes '%', as on creation. PostgreSQL roles have no host and need no FLUSH. The
// two sqlite cases fix the order of the checks: a blank name is reported before the unsupported
// kind.
TEST(UsersBuild, Drop) {
  struct Case {
    const char* kind;
    const char* name;
    const char* host;
    const char* out;
  } cases[] = {
      {"mariadb", "bob", "", "DROP USER 'bob'@'%';\nFLUSH PRIVILEGES;"},
      {"mysql", "o'k", "localhost", "DROP USER 'o''k'@'localhost';\nFLUSH PRIVILEGES;"},
      {"postgres", "we\"ird", "", "DROP ROLE \"we\"\"ird\";"},
      {"sqlite", " ", "", "user name is required"},
      {"sqlite", "bob", "", "user management is not supported for sqlite"},
  };
  for (const auto& c : cases) {
    auto sql = BuildDropUserSQL(c.kind, c.name, c.host);
    // One column serves both outcomes, so a case passes on the right text whether it came as SQL
    // or as an error.
    EXPECT_EQ(sql ? *sql : sql.error().Message(), c.out);
  }
}

// NOLOGIN is written out when login is not asked for, and a limit of -1 adds no CONNECTION LIMIT.
// Database "*" gives no CONNECT grant, while "shop" does. The table grants go to schema public in
// both preset cases; the read-only one also sets default privileges for later tables, and "all"
// covers sequences.
TEST(UsersBuild, PostgresCreate) {
  struct Case {
    UserCreateRequest request;
    std::string sql;
  } cases[] = {
      {{.name = "we\"ird", .password = "it's", .canLogin = true, .connLimit = 5},
       "CREATE ROLE \"we\"\"ird\" WITH LOGIN CONNECTION LIMIT 5 PASSWORD 'it''s';"},
      {{.name = "r", .canLogin = true, .createDb = true, .bypassRls = true, .connLimit = -1},
       "CREATE ROLE \"r\" WITH LOGIN CREATEDB BYPASSRLS;"},
      {{.name = "r", .preset = "ReadOnly", .database = "*"},
       "CREATE ROLE \"r\" WITH NOLOGIN;\nGRANT USAGE ON SCHEMA \"public\" TO \"r\";\n"
       "GRANT SELECT ON ALL TABLES IN SCHEMA \"public\" TO \"r\";\n"
       "ALTER DEFAULT PRIVILEGES IN SCHEMA \"public\" GRANT SELECT ON TABLES TO \"r\";"},
      {{.name = "r", .preset = "all", .database = "shop"},
       "CREATE ROLE \"r\" WITH NOLOGIN;\nGRANT CONNECT ON DATABASE \"shop\" TO \"r\";\n"
       "GRANT ALL PRIVILEGES ON SCHEMA \"public\" TO \"r\";\n"
       "GRANT ALL PRIVILEGES ON ALL TABLES IN SCHEMA \"public\" TO \"r\";\n"
       "GRANT ALL PRIVILEGES ON ALL SEQUENCES IN SCHEMA \"public\" TO \"r\";"},
  };
  for (const auto& c : cases) {
    auto sql = BuildCreateUserSQL("postgres", c.request);
    ASSERT_TRUE(sql);
    EXPECT_EQ(*sql, c.sql);
  }
  // The wording differs from the MySQL branch, which says "username is required".
  EXPECT_EQ(BuildCreateUserSQL("postgres", {.name = ""}).error().Message(), "role name is required");
}

TEST(UsersBuild, PostgresUpdate) {
  DBUserDetail now;
  // The expiry is set so that a request without one has something to clear: the builder then
  // writes VALID UNTIL 'infinity'. Of the requested roles a, c and r, "a" is already held, "c" is
  // granted, "b" is revoked for being absent, and "r" is skipped, as a role cannot be a member of
  // itself.
  now.user = DBUser{
      .name = "r", .canLogin = true, .connLimit = -1, .validUntil = "2030-01-01 00:00:00+00", .memberOf = {"a", "b"}};
  // From CONNECT to "all" on shop, just the missing CREATE and TEMPORARY are granted. "old" is
  // absent from the request and loses both its privileges, "temp" is read as TEMPORARY, and the
  // "*" entry is ignored. The statements follow database name: new, old, shop.
  now.grants = {Entry("shop", {"CONNECT"}), Entry("old", {"CONNECT", "TEMPORARY"})};
  // Without updateAttrs a password still goes through, but the memberships beside it are ignored.
  // The preset name is trimmed and matched in any letter case; an unknown one yields empty text,
  // not an error.
  struct Case {
    const char* name;
    UserUpdateRequest request;
    std::string sql;
    bool fails = false;
  } cases[] = {
      {"password only", {.name = "r", .password = "p'w", .memberOf = {"z"}}, "ALTER ROLE \"r\" WITH PASSWORD 'p''w';"},
      {"attributes and memberships",
       {.name = "r",
        .canLogin = true,
        .createDb = true,
        .connLimit = 3,
        .memberOf = {"a", "c", "r"},
        .updateAttrs = true},
       "ALTER ROLE \"r\" WITH CREATEDB CONNECTION LIMIT 3 VALID UNTIL 'infinity';\nREVOKE \"b\" FROM \"r\";\n"
       "GRANT \"c\" TO \"r\";"},
      {"database privileges",
       {.name = "r",
        .grants = {Entry("shop", {"all"}), Entry("*", {"CONNECT"}), Entry("new", {"temp"})},
        .updateGrants = true},
       "GRANT TEMPORARY ON DATABASE \"new\" TO \"r\";\nREVOKE CONNECT, TEMPORARY ON DATABASE \"old\" FROM \"r\";\n"
       "GRANT CREATE, TEMPORARY ON DATABASE \"shop\" TO \"r\";"},
      {"bad privilege",
       {.name = "r", .grants = {Entry("shop", {"USAGE"})}, .updateGrants = true},
       "unsupported PostgreSQL database privilege \"USAGE\"",
       true},
      {"revoke preset",
       {.name = "r", .pgSchemaPreset = " Revoke ", .pgSchemaName = "app"},
       "REVOKE ALL PRIVILEGES ON ALL TABLES IN SCHEMA \"app\" FROM \"r\";\n"
       "REVOKE ALL PRIVILEGES ON ALL SEQUENCES IN SCHEMA \"app\" FROM \"r\";\n"
       "REVOKE ALL PRIVILEGES ON SCHEMA \"app\" FROM \"r\";"},
      {"unknown preset", {.name = "r", .pgSchemaPreset = "everything"}, ""},
  };
  for (const auto& c : cases) {
    auto sql = BuildUpdateUserSQL("postgres", now, c.request);
    if (c.fails) {
      ASSERT_FALSE(sql) << c.name;
      // For a failing case the sql column holds the expected error message.
      EXPECT_EQ(sql.error().Message(), c.sql) << c.name;
    } else {
      ASSERT_TRUE(sql) << c.name << ": " << sql.error().Message();
      EXPECT_EQ(*sql, c.sql) << c.name;
    }
  }
}

}  // namespace
}  // namespace brume::db
