// Password literals of user and role statements are masked before they are logged or kept.
#include <gtest/gtest.h>

#include "sqltext/mask.h"

namespace brume::db {
namespace {

// One row for the two tables below. The whole result is compared, so a row also pins the text
// around the password, and a row whose two fields are equal says that the statement must come back
// unchanged.
struct MaskCase {
  const char* sql;
  const char* want;
};

// The password literal is replaced by '***' in single quotes whatever quoting it had: the
// dollar-quoted `se'cret`, the E'' string and MySQL's double-quoted form come out alike, so
// neither the length nor the quoting of the password shows. PASSWORD NULL holds no literal and
// stays.
TEST(MaskPasswords, Statements) {
  // The script row uses 'x' twice: it is masked after PASSWORD and kept in the SELECT that
  // follows, so what one statement starts must end at its semicolon.
  const MaskCase cases[] = {
      // PostgreSQL
      {"CREATE ROLE app LOGIN PASSWORD 'secret'", "CREATE ROLE app LOGIN PASSWORD '***'"},
      {"create user app with encrypted password 's''q'", "create user app with encrypted password '***'"},
      {"ALTER USER app PASSWORD $pw$se'cret$pw$ VALID UNTIL '2030-01-01'",
       "ALTER USER app PASSWORD '***' VALID UNTIL '2030-01-01'"},
      {"ALTER ROLE app PASSWORD E'a\\'b'", "ALTER ROLE app PASSWORD '***'"},
      {"ALTER ROLE app PASSWORD NULL", "ALTER ROLE app PASSWORD NULL"},
      {"CREATE USER MAPPING FOR app SERVER s OPTIONS (user 'u', password 'p')",
       "CREATE USER MAPPING FOR app SERVER s OPTIONS (user 'u', password '***')"},
      // MySQL and MariaDB
      {"CREATE USER 'bob'@'%' IDENTIFIED BY 'pw'", "CREATE USER 'bob'@'%' IDENTIFIED BY '***'"},
      {"ALTER USER 'bob'@'%' IDENTIFIED WITH caching_sha2_password BY \"p\\\"w\"",
       "ALTER USER 'bob'@'%' IDENTIFIED WITH caching_sha2_password BY '***'"},
      {"CREATE USER bob IDENTIFIED BY PASSWORD '*ABCDEF'", "CREATE USER bob IDENTIFIED BY PASSWORD '***'"},
      {"CREATE USER bob IDENTIFIED WITH mysql_native_password AS '*ABC'",
       "CREATE USER bob IDENTIFIED WITH mysql_native_password AS '***'"},
      {"CREATE USER bob IDENTIFIED VIA ed25519 USING PASSWORD('pw')",
       "CREATE USER bob IDENTIFIED VIA ed25519 USING PASSWORD('***')"},
      {"SET PASSWORD FOR 'bob'@'localhost' = PASSWORD('pw')", "SET PASSWORD FOR 'bob'@'localhost' = PASSWORD('***')"},
      {"SET PASSWORD FOR bob = 'pw'", "SET PASSWORD FOR bob = '***'"},
      {"SET PASSWORD = 'pw'", "SET PASSWORD = '***'"},
      {"GRANT ALL ON *.* TO bob IDENTIFIED BY 'pw'", "GRANT ALL ON *.* TO bob IDENTIFIED BY '***'"},
      {"CREATE USER a IDENTIFIED BY 'x', b IDENTIFIED BY 'y'",
       "CREATE USER a IDENTIFIED BY '***', b IDENTIFIED BY '***'"},
      // Scripts: each statement on its own.
      {"SELECT 'by'; ALTER USER a PASSWORD 'x'; SELECT 'x'", "SELECT 'by'; ALTER USER a PASSWORD '***'; SELECT 'x'"},
      // Not password statements.
      {"UPDATE users SET password = 'plain'", "UPDATE users SET password = 'plain'"},
      {"INSERT INTO users (name, password) VALUES ('a', 'b')", "INSERT INTO users (name, password) VALUES ('a', 'b')"},
      {"SELECT 'IDENTIFIED BY x'", "SELECT 'IDENTIFIED BY x'"},
      {"-- PASSWORD 'x'\nSELECT 1", "-- PASSWORD 'x'\nSELECT 1"},
  };
  // MaskPasswords gets no database kind here, so one call has to cope with PostgreSQL and MySQL
  // spellings alike.
  for (const MaskCase& c : cases) EXPECT_EQ(MaskPasswords(c.sql), c.want) << c.sql;
}

// Connection strings inside other text (dblink, postgres_fdw, FEDERATED) keep their
// password masked, whatever quoting carries them.
TEST(MaskPasswords, ConnectionStrings) {
  const MaskCase cases[] = {
      {"SELECT dblink_connect('c', 'host=h dbname=d user=u password=s3cret')",
       "SELECT dblink_connect('c', 'host=h dbname=d user=u password=***')"},
      {"SELECT * FROM dblink('dbname=d password=''two words'' user=u', 'SELECT 1') AS t(a int)",
       "SELECT * FROM dblink('dbname=d password=*** user=u', 'SELECT 1') AS t(a int)"},
      {"SELECT dblink_exec(E'password = \\'x y\\' host=h', 'DELETE FROM t')",
       "SELECT dblink_exec(E'password = *** host=h', 'DELETE FROM t')"},
      {"SELECT dblink_exec($c$host=h PASSWORD=s3cret$c$, 'SELECT 1')",
       "SELECT dblink_exec($c$host=h PASSWORD=***$c$, 'SELECT 1')"},
      {"SELECT dblink_connect('password=s3cret')", "SELECT dblink_connect('password=***')"},
      {"SELECT dblink_connect('postgresql://u:s3cret@h:5432/d?sslmode=disable')",
       "SELECT dblink_connect('postgresql://u:***@h:5432/d?sslmode=disable')"},
      {"CREATE SERVER s FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host 'h', password 'p')",
       "CREATE SERVER s FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host 'h', password '***')"},
      {"ALTER USER MAPPING FOR app SERVER s OPTIONS (SET password 'p')",
       "ALTER USER MAPPING FOR app SERVER s OPTIONS (SET password '***')"},
      {"CREATE TABLE t (a int) ENGINE=FEDERATED CONNECTION='mysql://u:p@h:3306/db/t'",
       "CREATE TABLE t (a int) ENGINE=FEDERATED CONNECTION='mysql://u:***@h:3306/db/t'"},
      // Not connection-string passwords.
      {"SELECT 'passwords=1', 'no_password=1', 'password'", "SELECT 'passwords=1', 'no_password=1', 'password'"},
      {"SELECT 'http://example.com/a@b', 'mailto:a@b', 'https://u@h/'",
       "SELECT 'http://example.com/a@b', 'mailto:a@b', 'https://u@h/'"},
      {"SELECT password FROM users WHERE password = 'x'", "SELECT password FROM users WHERE password = 'x'"},
  };
  // The last row shows the limit: `password = 'x'` outside a literal is an ordinary comparison and
  // is kept.
  for (const MaskCase& c : cases) EXPECT_EQ(MaskPasswords(c.sql), c.want) << c.sql;
}

// Where engines read a literal differently, the password never shows in either reading.
TEST(MaskPasswords, AmbiguousQuotingNeverLeaks) {
  // These rows ask only that the password is absent, since the exact output depends on the reading
  // chosen. In the second, `'a\'` is complete for standard PostgreSQL strings, but with backslash
  // escapes the literal runs on to the quote before hunter2 and leaves the password outside any
  // quotes.
  const char* cases[] = {
      // A MySQL "#" comment with an apostrophe before the statement.
      "# it's mine\nALTER USER x IDENTIFIED BY 'hunter2'",
      // A PostgreSQL literal ending in a backslash.
      "SELECT 'a\\'; ALTER USER x PASSWORD 'hunter2'",
      // A backslash-escaped quote inside the password (MySQL).
      "ALTER USER x IDENTIFIED BY 'hun\\'ter2'",
      // Unterminated.
      "ALTER USER x PASSWORD 'hunter2",
  };
  for (const char* sql : cases) {
    std::string masked = MaskPasswords(sql);
    EXPECT_EQ(masked.find("hunter2"), std::string::npos) << sql << " -> " << masked;
    // The row with `'hun\'ter2'` does not contain "hunter2" even unmasked. A reader without
    // backslash escapes would end that literal at `hun\` and leave `ter2` behind, which this
    // search catches.
    EXPECT_EQ(masked.find("ter2"), std::string::npos) << sql << " -> " << masked;
  }
}

}  // namespace
}  // namespace brume::db
