// Anonymised dumps on real PostgreSQL and MariaDB: the file holds none of the planted
// personal values, and restored into an empty database every key, unique index and
// foreign key still holds.
#include "dump_fixture.h"

namespace brume::db {
namespace {

// Plants recognisable personal values for 60 people in a source database, dumps it anonymised,
// searches the dump text for them and loads it into an empty database, where queries count what
// survived. The PostgreSQL, MariaDB and SQLite tests share Planted, Rows and
// ExpectNoneOfThePlanted, and differ in their schema, their way of loading and the column types
// they stress. Each query compares its counts with kPeople, so lost rows, merged unique values and
// broken references show up as a different number.
constexpr int kPeople = 60;

// Personal values of person i, planted in the source and looked for in the dump.
std::vector<std::string> Planted(int i) {
  // Rows picks these by position: 0 e-mail, 1 name, 2 phone, 3 username, 4 address, 5 token. For i
  // = 7 the phone is 447700900007, digits only, so that it fits an integer column.
  return {fmt::format("planted.person{}@realcorp.com", i),
          fmt::format("Planted Person{}", i),
          fmt::format("44770090{:04}", i),
          fmt::format("planted_user_{}", i),
          fmt::format("{} Real Street", 100 + i),
          fmt::format("tok-{}-secret", i)};
}

// Rows for customers(email, full_name, phone, city, date_of_birth, api_token, profile, username, notes),
// orders(id, customer_id, contact_phone, shipping_address), contacts(email) and
// subscriptions(id, contact_email): contacts.email is referenced by a foreign key, so it and
// subscriptions.contact_email are masked alike.
std::string Rows() {
  std::string out;
  for (int i = 0; i < kPeople; i++) {
    auto p = Planted(i);
    // The literal digits in the date need a month of 1 to 9 and a last day digit of 0 to 9: i = 59
    // gives 1949-06-19. The e-mail is planted a second time inside the profile JSON, next to an
    // age of 20 + i that masking has to leave alone. The phone is unquoted because its column is
    // an integer.
    out += fmt::format(
        "INSERT INTO customers (email, full_name, phone, city, date_of_birth, api_token, profile, username, notes) "
        "VALUES ('{}', '{}', {}, 'Town{}', '19{:02}-0{}-1{}', '{}', '{{\"email\": \"{}\", \"age\": {}}}', '{}', "
        "'note {}');\n",
        p[0], p[1], p[2], i, 40 + i % 50, 1 + i % 9, i % 10, p[5], p[0], 20 + i, p[3], i);
    // Order i + 1 points at customer i + 1, which relies on the generated customer ids starting at
    // 1 and following the insert order. The phone is stored here as text with a leading '+', so
    // the same number is planted in two forms.
    out += fmt::format("INSERT INTO orders VALUES ({}, {}, '+{}', '{}');\n", i + 1, i + 1, p[2], p[4]);
  }
  // The referenced contact goes in first, as the foreign key is checked on insert.
  out += "INSERT INTO contacts VALUES ('referenced@realcorp.com');\n";
  out += "INSERT INTO subscriptions VALUES (1, 'referenced@realcorp.com');\n";
  return out;
}

void ExpectNoneOfThePlanted(const std::string& dump) {
  for (int i = 0; i < kPeople; i++) {
    for (const auto& v : Planted(i)) EXPECT_EQ(dump.find(v), std::string::npos) << v;
  }
  EXPECT_EQ(dump.find("realcorp"), std::string::npos);
}

TEST(AnonymizedDump, PostgresLeaksNothingAndRestoresWithEveryConstraint) {
  Pg pg;
  // A new id in the name keeps the databases of one run apart from those of another.
  const std::string src = "brume_anon_" + NewID();
  const std::string dst = src + "_copy";
  pg.Psql("postgres", "CREATE DATABASE " + src);
  pg.Psql("postgres", "CREATE DATABASE " + dst);
  pg.Psql(src, R"sql(
    CREATE TABLE customers (id serial PRIMARY KEY, email varchar(40) NOT NULL UNIQUE, full_name text, phone bigint,
      city varchar(12) UNIQUE, date_of_birth date, api_token text, profile jsonb, username varchar(30) UNIQUE,
      notes text);
    CREATE TABLE orders (id int PRIMARY KEY, customer_id int NOT NULL REFERENCES customers (id),
      contact_phone varchar(20), shipping_address text);
    CREATE TABLE contacts (email varchar(60) PRIMARY KEY);
    CREATE TABLE subscriptions (id int PRIMARY KEY, contact_email varchar(60) REFERENCES contacts (email));
  )sql" + Rows());

  Config cfg = ServerConfig(pg.server, "postgres", src);
  cfg.ssl_mode = "disable";
  auto client = OpenPostgres(Context::Background(), nullptr, cfg);
  ASSERT_TRUE(client) << client.error().Message();

  auto plan = DetectAnonymizePlan(Context::Background(), **client, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  std::vector<std::string> proposed;
  for (const auto& r : plan->rules) proposed.push_back(r.table + "." + r.column + "=" + r.strategy);
  // The order matters in this comparison: by table, then by column. customers.notes is not
  // proposed, and the api_token column, which allows NULL, gets the strategy null.
  EXPECT_EQ(proposed,
            (std::vector<std::string>{"contacts.email=email", "customers.api_token=null", "customers.city=city",
                                      "customers.date_of_birth=dob", "customers.email=email",
                                      "customers.full_name=name", "customers.phone=phone", "customers.profile=json_pii",
                                      "customers.username=username", "orders.contact_phone=phone",
                                      "orders.shipping_address=address", "subscriptions.contact_email=email"}));
  // Integer keys are not offered; text keys are, as their references follow them.
  for (const auto& t : plan->tables) {
    if (t.table == "subscriptions") {
      EXPECT_EQ(t.columns, std::vector<std::string>{"contact_email"});
    }
  }

  // No rules given: the dump detects its own.
  StringSink sink;
  auto result = Dump(**client, sink, {.anonymize = true});
  ASSERT_TRUE(result) << result.error().Message();
  // One for each rule proposed above: 1 in contacts, 8 in customers, 2 in orders and 1 in
  // subscriptions.
  EXPECT_EQ(result->maskedColumns, 12);
  EXPECT_NE(sink.text.find("-- Anonymised: yes (12 PII columns masked, PK/FK referential integrity preserved)\n"),
            std::string::npos);
  ExpectNoneOfThePlanted(sink.text);

  Config into = cfg;
  into.database = dst;
  auto target = OpenPostgres(Context::Background(), nullptr, into);
  ASSERT_TRUE(target) << target.error().Message();
  Restore(**target, sink.text, {.wrapTransaction = true});
  // Expects 60|60|60|0|60|60. Cities and e-mails stay distinct, as their unique indexes demand;
  // count skips NULL, so 0 means that every token was nulled; masked phones start with 1555; and
  // the notes, which no rule covers, come through unchanged.
  EXPECT_EQ(pg.Psql(dst,
                    "SELECT count(*), count(DISTINCT city), count(DISTINCT email), count(api_token), "
                    "count(*) FILTER (WHERE phone::text LIKE '1555%'), count(*) FILTER (WHERE notes LIKE 'note %') "
                    "FROM customers"),
            fmt::format("{0}|{0}|{0}|0|{0}|{0}\n", kPeople));
  // An inner join drops orders without a customer, so a full count means that every reference
  // still resolves.
  EXPECT_EQ(pg.Psql(dst, "SELECT count(*) FROM orders o JOIN customers c ON c.id = o.customer_id"),
            fmt::format("{}\n", kPeople));
  // The two e-mail columns join only if both were masked to the same value.
  EXPECT_EQ(pg.Psql(dst, "SELECT count(*) FROM subscriptions s JOIN contacts c ON c.email = s.contact_email"), "1\n");
  // The source is the yardstick, so the number of constraints is not fixed here; convalidated
  // leaves out those that PostgreSQL has not verified against the rows.
  EXPECT_EQ(pg.Psql(dst,
                    "SELECT count(*) FROM pg_constraint WHERE conrelid::regclass::text IN "
                    "('customers', 'orders', 'contacts', 'subscriptions') AND convalidated"),
            pg.Psql(src,
                    "SELECT count(*) FROM pg_constraint WHERE conrelid::regclass::text IN "
                    "('customers', 'orders', 'contacts', 'subscriptions') AND convalidated"));
  // The lowest id is person 0, whose planted age is 20 + 0. Only the e-mail inside the JSON may
  // change.
  EXPECT_EQ(pg.Psql(dst,
                    "SELECT profile->>'age', profile->>'email' LIKE '%@example-mail.test' FROM customers "
                    "ORDER BY id LIMIT 1"),
            "20|t\n");

  // The same file loads with psql too.
  const std::string other = src + "_psql";
  pg.Psql("postgres", "CREATE DATABASE " + other);
  TempDir dir("brume-anon");
  WriteFile(dir.File("anon.sql"), sink.text);
  // -X keeps a personal psqlrc out of the run. Without ON_ERROR_STOP psql would carry on after a
  // failed statement and still exit with 0.
  RunTool({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", pg.server.ConnInfo(other), "-f",
           dir.File("anon.sql")});
  EXPECT_EQ(pg.Psql(other, "SELECT count(*) FROM customers"), fmt::format("{}\n", kPeople));
}

TEST(AnonymizedDump, MariaDBLeaksNothingAndRestoresWithEveryConstraint) {
  Maria my;
  const std::string src = "brume_anon_" + NewID();
  const std::string dst = src + "_copy";
  my.Sql("mysql", "CREATE DATABASE " + src + "; CREATE DATABASE " + dst);
  TempDir dir("brume-anon");
  WriteFile(
      dir.File("setup.sql"), R"sql(
    CREATE TABLE customers (id INT AUTO_INCREMENT PRIMARY KEY, email VARCHAR(40) NOT NULL UNIQUE,
      full_name VARCHAR(60), phone BIGINT, city VARCHAR(12) UNIQUE, date_of_birth DATE, api_token VARCHAR(64) NULL,
      profile JSON, username VARCHAR(30) UNIQUE, notes TEXT, badge VARBINARY(16)) DEFAULT CHARSET=utf8mb4;
    CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT NOT NULL, contact_phone VARCHAR(20),
      shipping_address TEXT, CONSTRAINT o_c FOREIGN KEY (customer_id) REFERENCES customers (id));
    CREATE TABLE contacts (id INT AUTO_INCREMENT PRIMARY KEY, email VARCHAR(60) NOT NULL UNIQUE);
    CREATE TABLE subscriptions (id INT PRIMARY KEY, contact_email VARCHAR(60),
      CONSTRAINT s_c FOREIGN KEY (contact_email) REFERENCES contacts (email));
  )sql" + [] {
        std::string rows = Rows();
        // contacts has an id first in this schema.
        auto at = rows.find("INSERT INTO contacts VALUES (");
        // 29 is the length of "INSERT INTO contacts VALUES (", the text being replaced. One
        // replacement is enough because Rows writes a single contacts row. Naming the column
        // leaves the id to AUTO_INCREMENT.
        rows.replace(at, 29, "INSERT INTO contacts (email) VALUES (");
        return rows;
      }() + "UPDATE customers SET badge = UNHEX(MD5(email));\n");
  // An MD5 is 16 bytes once unhexed, which exactly fills VARBINARY(16), so a masked badge that
  // grew would no longer fit.
  Shell(my.Cli("/usr/bin/mariadb") + src + " < " + dir.File("setup.sql"));

  auto client = OpenMySQL(Context::Background(), nullptr, ServerConfig(my.server, "mariadb", src));
  ASSERT_TRUE(client) << client.error().Message();
  auto plan = DetectAnonymizePlan(Context::Background(), **client, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  // The badge column is not among them; its rule is added by hand below.
  EXPECT_EQ(plan->rules.size(), 12u);
  // Rules sent by hand: detection's, one for a binary column, and another strategy for a
  // referenced column, which its reference then follows.
  std::vector<AnonymizeRule> rules = plan->rules;
  rules.push_back({.table = "customers", .column = "badge", .strategy = "redact", .reason = "manual"});
  rules.push_back({.table = "contacts", .column = "email", .strategy = "redact", .reason = "manual"});
  StringSink sink;
  auto result = Dump(**client, sink, {.anonymize = true, .anonymizeRules = rules});
  ASSERT_TRUE(result) << result.error().Message();
  // Columns are counted, not rules: 12 detected plus 2 added make 14 rules, but contacts.email is
  // named twice, which leaves 13 columns.
  EXPECT_EQ(result->maskedColumns, 13);
  ExpectNoneOfThePlanted(sink.text);
  EXPECT_EQ(sink.text.find("realcorp"), std::string::npos);

  WriteFile(dir.File("anon.sql"), sink.text);
  Shell(my.Cli("/usr/bin/mariadb") + dst + " < " + dir.File("anon.sql"));
  // Comparisons yield 0 or 1 in MariaDB, so each sum counts the rows where one holds. The expected
  // row is 60, 60, 60, 60, 0, 60, 60, 0: every badge keeps its 16 bytes, and none is the MD5 of
  // the e-mail restored beside it.
  EXPECT_EQ(my.Sql(dst,
                   "SELECT count(*), count(DISTINCT city), count(DISTINCT email), count(DISTINCT username), "
                   "count(api_token), sum(LEFT(phone, 4) = 1555), sum(LENGTH(badge) = 16), "
                   "sum(badge = UNHEX(MD5(email))) FROM customers"),
            fmt::format("{0}\t{0}\t{0}\t{0}\t0\t{0}\t{0}\t0\n", kPeople));
  // Foreign-key checks are off while a dump loads: the references are checked here.
  EXPECT_EQ(my.Sql(dst,
                   "SELECT (SELECT count(*) FROM orders o LEFT JOIN customers c ON c.id = o.customer_id WHERE "
                   "c.id IS NULL), (SELECT count(*) FROM subscriptions s JOIN contacts c ON c.email = "
                   "s.contact_email)"),
            "0\t1\n");
  // Masking may change rows only, so the restored schema has to equal the source's.
  EXPECT_EQ(my.Schema(dst), my.Schema(src));
}

// SQLite values travel as quote() literals: text, numbers and blobs are masked as what they
// hold and written back as the same kind of literal.
TEST(AnonymizedDump, SQLiteLeaksNothingAndLoadsWithTheShell) {
  TempDir dir("brume-anon");
  std::string setup =
      "CREATE TABLE customers (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, full_name TEXT, phone INTEGER, "
      "city VARCHAR(12) UNIQUE, date_of_birth DATE, api_token TEXT, profile JSON, username TEXT UNIQUE, notes TEXT);\n"
      "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers (id), "
      "contact_phone TEXT, shipping_address BLOB);\n"
      "CREATE TABLE contacts (email TEXT PRIMARY KEY);\n"
      "CREATE TABLE subscriptions (id INTEGER PRIMARY KEY, contact_email TEXT REFERENCES contacts (email));\n";
  setup += Rows();
  // SQLite keeps text as text even in a column declared BLOB, so the cast is what makes these
  // values real blobs.
  setup += "UPDATE orders SET shipping_address = CAST(shipping_address AS BLOB);\n";
  WriteFile(dir.File("setup.sql"), setup);
  // With -bail the shell stops at the first failed statement instead of going on with a
  // half-loaded database.
  Shell("/usr/bin/sqlite3 -bail " + dir.File("src.db") + " < " + dir.File("setup.sql"));

  auto client = OpenFile("sqlite", dir.File("src.db"));
  ASSERT_TRUE(client) << client.error().Message();
  StringSink sink;
  auto result = Dump(**client, sink, {.anonymize = true});
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->maskedColumns, 12);
  ExpectNoneOfThePlanted(sink.text);

  WriteFile(dir.File("anon.sql"), sink.text);
  Shell("/usr/bin/sqlite3 -bail " + dir.File("copy.db") + " < " + dir.File("anon.sql"));
  EXPECT_EQ(RunTool({"/usr/bin/sqlite3", dir.File("copy.db"),
                     "SELECT count(*), count(DISTINCT city), count(DISTINCT email), count(api_token), "
                     "sum(typeof(phone) = 'integer'), "
                     "(SELECT count(*) FROM orders WHERE typeof(shipping_address) = 'blob'), "
                     "(SELECT count(*) FROM pragma_foreign_key_check) FROM customers"}),
            fmt::format("{0}|{0}|{0}|0|{0}|{0}|0\n", kPeople));
}

}  // namespace
}  // namespace brume::db
